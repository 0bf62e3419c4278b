// The batched SFML canvas: frames, views, the batch and its draws, shapes and text. The
// shadow (its layer, the shaders, shading and the cut ground) is in sfml_canvas_shadow.cpp,
// the draws a window keeps until it presents in sfml_canvas_kept.cpp.
//
// Shapes and glyphs share one triangle list. SFML's font textures keep a small white square
// at their top left (for underlines), so a shape batched together with glyphs samples that
// square and keeps its own colour; a batch of shapes alone is drawn without a texture, where
// the same texture coordinates are ignored.
#include "platform/sfml_canvas.hpp"

#include <algorithm>
#include <cmath>

#include "core/utf8.hpp"
#include "platform/font.hpp"
#include "platform/sfml_canvas_parts.hpp"

namespace vb {
namespace {

using sfml_canvas::to_sf;
using sfml_canvas::white_texel;

constexpr float tau = 6.28318531f;

bool same_view(const sf::View& a, const sf::View& b) {
    return a.getCenter() == b.getCenter() && a.getSize() == b.getSize() && a.getRotation() == b.getRotation() &&
           a.getViewport() == b.getViewport();
}

// The font's pixel size for a text size: rounded, within what SFML accepts.
unsigned pixel_size(float size) {
    if (!(size > 0.0f)) return 0;
    return static_cast<unsigned>(std::lround(std::min(size, 65535.0f)));
}

// Walks the pen along a line of text the way sf::Text does (kerning before each character,
// whitespace by its advance) and calls `glyph_at(pen, glyph)` for every visible glyph.
// Returns the pen's final position: the measured width.
template <typename GlyphAt>
float lay_out(const sf::Font& font, std::u32string_view text, unsigned size, GlyphAt glyph_at) {
    float pen = 0.0f;
    sf::Uint32 previous = 0;
    for (const char32_t c : text) {
        const auto code = static_cast<sf::Uint32>(c);
        if (code == U'\r' || code == U'\n') continue;
        pen += font.getKerning(previous, code, size);
        previous = code;
        if (code == U'\t') {
            pen += 4.0f * font.getGlyph(U' ', size, false).advance;
            continue;
        }
        const sf::Glyph& glyph = font.getGlyph(code, size, false);
        glyph_at(pen, glyph);
        pen += glyph.advance;
    }
    return pen;
}

}  // namespace

std::expected<std::unique_ptr<SfmlCanvas>, std::string> SfmlCanvas::create(sf::RenderTarget& window, ShadowWork work) {
    std::unique_ptr<SfmlCanvas> canvas(new SfmlCanvas(window, work));
    const std::span<const unsigned char> bytes = font::builtin();
    if (!canvas->font_.loadFromMemory(bytes.data(), bytes.size())) {
        return std::unexpected(std::string("the built-in font cannot be read"));
    }
    canvas->begin_frame();
    return canvas;
}

SfmlCanvas::SfmlCanvas(sf::RenderTarget& window, ShadowWork work) : window_(window), target_(&window), work_(work) {
    batch_.reserve(1 << 14);
}

void SfmlCanvas::begin_frame() {
    drop_batch();
    kept_count_ = 0;
    draw_calls_ = 0;
    drawn_vertices_ = 0;
    ground_started_ = false;
    dropping_ = false;
    shadow_ready_ = false;
    shading_ = false;
    in_processor_layer_ = false;
    back_to_window();
}

void SfmlCanvas::flush() {
    if (in_processor_layer_) fill_processor_layer();
    if ((!batch_.empty() || !plain_.empty() || !cut_shaded_.empty()) && !dropping_) {
        if (layer_ && target_ == layer_.get()) layer_drawn_ = true;
        // The whole-pixel parts of split rectangles lie below nothing in the batch
        // (split_shaded_rect).
        if (!plain_.empty()) draw_replacing(plain_, false);
        // A software renderer fills nothing until its commands are flushed, normally when the
        // frame is presented. The split rectangles' plain parts are most of the ground, a
        // whole window of pixels: handed over at once, the driver's threads fill them while
        // the rest of the frame is built. Once a frame, since every flush costs the driver a
        // pass over its tiles.
        if (splitting_ && !ground_started_ && gl_flush_ != nullptr) {
            hand_to_driver();
            ground_started_ = true;
        }
        if (!cut_shaded_.empty()) draw_replacing(cut_shaded_, shades());
        if (!batch_.empty()) draw_vertices(batch_, texture_, shades());
    }
    drop_batch();
}

void SfmlCanvas::drop_batch() {
    batch_.clear();
    plain_.clear();
    cut_shaded_.clear();
    texture_ = nullptr;
    splitting_ = false;
    split_areas_.clear();
}

void SfmlCanvas::draw_vertices(const std::vector<sf::Vertex>& vertices, const sf::Texture* texture, bool shaded) {
    if (keeping()) {
        keep(Kept::Kind::Blended, vertices, texture, shaded);
        return;
    }
    draw_now(vertices, texture, shading_shader(shaded, texture, gloom_));
}

void SfmlCanvas::draw_now(const std::vector<sf::Vertex>& vertices, const sf::Texture* texture,
                          const sf::Shader* shader) {
    sf::RenderStates states;
    states.texture = texture;
    states.shader = shader;
    // The opaque shapes at the start of a batch of shapes alone, whole triangles of them,
    // replace what lies below: drawn without blending, the pixels are the same.
    std::size_t opaque = 0;
    if (texture == nullptr) {
        while (opaque < vertices.size() && vertices[opaque].color.a == 255) ++opaque;
        opaque -= opaque % 3;
    }
    if (opaque > 0) {
        sf::RenderStates solid = states;
        solid.blendMode = sf::BlendNone;
        target_->draw(vertices.data(), opaque, sf::Triangles, solid);
        ++draw_calls_;
    }
    if (opaque < vertices.size()) {
        target_->draw(vertices.data() + opaque, vertices.size() - opaque, sf::Triangles, states);
        ++draw_calls_;
    }
    drawn_vertices_ += vertices.size();
}

void SfmlCanvas::draw_replacing(const std::vector<sf::Vertex>& vertices, bool shaded) {
    if (keeping()) {
        keep(Kept::Kind::Replacing, vertices, nullptr, shaded);
        return;
    }
    replace_now(vertices, shading_shader(shaded, nullptr, gloom_));
}

void SfmlCanvas::replace_now(const std::vector<sf::Vertex>& vertices, const sf::Shader* shader) {
    sf::RenderStates states(sf::BlendNone);
    states.shader = shader;
    if (gl_enable_ == nullptr || gl_disable_ == nullptr || !target_->setActive(true)) {
        target_->draw(vertices.data(), vertices.size(), sf::Triangles, states);
    } else {
        // SFML keeps blending on between draws and never touches multisampling, so both go
        // back on at once. Should SFML reset its states within the draw, blending is on
        // again: slower, and the same pixels.
        constexpr unsigned gl_blend = 0x0BE2, gl_multisample = 0x809D;
        gl_disable_(gl_multisample);
        gl_disable_(gl_blend);
        target_->draw(vertices.data(), vertices.size(), sf::Triangles, states);
        gl_enable_(gl_blend);
        gl_enable_(gl_multisample);
    }
    ++draw_calls_;
    drawn_vertices_ += vertices.size();
}

Vec2 SfmlCanvas::size() const {
    const sf::Vector2u s = window_.getSize();
    return {static_cast<float>(s.x), static_cast<float>(s.y)};
}

sf::View SfmlCanvas::screen_view() const {
    const Vec2 s = size();
    return sf::View(sf::FloatRect(0.0f, 0.0f, s.x, s.z));
}

void SfmlCanvas::use_view(const sf::View& view, float pixels_per_unit) {
    pixels_per_unit_ = pixels_per_unit;
    if (same_view(view, view_)) return;
    flush();
    view_ = view;
    apply_view();
}

void SfmlCanvas::apply_view() {
    target_->setView(view_);
    // The views here never rotate; a size may be negative (a flipped axis).
    const sf::Vector2f centre = view_.getCenter();
    const sf::Vector2f half{std::abs(view_.getSize().x) * 0.5f, std::abs(view_.getSize().y) * 0.5f};
    visible_ = {centre.x - half.x, centre.y - half.y, 2.0f * half.x, 2.0f * half.y};
}

void SfmlCanvas::back_to_window() {
    target_ = &window_;
    view_ = screen_view();
    pixels_per_unit_ = 1.0f;
    apply_view();
}

void SfmlCanvas::use_target(sf::RenderTarget& target) {
    if (&target == target_) return;
    flush();
    target_ = &target;
    apply_view();
}

void SfmlCanvas::set_camera(const Camera2D& camera) {
    sf::View view;
    view.setCenter(camera.target.x, camera.target.z);
    view.setSize(2.0f / camera.zoom.x, 2.0f / camera.zoom.z);
    const float height = static_cast<float>(target_->getSize().y);
    use_view(view, std::abs(height * camera.zoom.z * 0.5f));
}

void SfmlCanvas::set_screen_space() {
    const float height = static_cast<float>(target_->getSize().y);
    const float window_height = std::max(size().z, 1.0f);
    use_view(screen_view(), height / window_height);
}

void SfmlCanvas::clear(Color color) {
    // Whatever is still batched, split rectangles' plain parts included, would be covered at
    // once.
    drop_batch();
    if (in_processor_layer_) {
        // Anything not transparent covers the whole layer.
        const auto w = static_cast<float>(processor_layer_.width()), h = static_cast<float>(processor_layer_.height());
        processor_layer_.reset(processor_layer_.width(), processor_layer_.height());
        if (color.a > 0.0f) {
            processor_layer_.fill_triangle({0.0f, 0.0f}, {w, 0.0f}, {w, h});
            processor_layer_.fill_triangle({0.0f, 0.0f}, {w, h}, {0.0f, h});
        }
        return;
    }
    if (dropping_) return;
    if (keeping()) {
        keep(Kept::Kind::Clear).colour = to_sf(color);
        return;
    }
    target_->clear(to_sf(color));
}

void SfmlCanvas::push(Vec2 p, const sf::Color& color) {
    if (splitting_) flush();
    batch_.emplace_back(sf::Vector2f(p.x, p.z), color, white_texel);
}

void SfmlCanvas::push_triangle(Vec2 a, Vec2 b, Vec2 c, const sf::Color& color) {
    // Wholly to one side of the view: off the target whatever its size.
    const float left = visible_.left, right = visible_.left + visible_.width;
    const float top = visible_.top, bottom = visible_.top + visible_.height;
    if ((a.x < left && b.x < left && c.x < left) || (a.x > right && b.x > right && c.x > right) ||
        (a.z < top && b.z < top && c.z < top) || (a.z > bottom && b.z > bottom && c.z > bottom)) {
        return;
    }
    push(a, color);
    push(b, color);
    push(c, color);
}

void SfmlCanvas::rect(float x, float y, float w, float h, Color color) {
    if (split_shaded_rect(x, y, w, h, color)) return;
    const sf::Color c = to_sf(color);
    const Vec2 p0{x, y}, p1{x + w, y}, p2{x + w, y + h}, p3{x, y + h};
    push_triangle(p0, p1, p2, c);
    push_triangle(p0, p2, p3, c);
}

void SfmlCanvas::rect_lines(float x, float y, float w, float h, float thickness, Color color) {
    if (w < 0.0f) {
        x += w;
        w = -w;
    }
    if (h < 0.0f) {
        y += h;
        h = -h;
    }
    const float t = std::min({thickness, w * 0.5f, h * 0.5f});
    if (!(t > 0.0f)) return;
    rect(x, y, w, t, color);
    rect(x, y + h - t, w, t, color);
    rect(x, y + t, t, h - 2.0f * t, color);
    rect(x + w - t, y + t, t, h - 2.0f * t, color);
}

int SfmlCanvas::circle_segments(float radius) const {
    const float pixels = std::abs(radius) * pixels_per_unit_;
    const float wanted = std::ceil(tau * pixels / 5.0f);
    return static_cast<int>(std::clamp(wanted, 10.0f, 96.0f));
}

void SfmlCanvas::circle(Vec2 centre, float radius, Color color) {
    if (!(radius > 0.0f)) return;
    const sf::Color c = to_sf(color);
    const int n = circle_segments(radius);
    Vec2 previous = centre + Vec2{radius, 0.0f};
    for (int i = 1; i <= n; ++i) {
        const float a = tau * static_cast<float>(i) / static_cast<float>(n);
        const Vec2 next = centre + Vec2{std::cos(a), std::sin(a)} * radius;
        push_triangle(centre, previous, next, c);
        previous = next;
    }
}

void SfmlCanvas::circle_lines(Vec2 centre, float radius, float thickness, Color color) {
    if (!(thickness > 0.0f)) return;
    const float inner = std::max(radius - thickness * 0.5f, 0.0f);
    const float outer = radius + thickness * 0.5f;
    const sf::Color c = to_sf(color);
    const int n = circle_segments(outer);
    Vec2 direction{1.0f, 0.0f};
    for (int i = 1; i <= n; ++i) {
        const float a = tau * static_cast<float>(i) / static_cast<float>(n);
        const Vec2 next{std::cos(a), std::sin(a)};
        const Vec2 p0 = centre + direction * inner, p1 = centre + direction * outer;
        const Vec2 p2 = centre + next * outer, p3 = centre + next * inner;
        push_triangle(p0, p1, p2, c);
        push_triangle(p0, p2, p3, c);
        direction = next;
    }
}

void SfmlCanvas::triangle(Vec2 a, Vec2 b, Vec2 c, Color color) { push_triangle(a, b, c, to_sf(color)); }

void SfmlCanvas::quad(const std::array<Vec2, 4>& points, Color color) {
    const sf::Color c = to_sf(color);
    push_triangle(points[0], points[1], points[2], c);
    push_triangle(points[0], points[2], points[3], c);
}

void SfmlCanvas::line(Vec2 a, Vec2 b, float thickness, Color color) {
    const Vec2 d = b - a;
    const float len = length(d);
    if (!(len > 0.0f) || !(thickness > 0.0f)) return;
    const Vec2 side = Vec2{-d.z, d.x} * (thickness * 0.5f / len);
    quad({a + side, b + side, b - side, a - side}, color);
}

void SfmlCanvas::text(std::string_view text, float x, float baseline, float size, Color color) {
    if (splitting_) flush();
    const unsigned pixels = pixel_size(size * pixels_per_unit_);
    if (pixels == 0 || text.empty()) return;

    const sf::Texture& page = font_.getTexture(pixels);
    if (texture_ != nullptr && texture_ != &page) flush();
    texture_ = &page;

    // Glyphs are laid out in target pixels and scaled back to the current units; in window
    // pixels the line starts on a whole pixel so that glyphs stay crisp.
    const float unit = 1.0f / pixels_per_unit_;
    if (pixels_per_unit_ == 1.0f) {
        x = std::round(x);
        baseline = std::round(baseline);
    }
    const sf::Color c = to_sf(color);
    lay_out(font_, utf8::code_points(text), pixels, [&](float pen, const sf::Glyph& glyph) {
        const sf::FloatRect& b = glyph.bounds;
        if (b.width <= 0.0f || b.height <= 0.0f) return;
        const float left = x + (pen + b.left) * unit;
        const float top = baseline + b.top * unit;
        const float right = left + b.width * unit;
        const float bottom = top + b.height * unit;
        const auto& r = glyph.textureRect;
        const float u0 = static_cast<float>(r.left);
        const float v0 = static_cast<float>(r.top);
        const float u1 = u0 + static_cast<float>(r.width);
        const float v1 = v0 + static_cast<float>(r.height);
        batch_.emplace_back(sf::Vector2f(left, top), c, sf::Vector2f(u0, v0));
        batch_.emplace_back(sf::Vector2f(right, top), c, sf::Vector2f(u1, v0));
        batch_.emplace_back(sf::Vector2f(right, bottom), c, sf::Vector2f(u1, v1));
        batch_.emplace_back(sf::Vector2f(left, top), c, sf::Vector2f(u0, v0));
        batch_.emplace_back(sf::Vector2f(right, bottom), c, sf::Vector2f(u1, v1));
        batch_.emplace_back(sf::Vector2f(left, bottom), c, sf::Vector2f(u0, v1));
    });
}

float SfmlCanvas::measure_text(std::string_view text, float size) {
    const unsigned pixels = pixel_size(size);
    if (pixels == 0 || text.empty()) return 0.0f;
    return lay_out(font_, utf8::code_points(text), pixels, [](float, const sf::Glyph&) {});
}

}  // namespace vb
