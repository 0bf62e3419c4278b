// The SFML canvas against a real drawing context (run under a virtual display): draw calls
// stay bounded however many shapes a frame holds, colours and text land where they should,
// and the shadow (a layer blurred at its own size, by the graphics card or by the processor,
// that shades the ground as it is drawn) matches a plain 49-tap blur stretched over the
// finished window, with soft edges.
#include "platform/sfml_canvas.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <cstdlib>
#include <memory>
#include <string>

#include <SFML/Graphics/ConvexShape.hpp>
#include <SFML/Graphics/Glsl.hpp>
#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/RectangleShape.hpp>
#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/Graphics/Shader.hpp>
#include <SFML/Graphics/Text.hpp>
#include <SFML/System/Err.hpp>

#include "client/menus/screens.hpp"
#include "platform/display.hpp"
#include "platform/font.hpp"
#include "platform/shadow_mask.hpp"
#include "support/malformed_text.hpp"

namespace vb {
namespace {

constexpr unsigned width = 1280;
constexpr unsigned height = 800;
constexpr Color background{0.06f, 0.07f, 0.09f, 1.0f};
constexpr Color band{0.9f, 0.3f, 0.2f, 0.5f};
constexpr Color crate{0.76f, 0.62f, 0.40f, 1.0f};

// One display connection for the whole run. Between tests every SFML resource goes away and
// SFML drops its own connection; were it the last one, a virtual X server would reset and
// the next test's connection could fail while it does.
class HeldDisplay : public ::testing::Environment {
public:
    void SetUp() override { hold_ = std::make_unique<platform::DisplayHold>(); }
    void TearDown() override { hold_.reset(); }

private:
    std::unique_ptr<platform::DisplayHold> hold_;
};
const auto* const held_display = ::testing::AddGlobalTestEnvironment(new HeldDisplay);

// A window stand-in: an offscreen target of the window's size.
class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        sf::err().rdbuf(nullptr);
        ASSERT_TRUE(target_.create(width, height));
        auto canvas = SfmlCanvas::create(target_);
        ASSERT_TRUE(canvas) << canvas.error();
        canvas_ = std::move(*canvas);
        canvas_->begin_frame();
    }

    // The frame's pixels once everything batched is drawn.
    sf::Image pixels() {
        canvas_->flush();
        target_.display();
        return target_.getTexture().copyToImage();
    }

    sf::RenderTexture target_;
    std::unique_ptr<SfmlCanvas> canvas_;
};

sf::Color to_sf(Color c) {
    const auto channel = [](float v) { return static_cast<sf::Uint8>(std::lround(v * 255.0f)); };
    return {channel(c.r), channel(c.g), channel(c.b), channel(c.a)};
}

int channel_distance(sf::Color a, sf::Color b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
}

// Thousands of shapes of every kind, spread over the window.
void stress(Canvas& canvas, int count) {
    for (int i = 0; i < count; ++i) {
        const float x = static_cast<float>((i * 37) % 1200);
        const float y = static_cast<float>((i * 91) % 760);
        const Color c{static_cast<float>(i % 7) / 7.0f, 0.5f, 0.3f, 0.8f};
        switch (i % 8) {
            case 0:
                canvas.rect(x, y, 12.0f, 9.0f, c);
                break;
            case 1:
                canvas.circle({x, y}, 6.0f, c);
                break;
            case 2:
                canvas.triangle({x, y}, {x + 9.0f, y}, {x, y + 9.0f}, c);
                break;
            case 3:
                canvas.quad({Vec2{x, y}, {x + 9.0f, y}, {x + 11.0f, y + 8.0f}, {x, y + 8.0f}}, c);
                break;
            case 4:
                canvas.line({x, y}, {x + 30.0f, y + 12.0f}, 2.0f, c);
                break;
            case 5:
                canvas.rect_lines(x, y, 20.0f, 14.0f, 2.0f, c);
                break;
            case 6:
                canvas.circle_lines({x, y}, 9.0f, 1.5f, c);
                break;
            default:
                canvas.rect(x, y, 3.0f, 3.0f, c);
                break;
        }
    }
}

TEST_F(CanvasTest, ThousandsOfShapesCostOneDrawCallPerViewChange) {
    canvas_->clear(background);
    stress(*canvas_, 8000);
    canvas_->flush();
    EXPECT_EQ(canvas_->draw_calls(), 1u);

    // World shapes, then screen shapes again: one more call for each change of view.
    Camera2D camera;
    camera.zoom = {2.0f / (26.0f * 1.6f), 2.0f / 26.0f};
    canvas_->set_camera(camera);
    for (int i = 0; i < 1000; ++i) {
        canvas_->circle({static_cast<float>(i % 40) - 20.0f, static_cast<float>(i % 26) - 13.0f}, 0.3f,
                        {0.97f, 0.52f, 0.16f, 1.0f});
    }
    canvas_->set_camera(camera);  // the same camera again changes nothing
    canvas_->set_screen_space();
    stress(*canvas_, 2000);
    canvas_->flush();
    EXPECT_EQ(canvas_->draw_calls(), 3u);
    std::cout << "stress frame: 11000 shapes in " << canvas_->draw_calls() << " draw calls\n";

    // A new frame counts from zero.
    canvas_->begin_frame();
    EXPECT_EQ(canvas_->draw_calls(), 0u);
}

TEST_F(CanvasTest, TextOfOneSizeSharesTheShapesBatch) {
    canvas_->clear(background);
    for (int i = 0; i < 300; ++i) {
        const float y = static_cast<float>(i % 30) * 26.0f + 20.0f;
        canvas_->rect(10.0f, y - 18.0f, 200.0f, 22.0f, {0.05f, 0.055f, 0.07f, 0.82f});
        canvas_->text("PLAYER 12", 14.0f, y, 20.0f, {1.0f, 1.0f, 1.0f, 1.0f});
    }
    canvas_->flush();
    EXPECT_EQ(canvas_->draw_calls(), 1u);

    // Each change of text size needs the other size's glyph texture: one flush per change.
    canvas_->begin_frame();
    for (int i = 0; i < 10; ++i) {
        canvas_->text("A", 10.0f, 50.0f, i % 2 == 0 ? 20.0f : 30.0f, {1.0f, 1.0f, 1.0f, 1.0f});
    }
    canvas_->flush();
    EXPECT_EQ(canvas_->draw_calls(), 10u);
}

TEST_F(CanvasTest, TheSignInScreenTakesOneDrawCallPerTextSize) {
    Input input;
    menus::FirstScreen shown;
    shown.google = true;
    shown.server = "https://play.example";
    menus::sign_in(*canvas_, input, shown);
    canvas_->flush();
    // Title at 96; tagline, button and label at 30; the server's line at 20; the row of small
    // buttons at 26.
    EXPECT_EQ(canvas_->draw_calls(), 4u);
    std::cout << "sign-in screen: " << canvas_->draw_calls() << " draw calls\n";
}

TEST_F(CanvasTest, ShapesKeepTheirColourAlsoWhenBatchedWithGlyphs) {
    const Color red{0.93f, 0.30f, 0.32f, 1.0f};
    const Color gold{0.98f, 0.78f, 0.18f, 1.0f};
    canvas_->clear(background);
    canvas_->rect(100.0f, 100.0f, 50.0f, 40.0f, red);  // before any text
    canvas_->text("Volbrand", 300.0f, 200.0f, 30.0f, {1.0f, 1.0f, 1.0f, 1.0f});
    canvas_->rect(500.0f, 100.0f, 50.0f, 40.0f, gold);  // in the glyphs' batch
    canvas_->circle({700.0f, 120.0f}, 20.0f, gold);
    canvas_->rect_lines(800.0f, 100.0f, 60.0f, 40.0f, 3.0f, red);
    const sf::Image image = pixels();
    EXPECT_EQ(canvas_->draw_calls(), 1u);

    EXPECT_EQ(image.getPixel(125, 120), to_sf(red));
    EXPECT_EQ(image.getPixel(525, 120), to_sf(gold));
    EXPECT_EQ(image.getPixel(700, 120), to_sf(gold));
    EXPECT_EQ(image.getPixel(5, 5), to_sf(background));
    // The outline lies inside the rectangle: its first pixel column is drawn, the column
    // before it and the middle are not.
    EXPECT_EQ(image.getPixel(801, 120), to_sf(red));
    EXPECT_EQ(image.getPixel(799, 120), to_sf(background));
    EXPECT_EQ(image.getPixel(830, 120), to_sf(background));
}

TEST_F(CanvasTest, MeasuredWidthIsSfmlsPenAdvance) {
    sf::Font font;
    const auto bytes = font::builtin();
    ASSERT_TRUE(font.loadFromMemory(bytes.data(), bytes.size()));
    for (const char* s : {"VOLBRAND", "Sign in with Google", "AV Ty  x", "4v4 Volbrand.", ""}) {
        for (const unsigned size : {14u, 30u, 96u}) {
            const sf::Text text(sf::String::fromUtf8(s, s + std::char_traits<char>::length(s)), font, size);
            const float expected =
                text.findCharacterPos(std::char_traits<char>::length(s)).x - text.findCharacterPos(0).x;
            EXPECT_FLOAT_EQ(canvas_->measure_text(s, static_cast<float>(size)), expected) << s << " at " << size;
        }
    }
    // Kerning counts: "AV" is narrower than "A" and "V" apart.
    EXPECT_LT(canvas_->measure_text("AV", 96.0f),
              canvas_->measure_text("A", 96.0f) + canvas_->measure_text("V", 96.0f));
}

// Malformed text is laid out as one U+FFFD per malformed piece, the same table the
// recording canvas's measure is held to in client_tests.
TEST_F(CanvasTest, MalformedTextIsDrawnAsItsReplacementCharacters) {
    for (const test::MalformedText& t : test::malformed_texts) {
        const float shown = canvas_->measure_text(t.shown, 30.0f);
        EXPECT_FLOAT_EQ(canvas_->measure_text(t.bytes, 30.0f), shown) << t.shown;
        // The replacement characters take room: the text is not just what is left around them.
        std::string rest;
        for (std::size_t at = 0; at < t.shown.size(); ++at) {
            if (t.shown.substr(at, 3) == "\xEF\xBF\xBD") {
                at += 2;
            } else {
                rest += t.shown[at];
            }
        }
        EXPECT_GT(shown, canvas_->measure_text(rest, 30.0f)) << t.shown;
    }
}

TEST_F(CanvasTest, TextSitsOnItsBaselineFromItsLeftEdge) {
    canvas_->clear({0.0f, 0.0f, 0.0f, 1.0f});
    const float left = 200.0f, baseline = 300.0f;
    const float measured = canvas_->measure_text("VOLB", 96.0f);
    canvas_->text("VOLB", left, baseline, 96.0f, {1.0f, 1.0f, 1.0f, 1.0f});
    const sf::Image image = pixels();

    unsigned ink_left = width, ink_right = 0, ink_top = height, ink_bottom = 0;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            if (image.getPixel(x, y).r > 128) {
                ink_left = std::min(ink_left, x);
                ink_right = std::max(ink_right, x);
                ink_top = std::min(ink_top, y);
                ink_bottom = std::max(ink_bottom, y);
            }
        }
    }
    // Capitals without descenders end on the baseline (the round O overshoots it by a
    // pixel) and rise about 0.73 of the size.
    EXPECT_NEAR(static_cast<float>(ink_bottom), baseline - 1.0f, 1.0f);
    EXPECT_NEAR(static_cast<float>(ink_top), baseline - 0.73f * 96.0f, 3.0f);
    // The ink starts at the left edge (V has next to no side bearing) and ends within the
    // measured width.
    EXPECT_NEAR(static_cast<float>(ink_left), left, 2.0f);
    EXPECT_LE(static_cast<float>(ink_right), left + measured);
    EXPECT_GT(static_cast<float>(ink_right), left + measured - 15.0f);
}

TEST_F(CanvasTest, TheWorldCameraPutsWorldPointsWhereItSays) {
    Camera2D camera;
    camera.target = {3.0f, -2.0f};
    camera.zoom = {2.0f / (26.0f * 1.6f), 2.0f / 26.0f};
    canvas_->clear(background);
    canvas_->set_camera(camera);
    const Color orange{0.97f, 0.52f, 0.16f, 1.0f};
    const Vec2 points[] = {{3.0f, -2.0f}, {10.0f, 5.0f}, {-12.0f, -11.0f}};
    for (const Vec2 p : points) canvas_->circle(p, 0.2f, orange);
    const sf::Image image = pixels();
    for (const Vec2 p : points) {
        const Vec2 s = camera.world_to_screen(p, {static_cast<float>(width), static_cast<float>(height)});
        EXPECT_EQ(image.getPixel(static_cast<unsigned>(s.x), static_cast<unsigned>(s.z)), to_sf(orange))
            << p.x << ", " << p.z;
    }
}

// Triangles wholly to one side of the view never reach the driver; one that only reaches
// across the view (all three corners outside it, on different sides) is still drawn.
TEST_F(CanvasTest, OnlyShapesOffTheViewAreLeftOut) {
    const Color orange{0.97f, 0.52f, 0.16f, 1.0f};
    canvas_->clear(background);
    canvas_->rect(-50.0f, 100.0f, 40.0f, 40.0f, orange);                        // left of the window
    canvas_->circle({1400.0f, 300.0f}, 30.0f, orange);                          // right of it
    canvas_->line({100.0f, -30.0f}, {900.0f, -10.0f}, 4.0f, orange);            // above it
    canvas_->triangle({0.0f, 900.0f}, {500.0f, 950.0f}, {9.0f, 1e6f}, orange);  // below it
    canvas_->flush();
    EXPECT_EQ(canvas_->drawn_vertices(), 0u);

    // The same in world units, and a triangle spanning the view with every corner off it.
    Camera2D camera;
    camera.target = {3.0f, -2.0f};
    camera.zoom = {2.0f / (26.0f * 1.6f), 2.0f / 26.0f};
    canvas_->set_camera(camera);
    canvas_->circle({3.0f + 30.0f, -2.0f}, 1.0f, orange);
    canvas_->flush();
    EXPECT_EQ(canvas_->drawn_vertices(), 0u);
    canvas_->triangle({-40.0f, -40.0f}, {60.0f, -30.0f}, {3.0f, 60.0f}, orange);
    canvas_->rect(3.0f + 20.0f, -2.0f, 5.0f, 1.0f, orange);  // its left end inside the view
    const sf::Image image = pixels();
    EXPECT_EQ(canvas_->drawn_vertices(), 9u);
    EXPECT_EQ(image.getPixel(width / 2, height / 2), to_sf(orange));
    EXPECT_EQ(image.getPixel(width - 1, height / 2), to_sf(orange));
}

// The shadow blur done the plain way: one 49-tap pass straight from the layer.
constexpr const char* plain_blur_source = R"(
uniform sampler2D source;
uniform vec2 texel;
void main() {
    vec2 uv = gl_TexCoord[0].xy;
    float sum = 0.0;
    for (int x = -3; x <= 3; ++x) {
        for (int y = -3; y <= 3; ++y) {
            sum += texture2D(source, uv + vec2(float(x), float(y)) * texel).a;
        }
    }
    gl_FragColor = vec4(1.0, 1.0, 1.0, sum / 49.0);
}
)";

// Two triangles covering `area` with the texture rectangle `source` and the colour `tint`.
void cover(sf::Vertex (&out)[6], sf::Vector2f area, sf::Vector2f source, sf::Color tint) {
    out[0] = {{0, 0}, tint, {0, 0}};
    out[1] = {{area.x, 0}, tint, {source.x, 0}};
    out[2] = {{area.x, area.y}, tint, {source.x, source.y}};
    out[3] = {{0, 0}, tint, {0, 0}};
    out[4] = {{area.x, area.y}, tint, {source.x, source.y}};
    out[5] = {{0, area.y}, tint, {0, source.y}};
}

// Shadow quadrilaterals of the kinds sight casts: wide wedges, thin slivers, a slanted edge;
// one buried inside a wedge, one half over another, and two side by side sharing an edge,
// the way the shadows of one piece's faces meet.
const std::array<Vec2, 4> shadow_quads[] = {
    {Vec2{2.0f, -3.0f}, {18.0f, -12.0f}, {18.0f, 14.0f}, {2.0f, 3.0f}},
    {Vec2{-4.0f, 1.0f}, {-4.3f, 1.0f}, {-19.0f, 13.0f}, {-18.0f, 13.0f}},
    {Vec2{-6.0f, -4.0f}, {-3.0f, -5.0f}, {-5.0f, -13.0f}, {-16.0f, -13.0f}},
    {Vec2{6.0f, -2.0f}, {14.0f, -5.0f}, {14.0f, 5.0f}, {6.0f, 2.0f}},
    {Vec2{-4.0f, -8.0f}, {0.0f, -8.0f}, {0.0f, -11.0f}, {-4.0f, -11.0f}},
    {Vec2{-1.0f, 6.0f}, {2.0f, 6.0f}, {2.0f, 11.0f}, {-1.0f, 11.0f}},
    {Vec2{2.0f, 6.0f}, {5.0f, 6.0f}, {5.0f, 11.0f}, {2.0f, 11.0f}},
};

// The world camera the shadow tests look through.
Camera2D shadow_camera() {
    Camera2D camera;
    camera.target = {1.0f, 0.5f};
    camera.zoom = {2.0f / (26.0f * 1.6f), 2.0f / 26.0f};
    return camera;
}

sf::View world_view(const Camera2D& camera) {
    sf::View view;
    view.setCenter(camera.target.x, camera.target.z);
    view.setSize(2.0f / camera.zoom.x, 2.0f / camera.zoom.z);
    return view;
}

// The processor's layer marks exactly the pixels the card's rasterizer fills for the same
// quadrilaterals: the blur and the shading that follow are then the same on both.
TEST_F(CanvasTest, TheProcessorsLayerHoldsThePixelsTheCardFills) {
    const unsigned lw = width / 4, lh = height / 4;
    const sf::View view = world_view(shadow_camera());
    sf::RenderTexture layer;
    ASSERT_TRUE(layer.create(lw, lh));
    layer.clear(sf::Color::Transparent);
    layer.setView(view);
    shadow_mask::Layer processor;
    processor.reset(lw, lh);
    const auto pixel = [&](Vec2 p) {
        const sf::Vector2f clip = view.getTransform().transformPoint(p.x, p.z);
        return Vec2{(clip.x + 1.0f) * 0.5f * static_cast<float>(lw), (1.0f - clip.y) * 0.5f * static_cast<float>(lh)};
    };
    for (const auto& q : shadow_quads) {
        const sf::Vertex v[6] = {{{q[0].x, q[0].z}}, {{q[1].x, q[1].z}}, {{q[2].x, q[2].z}},
                                 {{q[0].x, q[0].z}}, {{q[2].x, q[2].z}}, {{q[3].x, q[3].z}}};
        layer.draw(v, 6, sf::Triangles);
        processor.fill_triangle(pixel(q[0]), pixel(q[1]), pixel(q[2]));
        processor.fill_triangle(pixel(q[0]), pixel(q[2]), pixel(q[3]));
    }
    layer.display();
    const sf::Image card = layer.getTexture().copyToImage();
    long filled = 0, differ = 0;
    for (unsigned y = 0; y < lh; ++y) {
        for (unsigned x = 0; x < lw; ++x) {
            const bool by_card = card.getPixel(x, y).a > 0;
            filled += by_card;
            differ += by_card != processor.covered(x, y);
        }
    }
    EXPECT_GT(filled, 10000);
    EXPECT_EQ(differ, 0);
}

// Draws a shadow over the ground through `canvas` and compares it with the plain way.
void expect_plain_shadow(sf::RenderTexture& target, SfmlCanvas& canvas, ShadowWork work);

// The shadow, with its layer made by the graphics card or by the processor, against the
// plain way: a 49-tap blur of the layer stretched over the finished window in one pass.
TEST_F(CanvasTest, TheShadowMatchesThePlainBlurStretchedOverTheWindow) {
    ASSERT_TRUE(sf::Shader::isAvailable());
    for (const ShadowWork work : {ShadowWork::Processor, ShadowWork::GraphicsCard}) {
        SCOPED_TRACE(work == ShadowWork::Processor ? "made by the processor" : "made by the graphics card");
        // A target and canvas of its own for each, so that neither sees the other's pixels.
        sf::RenderTexture target;
        ASSERT_TRUE(target.create(width, height));
        auto canvas = SfmlCanvas::create(target, work);
        ASSERT_TRUE(canvas);
        (*canvas)->begin_frame();
        expect_plain_shadow(target, **canvas, work);
    }
}

void expect_plain_shadow(sf::RenderTexture& target, SfmlCanvas& canvas, ShadowWork work) {
    ASSERT_TRUE(canvas.setup_shadow_pass());
    EXPECT_EQ(canvas.shadow_on_processor(), work == ShadowWork::Processor);

    const Camera2D camera = shadow_camera();
    const unsigned lw = width / 4, lh = height / 4;
    const Vec2 texel{0.8f / static_cast<float>(lw), 0.8f / static_cast<float>(lh)};
    const Color gloom{0.02f, 0.025f, 0.035f, 0.93f};
    const Color floor_fill{0.17f, 0.27f, 0.43f, 1.0f};

    // The canvas's way: the layer first, then the ground shaded as it is drawn (the
    // background and a strip of floor, with a translucent band over both).
    canvas.begin_shadow_layer(lw, lh, camera);
    for (const auto& q : shadow_quads) canvas.quad(q, {1.0f, 1.0f, 1.0f, 1.0f});
    canvas.end_shadow_layer(texel);
    canvas.begin_shaded(gloom);
    canvas.rect(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), background);
    canvas.rect(0.0f, 0.0f, 300.0f, 800.0f, floor_fill);
    canvas.triangle({250.0f, 250.0f}, {700.0f, 250.0f}, {250.0f, 550.0f}, crate);
    canvas.rect(400.0f, 200.0f, 500.0f, 250.0f, floor_fill);  // over the triangle: it must stay above
    canvas.rect(0.0f, 600.0f, static_cast<float>(width), 40.0f, band);
    canvas.end_shaded();
    canvas.flush();
    target.display();
    const sf::Image fast = target.getTexture().copyToImage();
    // On the card: the shapes into the layer, its two blur passes, the opaque shapes, the
    // translucent band. On the processor: each large opaque rectangle cut along the shade,
    // its plain tiles and its tiles near the shadow's edges one draw each, the triangle
    // between them, then the band.
    EXPECT_EQ(canvas.draw_calls(), work == ShadowWork::Processor ? 8u : 5u);

    // The plain way, from a layer drawn the same way.
    sf::RenderTexture layer;
    ASSERT_TRUE(layer.create(lw, lh));
    layer.setSmooth(true);
    layer.clear(sf::Color::Transparent);
    layer.setView(world_view(camera));
    for (const auto& q : shadow_quads) {
        const sf::Vertex v[6] = {{{q[0].x, q[0].z}}, {{q[1].x, q[1].z}}, {{q[2].x, q[2].z}},
                                 {{q[0].x, q[0].z}}, {{q[2].x, q[2].z}}, {{q[3].x, q[3].z}}};
        layer.draw(v, 6, sf::Triangles);
    }
    layer.display();

    const auto flw = static_cast<float>(lw), flh = static_cast<float>(lh);
    sf::RenderTexture blurred;
    ASSERT_TRUE(blurred.create(lw, lh));
    blurred.setSmooth(true);
    sf::Shader shader;
    ASSERT_TRUE(shader.loadFromMemory(plain_blur_source, sf::Shader::Fragment));
    shader.setUniform("source", sf::Shader::CurrentTexture);
    shader.setUniform("texel", sf::Glsl::Vec2(texel.x, texel.z));
    sf::Vertex quad[6];
    cover(quad, {flw, flh}, {flw, flh}, sf::Color::White);
    sf::RenderStates blur_states(sf::BlendNone);
    blur_states.texture = &layer.getTexture();
    blur_states.shader = &shader;
    blurred.draw(quad, 6, sf::Triangles, blur_states);
    blurred.display();

    sf::RenderTexture plain;
    ASSERT_TRUE(plain.create(width, height));
    plain.clear(to_sf(background));
    sf::RectangleShape floor({300.0f, 800.0f});
    floor.setFillColor(to_sf(floor_fill));
    plain.draw(floor);
    sf::RectangleShape strip({static_cast<float>(width), 40.0f});
    strip.setPosition(0.0f, 600.0f);
    strip.setFillColor(to_sf(band));
    sf::ConvexShape wedge(3);
    wedge.setPoint(0, {250.0f, 250.0f});
    wedge.setPoint(1, {700.0f, 250.0f});
    wedge.setPoint(2, {250.0f, 550.0f});
    wedge.setFillColor(to_sf(crate));
    plain.draw(wedge);
    sf::RectangleShape over({500.0f, 250.0f});
    over.setPosition(400.0f, 200.0f);
    over.setFillColor(to_sf(floor_fill));
    plain.draw(over);
    plain.draw(strip);
    const auto fw = static_cast<float>(width), fh = static_cast<float>(height);
    cover(quad, {fw, fh}, {flw, flh}, to_sf(gloom));
    sf::RenderStates states(sf::BlendAlpha);
    states.texture = &blurred.getTexture();
    plain.draw(quad, 6, sf::Triangles, states);
    plain.display();
    const sf::Image reference = plain.getTexture().copyToImage();

    int worst = 0;
    long differing = 0;
    long shaded = 0;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const sf::Color r = reference.getPixel(x, y);
            const int d = channel_distance(fast.getPixel(x, y), r);
            worst = std::max(worst, d);
            if (d > 1) ++differing;
            if (r != to_sf(background) && r != to_sf(floor_fill) && r != to_sf(crate) && y < 600) ++shaded;
        }
    }
    std::cout << (work == ShadowWork::Processor ? "processor" : "graphics card") << " shadow: worst channel difference "
              << worst << "/255, " << differing << " pixels differ by more than 1, " << shaded << " shaded pixels\n";
    EXPECT_LE(worst, 2);
    EXPECT_GT(shaded, 100000);  // the comparison covers a real shadow

    // Deep inside the big wedge: the gloom at 0.93 over the background; far from any
    // shadow: the background untouched.
    const Vec2 inside = camera.world_to_screen({12.0f, 0.0f}, {fw, fh});
    const Color b = background;
    const Color shade{b.r * 0.07f + gloom.r * 0.93f, b.g * 0.07f + gloom.g * 0.93f, b.b * 0.07f + gloom.b * 0.93f,
                      1.0f};
    EXPECT_LE(
        channel_distance(fast.getPixel(static_cast<unsigned>(inside.x), static_cast<unsigned>(inside.z)), to_sf(shade)),
        1);
    const Vec2 outside = camera.world_to_screen({8.0f, -11.0f}, {fw, fh});
    EXPECT_EQ(fast.getPixel(static_cast<unsigned>(outside.x), static_cast<unsigned>(outside.z)), to_sf(background));

    // Across the wedge's near edge (world x = 2) the background darkens step by step over
    // many pixels, never lightening on the way in: a soft edge, not a hard one.
    const Vec2 from = camera.world_to_screen({0.0f, 0.0f}, {fw, fh});
    const Vec2 to = camera.world_to_screen({4.0f, 0.0f}, {fw, fh});
    const auto row = static_cast<unsigned>(from.z);
    int between = 0;
    int previous = 255;
    for (auto x = static_cast<unsigned>(from.x); x <= static_cast<unsigned>(to.x); ++x) {
        const sf::Color p = fast.getPixel(x, row);
        EXPECT_LE(p.b, previous + 1) << x;
        previous = p.b;
        if (channel_distance(p, to_sf(background)) > 1 && channel_distance(p, to_sf(shade)) > 1) ++between;
    }
    EXPECT_GE(between, 8);
}

// On the processor's way a large shaded rectangle is cut along the shade; tiles of one shade
// in one column span, row after row, become one tall rectangle. A shadow whose edge runs
// straight down the window leaves the ground in a handful of pieces (not one per row), and
// its pixels those of the shadow laid over the finished window.
// Draws kept (as a window on a software renderer keeps them) and handed to the driver at
// submit give the frame drawn at once: the mask's upload, the cut ground, shaded glyphs, a
// change of view and the unshaded draws after it.
TEST_F(CanvasTest, KeptDrawsGiveTheFrameDrawnAtOnce) {
    ASSERT_TRUE(sf::Shader::isAvailable());
    const auto frame = [&](bool hold) {
        sf::RenderTexture target;
        EXPECT_TRUE(target.create(width, height, sf::ContextSettings(0, 0, 4)));
        auto made = SfmlCanvas::create(target, ShadowWork::Processor);
        EXPECT_TRUE(made);
        SfmlCanvas& canvas = **made;
        EXPECT_TRUE(canvas.setup_shadow_pass());
        canvas.hold_draws(hold);
        canvas.begin_frame();
        canvas.clear(background);
        const Camera2D camera = shadow_camera();
        canvas.begin_shadow_layer(width / 4, height / 4, camera);
        for (const auto& q : shadow_quads) canvas.quad(q, {1.0f, 1.0f, 1.0f, 1.0f});
        canvas.end_shadow_layer({0.8f / (width / 4.0f), 0.8f / (height / 4.0f)});
        // The world through the camera, half of it in the shadow.
        canvas.set_camera(camera);
        canvas.begin_shaded({0.02f, 0.025f, 0.035f, 0.93f});
        canvas.rect(-25.0f, -15.0f, 50.0f, 30.0f, {0.17f, 0.27f, 0.43f, 1.0f});
        canvas.triangle({-2.0f, -6.0f}, {12.0f, -6.0f}, {-2.0f, 8.0f}, crate);
        canvas.text("IN THE DARK", 3.0f, 1.0f, 2.0f, {0.9f, 0.9f, 0.9f, 1.0f});
        canvas.end_shaded();
        canvas.set_screen_space();
        canvas.rect(0.0f, 600.0f, static_cast<float>(width), 40.0f, band);
        canvas.text("HUD", 20.0f, 60.0f, 30.0f, {1.0f, 1.0f, 1.0f, 1.0f});
        if (hold) {
            canvas.flush();
            EXPECT_EQ(canvas.draw_calls(), 0u);  // nothing has reached the driver yet
            canvas.submit();
        } else {
            canvas.flush();
        }
        EXPECT_GE(canvas.draw_calls(), 4u);
        target.display();
        return target.getTexture().copyToImage();
    };
    // Kept first: a mask left out would not find the other frame's pixels in the driver's
    // memory.
    const sf::Image kept = frame(true);
    const sf::Image at_once = frame(false);
    int differ = 0;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) differ += at_once.getPixel(x, y) != kept.getPixel(x, y);
    }
    EXPECT_EQ(differ, 0);
}

TEST_F(CanvasTest, AStraightShadowEdgeCutsTheGroundIntoFewPieces) {
    ASSERT_TRUE(sf::Shader::isAvailable());
    sf::RenderTexture target;  // its own, unseen by the fixture's canvas
    ASSERT_TRUE(target.create(width, height));
    auto canvas = SfmlCanvas::create(target, ShadowWork::Processor);
    ASSERT_TRUE(canvas);
    SfmlCanvas& c = **canvas;
    ASSERT_TRUE(c.setup_shadow_pass());
    c.begin_frame();
    const Camera2D camera = shadow_camera();
    const unsigned lw = width / 4, lh = height / 4;
    const Color gloom{0.02f, 0.025f, 0.035f, 0.93f};
    const Color floor_fill{0.17f, 0.27f, 0.43f, 1.0f};
    // A shadow over everything right of world x = 5, and the ground under it, left batched.
    const auto shaded_ground = [&] {
        c.begin_shadow_layer(lw, lh, camera);
        c.quad({Vec2{5.0f, -40.0f}, {60.0f, -40.0f}, {60.0f, 40.0f}, {5.0f, 40.0f}}, {1.0f, 1.0f, 1.0f, 1.0f});
        c.end_shadow_layer({0.8f / static_cast<float>(lw), 0.8f / static_cast<float>(lh)});
        c.set_camera(camera);
        c.begin_shaded(gloom);
        c.rect(-40.0f, -40.0f, 80.0f, 80.0f, floor_fill);
    };
    const auto finished = [&] {
        c.end_shaded();
        c.flush();
        target.display();
        return target.getTexture().copyToImage();
    };
    shaded_ground();
    const sf::Image image = finished();

    // Lit, the band along the edge, in shadow: 25 rows of tiles would be 75 pieces uncut.
    std::cout << "straight shadow edge: the ground in " << c.drawn_vertices() / 6 << " rectangles\n";
    EXPECT_GE(c.drawn_vertices(), 3u * 6u);
    EXPECT_LE(c.drawn_vertices(), 6u * 6u);
    const auto fw = static_cast<float>(width), fh = static_cast<float>(height);
    const Vec2 lit = camera.world_to_screen({-10.0f, 3.0f}, {fw, fh});
    const Vec2 dark = camera.world_to_screen({15.0f, -3.0f}, {fw, fh});
    const Color f = floor_fill;
    const Color shaded{f.r * 0.07f + gloom.r * 0.93f, f.g * 0.07f + gloom.g * 0.93f, f.b * 0.07f + gloom.b * 0.93f,
                       1.0f};
    EXPECT_EQ(image.getPixel(static_cast<unsigned>(lit.x), static_cast<unsigned>(lit.z)), to_sf(floor_fill));
    EXPECT_LE(
        channel_distance(image.getPixel(static_cast<unsigned>(dark.x), static_cast<unsigned>(dark.z)), to_sf(shaded)),
        1);
    // Down the window, every row of pixels crosses the edge at the same place.
    const Vec2 edge = camera.world_to_screen({5.0f, 0.0f}, {fw, fh});
    const auto x = static_cast<unsigned>(edge.x);
    for (unsigned y = 20; y + 20 < height; y += 37) {
        EXPECT_EQ(image.getPixel(x, y), image.getPixel(x, height / 2)) << y;
    }

    // The pieces wait in the batch like any shape: a clear after them covers them all.
    c.begin_frame();
    shaded_ground();
    c.clear(background);
    const sf::Image cleared = finished();
    EXPECT_EQ(c.drawn_vertices(), 0u);
    EXPECT_EQ(cleared.getPixel(static_cast<unsigned>(lit.x), static_cast<unsigned>(lit.z)), to_sf(background));
    EXPECT_EQ(cleared.getPixel(static_cast<unsigned>(dark.x), static_cast<unsigned>(dark.z)), to_sf(background));
}

// The cut ground's whole pixels are drawn as plain replacement, one coverage sample a pixel;
// an edge of the ground between pixels' centres (the map's border) stays smoothed by the
// window's samples, lit or in shadow.
TEST_F(CanvasTest, TheCutGroundKeepsItsEdgesBetweenPixelsSmooth) {
    ASSERT_TRUE(sf::Shader::isAvailable());
    sf::ContextSettings samples;
    samples.antialiasingLevel = 4;
    sf::RenderTexture target;
    ASSERT_TRUE(target.create(width, height, samples));
    if (target.getMaximumAntialiasingLevel() < 4) GTEST_SKIP() << "no multisampled render textures here";
    auto canvas = SfmlCanvas::create(target, ShadowWork::Processor);
    ASSERT_TRUE(canvas);
    SfmlCanvas& c = **canvas;
    ASSERT_TRUE(c.setup_shadow_pass());
    const Camera2D camera = shadow_camera();
    const auto fw = static_cast<float>(width), fh = static_cast<float>(height);
    const Color gloom{0.02f, 0.025f, 0.035f, 0.93f};
    const Color floor_fill{0.75f, 0.80f, 0.85f, 1.0f};
    const Color outside{0.05f, 0.05f, 0.05f, 1.0f};

    c.begin_frame();
    c.clear(outside);
    c.flush();
    const unsigned lw = width / 4, lh = height / 4;
    c.begin_shadow_layer(lw, lh, camera);
    c.quad({Vec2{5.0f, -40.0f}, {60.0f, -40.0f}, {60.0f, 40.0f}, {5.0f, 40.0f}}, {1.0f, 1.0f, 1.0f, 1.0f});
    c.end_shadow_layer({0.8f / static_cast<float>(lw), 0.8f / static_cast<float>(lh)});
    c.set_camera(camera);
    c.begin_shaded(gloom);
    // Its left and top edges halfway across a pixel; the right reaches into the shadow.
    const Vec2 corner = camera.screen_to_world({200.5f, 100.5f}, {fw, fh});
    c.rect(corner.x, corner.z, 60.0f, 60.0f, floor_fill);
    c.end_shaded();
    c.flush();
    target.display();
    const sf::Image image = target.getTexture().copyToImage();

    EXPECT_GE(c.drawn_vertices(), 3u * 6u) << "the rectangle was not cut";
    const sf::Color lit = to_sf(floor_fill), out = to_sf(outside);
    EXPECT_EQ(image.getPixel(300, 300), lit);
    EXPECT_EQ(image.getPixel(199, 300), out);
    // Half its samples covered: halfway between the two colours, on both edges.
    for (const sf::Color edge : {image.getPixel(200, 300), image.getPixel(300, 100)}) {
        EXPECT_GE(channel_distance(edge, lit), 40) << "the edge lost its smoothing";
        EXPECT_GE(channel_distance(edge, out), 40) << "the edge lost its smoothing";
    }
    // Where the shadow lies over the edge, too.
    const Vec2 shaded = camera.world_to_screen({15.0f, 0.0f}, {fw, fh});
    const auto x = static_cast<unsigned>(shaded.x);
    const sf::Color dark_inside = image.getPixel(x, 300), dark_edge = image.getPixel(x, 100);
    EXPECT_LT(channel_distance(dark_inside, out), channel_distance(lit, out));
    EXPECT_GE(channel_distance(dark_edge, dark_inside), 3);
    EXPECT_GE(channel_distance(dark_edge, image.getPixel(x, 99)), 3);
}

}  // namespace
}  // namespace vb
