// The batched SFML canvas.
//
// Shapes and glyphs share one triangle list. SFML's font textures keep a small white square
// at their top left (for underlines), so a shape batched together with glyphs samples that
// square and keeps its own colour; a batch of shapes alone is drawn without a texture, where
// the same texture coordinates are ignored.
#include "platform/sfml_canvas.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include <SFML/Graphics/Glsl.hpp>
#include <SFML/System/Err.hpp>
#include <SFML/Window/Context.hpp>

#include "core/utf8.hpp"
#include "platform/font.hpp"

namespace vb {
namespace {

constexpr float tau = 6.28318531f;

// Inside the white square of every font texture (in texture pixels).
const sf::Vector2f white_texel{1.0f, 1.0f};

// Side of the tiles a large shaded rectangle is cut along, in pixels of the shadow layer.
constexpr int tile_texels = 8;
// Rectangles covering fewer tiles than this are drawn whole through the shader.
constexpr float least_split_tiles = 4.0f;

sf::Color to_sf(Color c) {
    const auto channel = [](float v) {
        return static_cast<sf::Uint8>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    return {channel(c.r), channel(c.g), channel(c.b), channel(c.a)};
}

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

// The driver's complaint on one line.
std::string one_line(const std::string& log) {
    std::string out;
    bool space = false;
    for (const char c : log) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// The shadow blur is a 7 x 7 box of taps, split into two passes of 7 taps at the layer's
// size: the first sums along rows, the second sums those along columns. Each output texel
// sits exactly on a layer texel, so with linear filtering the two passes reproduce the
// 49-tap sum. The result is white with the shade in alpha.
constexpr const char* blur_rows_source = R"(
uniform sampler2D source;
uniform float step;
void main() {
    vec2 uv = gl_TexCoord[0].xy;
    float sum = 0.0;
    for (int i = -3; i <= 3; ++i) {
        sum += texture2D(source, uv + vec2(float(i) * step, 0.0)).a;
    }
    gl_FragColor = vec4(1.0, 1.0, 1.0, sum / 7.0);
}
)";

constexpr const char* blur_columns_source = R"(
uniform sampler2D source;
uniform float step;
void main() {
    vec2 uv = gl_TexCoord[0].xy;
    float sum = 0.0;
    for (int i = -3; i <= 3; ++i) {
        sum += texture2D(source, uv + vec2(0.0, float(i) * step)).a;
    }
    gl_FragColor = vec4(1.0, 1.0, 1.0, sum / 7.0);
}
)";

// Shaded draws read the blurred layer at their own place on the target: the layer covers
// the same world area, and both a target's pixels and a render texture's rows run from the
// bottom, so the place in clip space (-1..1), moved to 0..1, is the place on the layer. The
// vertex shader works it out once a vertex, to be interpolated (a software renderer shades
// a pixel with an interpolated coordinate far faster than from its window position). The
// colour moves towards the gloom by the shade; alpha stays, so a translucent draw blends as
// it would have unshaded.
constexpr const char* shade_vertex_source = R"(
void main() {
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    gl_TexCoord[0] = gl_TextureMatrix[0] * gl_MultiTexCoord0;
    gl_TexCoord[1] = vec4(gl_Position.xy / gl_Position.w * 0.5 + 0.5, 0.0, 1.0);
    gl_FrontColor = gl_Color;
}
)";

constexpr const char* shade_shapes_source = R"(
uniform sampler2D mask;
uniform vec4 gloom;
void main() {
    float shade = gloom.a * texture2D(mask, gl_TexCoord[1].xy).a;
    vec4 colour = gl_Color;
    gl_FragColor = vec4(mix(colour.rgb, gloom.rgb, shade), colour.a);
}
)";

// The same for a batch with glyphs: the vertex colour times the font texture first.
constexpr const char* shade_glyphs_source = R"(
uniform sampler2D source;
uniform sampler2D mask;
uniform vec4 gloom;
void main() {
    float shade = gloom.a * texture2D(mask, gl_TexCoord[1].xy).a;
    vec4 colour = gl_Color * texture2D(source, gl_TexCoord[0].xy);
    gl_FragColor = vec4(mix(colour.rgb, gloom.rgb, shade), colour.a);
}
)";

// Compiles a fragment shader, with a vertex shader when one is given, catching SFML's report
// of what went wrong.
std::expected<std::unique_ptr<sf::Shader>, std::string> compile(const char* source, const char* vertex = nullptr) {
    std::ostringstream log;
    std::streambuf* previous = sf::err().rdbuf(log.rdbuf());
    sf::err().clear();
    auto shader = std::make_unique<sf::Shader>();
    const bool ok = vertex != nullptr ? shader->loadFromMemory(vertex, source)
                                      : shader->loadFromMemory(source, sf::Shader::Fragment);
    sf::err().rdbuf(previous);
    if (!ok) {
        const std::string why = one_line(log.str());
        return std::unexpected(why.empty() ? std::string("the shader did not compile") : why);
    }
    return shader;
}

// Whether the active context draws on the processor, by the renderer's name.
bool software_renderer() {
    constexpr unsigned renderer = 0x1F01;  // GL_RENDERER
    using GetString = const unsigned char* (*)(unsigned);
    const auto get = reinterpret_cast<GetString>(sf::Context::getFunction("glGetString"));
    if (get == nullptr) return false;
    const unsigned char* name = get(renderer);
    if (name == nullptr) return false;
    std::string lower(reinterpret_cast<const char*>(name));
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* software : {"llvmpipe", "softpipe", "swiftshader", "gdi generic", "software rasterizer"}) {
        if (lower.find(software) != std::string::npos) return true;
    }
    return false;
}

// Two white triangles covering `area` with the texture rectangle `source` (texture pixels).
void textured_rect(sf::Vertex (&out)[6], sf::FloatRect area, sf::FloatRect source) {
    const sf::Color tint = sf::Color::White;
    const sf::Vector2f p0{area.left, area.top};
    const sf::Vector2f p1{area.left + area.width, area.top};
    const sf::Vector2f p2{area.left + area.width, area.top + area.height};
    const sf::Vector2f p3{area.left, area.top + area.height};
    const sf::Vector2f t0{source.left, source.top};
    const sf::Vector2f t1{source.left + source.width, source.top};
    const sf::Vector2f t2{source.left + source.width, source.top + source.height};
    const sf::Vector2f t3{source.left, source.top + source.height};
    out[0] = {p0, tint, t0};
    out[1] = {p1, tint, t1};
    out[2] = {p2, tint, t2};
    out[3] = {p0, tint, t0};
    out[4] = {p2, tint, t2};
    out[5] = {p3, tint, t3};
}

// A render texture of `size` with linear filtering, kept when it already has that size.
bool ensure_target(std::unique_ptr<sf::RenderTexture>& target, sf::Vector2u size) {
    if (target && target->getSize() == size) return true;
    auto made = std::make_unique<sf::RenderTexture>();
    if (!made->create(size.x, size.y)) {
        target.reset();
        return false;
    }
    made->setSmooth(true);
    target = std::move(made);
    return true;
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
    batch_.clear();
    texture_ = nullptr;
    draw_calls_ = 0;
    drawn_vertices_ = 0;
    ground_started_ = false;
    dropping_ = false;
    shadow_ready_ = false;
    shading_ = false;
    in_processor_layer_ = false;
    target_ = &window_;
    view_ = screen_view();
    pixels_per_unit_ = 1.0f;
    apply_view();
}

void SfmlCanvas::flush() {
    if (in_processor_layer_) fill_processor_layer();
    const bool split = splitting_;
    splitting_ = false;
    split_areas_.clear();
    if ((batch_.empty() && plain_.empty()) || dropping_) {
        batch_.clear();
        plain_.clear();
        texture_ = nullptr;
        return;
    }
    if (layer_ && target_ == layer_.get()) layer_drawn_ = true;
    // The plain parts of split rectangles lie below nothing in the batch (split_shaded_rect).
    if (!plain_.empty()) draw_vertices(plain_, nullptr, nullptr);
    if (!batch_.empty()) draw_vertices(batch_, texture_, shading_shader());
    // A software renderer fills nothing until its commands are flushed, normally when the
    // frame is presented. The split rectangles are the ground, a whole window of pixels:
    // handed over at once, the driver's threads fill it while the rest of the frame is built.
    // Once a frame, since every flush costs the driver a pass over its tiles.
    if (split && !ground_started_ && gl_flush_ != nullptr) {
        gl_flush_();
        ground_started_ = true;
    }
    plain_.clear();
    batch_.clear();
    texture_ = nullptr;
}

void SfmlCanvas::draw_vertices(const std::vector<sf::Vertex>& vertices, const sf::Texture* texture,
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

sf::Shader* SfmlCanvas::shading_shader() {
    if (!shading_ || !shadow_ready_ || target_ != &window_) return nullptr;
    sf::Shader& shader = texture_ != nullptr ? *shade_glyphs_ : *shade_shapes_;
    if (texture_ != nullptr) shader.setUniform("source", sf::Shader::CurrentTexture);
    shader.setUniform("mask", on_processor_ ? mask_texture_ : blurred_->getTexture());
    shader.setUniform("gloom", sf::Glsl::Vec4(gloom_.r, gloom_.g, gloom_.b, gloom_.a));
    return &shader;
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
    // Whatever is still batched would be covered at once.
    batch_.clear();
    texture_ = nullptr;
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
    if (!dropping_) target_->clear(to_sf(color));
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

std::expected<void, std::string> SfmlCanvas::setup_shadow_pass() {
    if (!sf::Shader::isAvailable()) {
        return std::unexpected(std::string("the graphics driver offers no shaders"));
    }
    auto rows = compile(blur_rows_source);
    if (!rows) return std::unexpected(rows.error());
    auto columns = compile(blur_columns_source);
    if (!columns) return std::unexpected(columns.error());
    auto shapes = compile(shade_shapes_source, shade_vertex_source);
    if (!shapes) return std::unexpected(shapes.error());
    auto glyphs = compile(shade_glyphs_source, shade_vertex_source);
    if (!glyphs) return std::unexpected(glyphs.error());
    blur_rows_ = std::move(*rows);
    blur_columns_ = std::move(*columns);
    shade_shapes_ = std::move(*shapes);
    shade_glyphs_ = std::move(*glyphs);
    on_processor_ = work_ == ShadowWork::Processor ||
                    (work_ == ShadowWork::Automatic && window_.setActive(true) && software_renderer());
    if (on_processor_) gl_flush_ = reinterpret_cast<void (*)()>(sf::Context::getFunction("glFlush"));
    return {};
}

void SfmlCanvas::begin_shadow_layer(unsigned width, unsigned height, const Camera2D& camera) {
    flush();
    const sf::Vector2u size{std::max(width, 1u), std::max(height, 1u)};
    layer_drawn_ = false;
    shadow_ready_ = false;
    if (on_processor_) {
        processor_layer_.reset(size.x, size.y);
        in_processor_layer_ = true;
        set_camera(camera);
        return;
    }
    if (!layer_ || layer_->getSize() != size || !layer_ready_) {
        layer_ready_ =
            ensure_target(layer_, size) && ensure_target(blurred_rows_, size) && ensure_target(blurred_, size);
    }
    // Without a layer its shapes are dropped rather than drawn on the window.
    dropping_ = !layer_ready_;
    if (layer_ready_) {
        use_target(*layer_);
        layer_->clear(sf::Color::Transparent);
    }
    set_camera(camera);
}

void SfmlCanvas::end_shadow_layer(Vec2 texel) {
    flush();
    if (in_processor_layer_) {
        in_processor_layer_ = false;
        back_to_window();
        if (processor_layer_.empty() || !shade_shapes_) return;
        const sf::Vector2u size{processor_layer_.width(), processor_layer_.height()};
        processor_layer_.blur_into({texel.x * static_cast<float>(size.x), texel.z * static_cast<float>(size.y)},
                                   mask_pixels_);
        if (mask_texture_.getSize() != size) {
            if (!mask_texture_.create(size.x, size.y)) return;
            mask_texture_.setSmooth(true);
        }
        mask_texture_.update(mask_pixels_.data());
        tiles_ = shadow_mask::tiles(mask_pixels_, size.x, size.y, tile_texels);
        shadow_ready_ = true;
        return;
    }
    const bool drawn = !dropping_ && layer_drawn_;
    dropping_ = false;
    back_to_window();
    if (drawn && blur_rows_ && blur_columns_ && shade_shapes_ && shade_glyphs_) {
        layer_->display();
        blur_layer(texel);
        shadow_ready_ = true;
    }
}

void SfmlCanvas::back_to_window() {
    target_ = &window_;
    view_ = screen_view();
    pixels_per_unit_ = 1.0f;
    apply_view();
}

void SfmlCanvas::fill_processor_layer() {
    // The same mapping the layer's render target would take: the view to clip space, clip
    // space to the layer's pixels (y downwards).
    const sf::Transform& to_clip = view_.getTransform();
    const auto w = static_cast<float>(processor_layer_.width()), h = static_cast<float>(processor_layer_.height());
    const auto pixel = [&](const sf::Vertex& v) {
        const sf::Vector2f clip = to_clip.transformPoint(v.position);
        return Vec2{(clip.x + 1.0f) * 0.5f * w, (1.0f - clip.y) * 0.5f * h};
    };
    for (std::size_t i = 0; i + 2 < batch_.size(); i += 3) {
        processor_layer_.fill_triangle(pixel(batch_[i]), pixel(batch_[i + 1]), pixel(batch_[i + 2]));
    }
    batch_.clear();
    texture_ = nullptr;
}

bool SfmlCanvas::split_shaded_rect(float x, float y, float w, float h, Color color) {
    if (!shading_ || !shadow_ready_ || !on_processor_ || target_ != &window_ || tiles_.shades.empty() ||
        !(color.a >= 1.0f)) {
        return false;
    }
    // The rectangle in window pixels (the views here never rotate), clipped to the window.
    const sf::Vector2u window = window_.getSize();
    if (window.x == 0 || window.y == 0) return false;
    const auto ww = static_cast<float>(window.x), wh = static_cast<float>(window.y);
    const sf::Transform& to_clip = view_.getTransform();
    const sf::Vector2f a = to_clip.transformPoint(x, y), b = to_clip.transformPoint(x + w, y + h);
    const auto px = [&](float clip) { return (clip + 1.0f) * 0.5f * ww; };
    const auto py = [&](float clip) { return (1.0f - clip) * 0.5f * wh; };
    const float left = std::clamp(std::min(px(a.x), px(b.x)), 0.0f, ww);
    const float right = std::clamp(std::max(px(a.x), px(b.x)), 0.0f, ww);
    const float top = std::clamp(std::min(py(a.y), py(b.y)), 0.0f, wh);
    const float bottom = std::clamp(std::max(py(a.y), py(b.y)), 0.0f, wh);
    const float tile_w = ww * static_cast<float>(tiles_.side) / static_cast<float>(processor_layer_.width());
    const float tile_h = wh * static_cast<float>(tiles_.side) / static_cast<float>(processor_layer_.height());
    if (!((right - left) * (bottom - top) >= least_split_tiles * tile_w * tile_h)) return false;

    // Plain parts are drawn before the batch's parts: that keeps the order only while the
    // batch holds parts of split rectangles that this one does not overlap.
    const sf::FloatRect area{left, top, right - left, bottom - top};
    if (!splitting_ || std::ranges::any_of(split_areas_, [&](const sf::FloatRect& r) { return r.intersects(area); })) {
        flush();
    }
    splitting_ = true;
    split_areas_.push_back(area);

    const sf::Transform& to_view = view_.getInverseTransform();
    const auto corner = [&](float sx, float sy) {
        return to_view.transformPoint(sx / ww * 2.0f - 1.0f, 1.0f - sy / wh * 2.0f);
    };
    const float k = gloom_.a;
    const sf::Color lit = to_sf(color);
    const sf::Color dark = to_sf({color.r * (1.0f - k) + gloom_.r * k, color.g * (1.0f - k) + gloom_.g * k,
                                  color.b * (1.0f - k) + gloom_.b * k, 1.0f});
    const auto index = [](float v, float tile, int count) {
        return std::clamp(static_cast<int>(v / tile), 0, count - 1);
    };
    const int first_row = index(top, tile_h, tiles_.rows), last_row = index(bottom, tile_h, tiles_.rows);
    const int first_column = index(left, tile_w, tiles_.columns);
    const int last_column = index(right, tile_w, tiles_.columns);
    // Runs of tiles with one shade along each row; a run with the same columns and shade as
    // one in the row above lengthens it downwards. Fewer, larger rectangles: a software
    // renderer pays for every triangle's edges, and a tall rectangle has fewer of them.
    struct Run {
        int first, end;  // its columns
        shadow_mask::Shade shade;
        float x0, x1, y0, y1;
        bool goes_on;  // continued by the row being walked
    };
    const auto draw_run = [&](const Run& run) {
        if (!(run.x1 > run.x0) || !(run.y1 > run.y0)) return;
        // Shaded by the shader near the shadow's edges; elsewhere the shade is the same
        // throughout, none or full, and the colour is worked out here.
        std::vector<sf::Vertex>& into = run.shade == shadow_mask::Shade::Part ? batch_ : plain_;
        const sf::Color c = run.shade == shadow_mask::Shade::Full ? dark : lit;
        const sf::Vector2f p0 = corner(run.x0, run.y0), p1 = corner(run.x1, run.y0);
        const sf::Vector2f p2 = corner(run.x1, run.y1), p3 = corner(run.x0, run.y1);
        for (const sf::Vector2f& p : {p0, p1, p2, p0, p2, p3}) into.emplace_back(p, c, white_texel);
    };
    std::vector<Run> above, here;
    for (int row = first_row; row <= last_row; ++row) {
        const float y0 = std::max(top, static_cast<float>(row) * tile_h);
        const float y1 = row == last_row ? bottom : std::min(bottom, static_cast<float>(row + 1) * tile_h);
        for (Run& run : above) run.goes_on = false;
        here.clear();
        for (int column = first_column; column <= last_column;) {
            const shadow_mask::Shade shade = tiles_.at(column, row);
            int end = column + 1;
            while (end <= last_column && tiles_.at(end, row) == shade) ++end;
            const float x0 = std::max(left, static_cast<float>(column) * tile_w);
            const float x1 = end > last_column ? right : std::min(right, static_cast<float>(end) * tile_w);
            const auto same = std::ranges::find_if(
                above, [&](const Run& run) { return run.first == column && run.end == end && run.shade == shade; });
            if (same != above.end()) {
                same->goes_on = true;
                same->y1 = y1;
                here.push_back(*same);
            } else {
                here.push_back({column, end, shade, x0, x1, y0, y1, false});
            }
            column = end;
        }
        for (const Run& run : above) {
            if (!run.goes_on) draw_run(run);
        }
        std::swap(above, here);
    }
    for (const Run& run : above) draw_run(run);
    return true;
}

void SfmlCanvas::begin_shaded(Color gloom) {
    flush();
    shading_ = true;
    gloom_ = gloom;
}

void SfmlCanvas::end_shaded() {
    flush();
    shading_ = false;
}

void SfmlCanvas::blur_layer(Vec2 texel) {
    const sf::Vector2u layer = layer_->getSize();
    const sf::FloatRect whole_layer{0.0f, 0.0f, static_cast<float>(layer.x), static_cast<float>(layer.y)};
    const sf::View layer_view(whole_layer);
    // Each pass written as is (no blending) over the whole small target.
    const auto pass = [&](sf::RenderTexture& from, sf::RenderTexture& into, sf::Shader& shader, float step) {
        sf::Vertex quad[6];
        textured_rect(quad, whole_layer, whole_layer);
        shader.setUniform("source", sf::Shader::CurrentTexture);
        shader.setUniform("step", step);
        sf::RenderStates states(sf::BlendNone);
        states.texture = &from.getTexture();
        states.shader = &shader;
        into.setView(layer_view);
        into.draw(quad, 6, sf::Triangles, states);
        into.display();
        ++draw_calls_;
    };
    pass(*layer_, *blurred_rows_, *blur_rows_, texel.x);
    pass(*blurred_rows_, *blurred_, *blur_columns_, texel.z);
}

}  // namespace vb
