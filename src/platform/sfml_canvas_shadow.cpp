// The SFML canvas's shadow: the layer (filled and blurred by the graphics card, or on the
// processor for a software renderer), the shaders that shade draws by it, and the cutting of
// large shaded rectangles along its tiles. The rest of the canvas is in sfml_canvas.cpp.
#include "platform/sfml_canvas.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include <SFML/Graphics/Glsl.hpp>
#include <SFML/System/Err.hpp>
#include <SFML/Window/Context.hpp>

#include "platform/sfml_canvas_parts.hpp"

namespace vb {
namespace {

using sfml_canvas::to_sf;
using sfml_canvas::white_texel;

// Side of the tiles a large shaded rectangle is cut along, in pixels of the shadow layer.
constexpr int tile_texels = 8;
// Rectangles covering fewer tiles than this are drawn whole through the shader.
constexpr float least_split_tiles = 4.0f;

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
// size: the first sums along rows (step = (one texel step, 0)), the second sums those along
// columns (step = (0, one texel step)). Each output texel sits exactly on a layer texel, so
// with linear filtering the two passes reproduce the 49-tap sum. The result is white with
// the shade in alpha.
constexpr const char* blur_source = R"(
uniform sampler2D source;
uniform vec2 step;
void main() {
    vec2 uv = gl_TexCoord[0].xy;
    float sum = 0.0;
    for (int i = -3; i <= 3; ++i) {
        sum += texture2D(source, uv + float(i) * step).a;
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

sf::Shader* SfmlCanvas::shading_shader(bool shaded, const sf::Texture* texture, Color gloom) {
    if (!shaded) return nullptr;
    const bool glyphs = texture != nullptr;
    sf::Shader& shader = glyphs ? *shade_glyphs_ : *shade_shapes_;
    if (glyphs) shader.setUniform("source", sf::Shader::CurrentTexture);
    shader.setUniform("mask", on_processor_ ? mask_texture_ : blurred_->getTexture());
    shader.setUniform("gloom", sf::Glsl::Vec4(gloom.r, gloom.g, gloom.b, gloom.a));
    return &shader;
}

std::expected<void, std::string> SfmlCanvas::setup_shadow_pass() {
    if (!sf::Shader::isAvailable()) {
        return std::unexpected(std::string("the graphics driver offers no shaders"));
    }
    // One shader object a pass, each keeping its own step.
    auto rows = compile(blur_source);
    if (!rows) return std::unexpected(rows.error());
    auto columns = compile(blur_source);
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
    if (on_processor_) {
        gl_flush_ = reinterpret_cast<void (*)()>(sf::Context::getFunction("glFlush"));
        gl_enable_ = reinterpret_cast<void (*)(unsigned)>(sf::Context::getFunction("glEnable"));
        gl_disable_ = reinterpret_cast<void (*)(unsigned)>(sf::Context::getFunction("glDisable"));
    }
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
        // Kept, the upload comes after the frame before is shown: while that frame is still
        // being filled, the driver would make it wait.
        if (keeping()) {
            keep(Kept::Kind::UploadMask);
        } else {
            mask_texture_.update(mask_pixels_.data());
        }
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
    if (!shades() || !on_processor_ || tiles_.shades.empty() || !(color.a >= 1.0f)) return false;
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
    // The whole pixels inside; an edge within a hair of a pixel's side counts as on it.
    constexpr float hair = 1.0f / 256.0f;
    const float inner_left = std::ceil(left - hair), inner_right = std::floor(right + hair);
    const float inner_top = std::ceil(top - hair), inner_bottom = std::floor(bottom + hair);
    if (!(inner_right > inner_left) || !(inner_bottom > inner_top)) return false;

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
    const auto push_rect = [&](std::vector<sf::Vertex>& into, float x0, float y0, float x1, float y1, sf::Color c) {
        if (!(x1 > x0) || !(y1 > y0)) return;
        const sf::Vector2f p0 = corner(x0, y0), p1 = corner(x1, y0), p2 = corner(x1, y1), p3 = corner(x0, y1);
        for (const sf::Vector2f& p : {p0, p1, p2, p0, p2, p3}) into.emplace_back(p, c, white_texel);
    };
    // An edge between pixels' centres (the map's border) keeps its smoothing: the strips
    // from it to the whole pixels go through the shader like any shaded shape, blended per
    // sample. Only the whole pixels are cut and drawn as replacement.
    push_rect(batch_, left, top, inner_left, bottom, lit);
    push_rect(batch_, inner_right, top, right, bottom, lit);
    push_rect(batch_, inner_left, top, inner_right, inner_top, lit);
    push_rect(batch_, inner_left, inner_bottom, inner_right, bottom, lit);

    const auto index = [](float v, float tile, int count) {
        return std::clamp(static_cast<int>(v / tile), 0, count - 1);
    };
    const int first_row = index(inner_top, tile_h, tiles_.rows);
    const int last_row = index(inner_bottom, tile_h, tiles_.rows);
    const int first_column = index(inner_left, tile_w, tiles_.columns);
    const int last_column = index(inner_right, tile_w, tiles_.columns);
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
        // Shaded by the shader near the shadow's edges; elsewhere the shade is the same
        // throughout, none or full, and the colour is worked out here.
        std::vector<sf::Vertex>& into = run.shade == shadow_mask::Shade::Part ? cut_shaded_ : plain_;
        const sf::Color c = run.shade == shadow_mask::Shade::Full ? dark : lit;
        push_rect(into, run.x0, run.y0, run.x1, run.y1, c);
    };
    // Tiles meet on whole pixels. A pixel moved across a tile's side by the rounding still
    // reads only texels that the tile's shade was taken from.
    const auto cut = [](int i, float tile) { return std::round(static_cast<float>(i) * tile); };
    std::vector<Run> above, here;
    for (int row = first_row; row <= last_row; ++row) {
        const float y0 = std::max(inner_top, cut(row, tile_h));
        const float y1 = row == last_row ? inner_bottom : std::min(inner_bottom, cut(row + 1, tile_h));
        for (Run& run : above) run.goes_on = false;
        here.clear();
        for (int column = first_column; column <= last_column;) {
            const shadow_mask::Shade shade = tiles_.at(column, row);
            int end = column + 1;
            while (end <= last_column && tiles_.at(end, row) == shade) ++end;
            const float x0 = std::max(inner_left, cut(column, tile_w));
            const float x1 = end > last_column ? inner_right : std::min(inner_right, cut(end, tile_w));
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
    const auto pass = [&](sf::RenderTexture& from, sf::RenderTexture& into, sf::Shader& shader, sf::Vector2f step) {
        sf::Vertex quad[6];
        textured_rect(quad, whole_layer, whole_layer);
        shader.setUniform("source", sf::Shader::CurrentTexture);
        shader.setUniform("step", sf::Glsl::Vec2(step));
        sf::RenderStates states(sf::BlendNone);
        states.texture = &from.getTexture();
        states.shader = &shader;
        into.setView(layer_view);
        into.draw(quad, 6, sf::Triangles, states);
        into.display();
        ++draw_calls_;
    };
    pass(*layer_, *blurred_rows_, *blur_rows_, {texel.x, 0.0f});
    pass(*blurred_rows_, *blurred_, *blur_columns_, {0.0f, texel.z});
}

}  // namespace vb
