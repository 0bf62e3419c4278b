// The Canvas over SFML, batched: every filled shape (rectangles, circles, triangles, quads,
// thick lines and outlines) becomes triangles in one vertex array, and the glyphs of text go
// into the same array with the font's texture. The array is drawn ("flushed") only when it
// must be: when the view or the render target changes, when text of another pixel size
// needs another font texture, when shading by the shadow starts or ends, and at the end of
// the frame. A frame therefore costs a handful of draw calls however many shapes it holds.
//
// A flushed batch whose first shapes are opaque and untextured draws those without blending:
// the same pixels, for less work in the driver. The ground cut along the shadow's tiles goes
// further on a software renderer (split_shaded_rect, draw_replacing). Triangles lying wholly
// outside the view are dropped before they reach the driver, which would set each one up
// only to find it off the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <SFML/Graphics/Font.hpp>
#include <SFML/Graphics/Rect.hpp>
#include <SFML/Graphics/RenderTarget.hpp>
#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/Graphics/Shader.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <SFML/Graphics/Vertex.hpp>
#include <SFML/Graphics/View.hpp>

#include "platform/canvas.hpp"
#include "platform/shadow_mask.hpp"

namespace vb {

// Where the shadow layer is filled and blurred. On a graphics card, by the card: render
// textures and shader passes cost next to nothing there. On a renderer that draws on the
// processor (Mesa's llvmpipe or softpipe, SwiftShader, Windows' GDI fallback), by our own code
// (shadow_mask.hpp): there each pass the frame reads back makes it wait. Automatic asks the
// driver which one it is.
enum class ShadowWork { Automatic, GraphicsCard, Processor };

class SfmlCanvas final : public Canvas {
public:
    // A canvas drawing into `window` (a window or any other render target that outlives
    // the canvas). Fails when the built-in font cannot be read.
    static std::expected<std::unique_ptr<SfmlCanvas>, std::string> create(sf::RenderTarget& window,
                                                                          ShadowWork work = ShadowWork::Automatic);

    // Starts a frame: screen space on the window, the draw-call count back at zero.
    void begin_frame();
    // Draws whatever is still batched (keeps it, while holding draws). Call before reading
    // the window's pixels and before presenting.
    void flush();
    // While on, the window's draws (and the mask's upload) are kept in their order instead of
    // going to the driver, until submit(). A window on a software renderer works out its
    // next frame while the driver's threads still fill the last; a frame not submitted is
    // dropped at the next begin_frame. Off unless asked for.
    void hold_draws(bool on) { holding_ = on; }
    bool holding_draws() const { return holding_; }
    // Flushes, hands the kept draws to the driver and the frame to its threads.
    void submit();
    // Draw calls issued since `begin_frame` (shader passes included), and the vertices
    // they drew.
    std::size_t draw_calls() const { return draw_calls_; }
    std::size_t drawn_vertices() const { return drawn_vertices_; }
    // Whether the shadow layer is made on the processor (decided by setup_shadow_pass).
    bool shadow_on_processor() const { return on_processor_; }

    // Canvas
    Vec2 size() const override;
    void set_camera(const Camera2D& camera) override;
    void set_screen_space() override;
    void clear(Color color) override;
    void rect(float x, float y, float w, float h, Color color) override;
    void rect_lines(float x, float y, float w, float h, float thickness, Color color) override;
    void circle(Vec2 centre, float radius, Color color) override;
    void circle_lines(Vec2 centre, float radius, float thickness, Color color) override;
    void triangle(Vec2 a, Vec2 b, Vec2 c, Color color) override;
    void quad(const std::array<Vec2, 4>& points, Color color) override;
    void line(Vec2 a, Vec2 b, float thickness, Color color) override;
    void text(std::string_view text, float x, float baseline, float size, Color color) override;
    float measure_text(std::string_view text, float size) override;
    std::expected<void, std::string> setup_shadow_pass() override;
    void begin_shadow_layer(unsigned width, unsigned height, const Camera2D& camera) override;
    void end_shadow_layer(Vec2 texel) override;
    void begin_shaded(Color gloom) override;
    void end_shaded() override;

private:
    SfmlCanvas(sf::RenderTarget& window, ShadowWork work);

    // Forgets whatever is batched, without drawing it.
    void drop_batch();
    // Makes `view` the one in force, flushing first when it differs.
    void use_view(const sf::View& view, float pixels_per_unit);
    // Puts `view_` in force on the target and notes the area it shows.
    void apply_view();
    // Makes `target` the one drawn into, flushing first when it differs.
    void use_target(sf::RenderTarget& target);
    sf::View screen_view() const;

    void push(Vec2 p, const sf::Color& color);
    void push_triangle(Vec2 a, Vec2 b, Vec2 c, const sf::Color& color);
    // Segments for a circle of `radius` in the current units, finer for bigger circles.
    int circle_segments(float radius) const;
    // Blurs the shadow layer in two passes at its own size.
    void blur_layer(Vec2 texel);
    // Fills the batch's triangles into the processor's layer.
    void fill_processor_layer();
    // While shading by a layer made on the processor, a large opaque rectangle is cut along
    // the layer's tiles: the parts where the shade is the same throughout (none, or full)
    // are drawn plain, their colour shaded here, and only those near the shadow's edges go
    // through the shader. False when the rectangle is not one to cut.
    bool split_shaded_rect(float x, float y, float w, float h, Color color);
    // Draws vertices as triangles, the opaque ones at their start without blending; shaded by
    // the shadow or not.
    void draw_vertices(const std::vector<sf::Vertex>& vertices, const sf::Texture* texture, bool shaded);
    void draw_now(const std::vector<sf::Vertex>& vertices, const sf::Texture* texture, const sf::Shader* shader);
    // Draws opaque triangles whose edges all lie between whole pixels as plain replacement:
    // blending off and one coverage sample a pixel, which covers whole pixels alike. A
    // software renderer then writes whole tiles at once rather than blending every sample.
    void draw_replacing(const std::vector<sf::Vertex>& vertices, bool shaded);
    void replace_now(const std::vector<sf::Vertex>& vertices, const sf::Shader* shader);
    // Hands what is drawn so far to the driver's threads (on the processor's way).
    void hand_to_driver();
    // Draws into the window again, in screen space.
    void back_to_window();
    // Whether a batch drawn now is shaded by the blurred layer, and the shader a draw takes:
    // none when unshaded, else the one for shapes or (with a font texture) for glyphs, set
    // to `gloom`.
    bool shades() const { return shading_ && shadow_ready_ && target_ == &window_; }
    sf::Shader* shading_shader(bool shaded, const sf::Texture* texture, Color gloom);

    // A draw kept while holding draws, as the canvas would have made it then.
    struct Kept {
        enum class Kind : std::uint8_t { Blended, Replacing, HandOver, UploadMask, Clear };
        Kind kind = Kind::Blended;
        std::vector<sf::Vertex> vertices;
        const sf::Texture* texture = nullptr;
        bool shaded = false;
        Color gloom;
        sf::View view;
        sf::Color colour;
    };
    // Whether draws into the current target are kept now, and keeping one (in an entry whose
    // vertices' room is reused from earlier frames).
    bool keeping() const { return holding_ && target_ == &window_; }
    Kept& keep(Kept::Kind kind, std::span<const sf::Vertex> vertices = {}, const sf::Texture* texture = nullptr,
               bool shaded = false);
    void perform(const Kept& kept);

    sf::RenderTarget& window_;
    sf::Font font_;

    sf::RenderTarget* target_ = nullptr;    // where draws go now: the window or the layer
    sf::View view_;                         // the view in force on `target_`
    float pixels_per_unit_ = 1.0f;          // target pixels per unit of the current space
    const sf::Texture* texture_ = nullptr;  // the font texture of the batched glyphs, if any
    sf::FloatRect visible_;                 // the area `view_` shows, in its units
    std::vector<sf::Vertex> batch_;
    std::size_t draw_calls_ = 0;
    std::size_t drawn_vertices_ = 0;
    bool holding_ = false;
    std::vector<Kept> kept_;  // the first kept_count_ are this frame's
    std::size_t kept_count_ = 0;

    // The shadow layer, the two stages of its blur (all three the same small size), the two
    // blur shaders, and the shaders of shaded draws (shapes alone, and shapes with glyphs).
    std::unique_ptr<sf::RenderTexture> layer_;
    std::unique_ptr<sf::RenderTexture> blurred_rows_;
    std::unique_ptr<sf::RenderTexture> blurred_;
    std::unique_ptr<sf::Shader> blur_rows_;
    std::unique_ptr<sf::Shader> blur_columns_;
    std::unique_ptr<sf::Shader> shade_shapes_;
    std::unique_ptr<sf::Shader> shade_glyphs_;
    bool layer_ready_ = false;   // the layer and its blur targets exist at the size asked for
    bool dropping_ = false;      // inside a layer that could not be made: draws go nowhere
    bool layer_drawn_ = false;   // something went into the layer this frame
    bool shadow_ready_ = false;  // this frame's blurred layer is ready to shade with
    bool shading_ = false;       // between begin_shaded and end_shaded
    Color gloom_;

    // The layer made on the processor: its pixels, their blurred texture, and whether draws
    // go into it now.
    ShadowWork work_;
    bool on_processor_ = false;
    bool in_processor_layer_ = false;
    shadow_mask::Layer processor_layer_;
    std::vector<std::uint8_t> mask_pixels_;
    sf::Texture mask_texture_;
    shadow_mask::Tiles tiles_;
    // The parts of split rectangles on whole pixels, drawn before the batch as replacement:
    // the plain ones and those shaded by the shader. Whether the batch holds only split
    // rectangles' parts (their strips on part pixels), and those rectangles in window pixels.
    std::vector<sf::Vertex> plain_;
    std::vector<sf::Vertex> cut_shaded_;
    bool splitting_ = false;
    std::vector<sf::FloatRect> split_areas_;
    // The driver's glFlush, glEnable and glDisable (on the processor's way only), and
    // whether this frame's split rectangles' plain parts (most of the ground) have been
    // handed to the driver's threads yet.
    void (*gl_flush_)() = nullptr;
    void (*gl_enable_)(unsigned) = nullptr;
    void (*gl_disable_)(unsigned) = nullptr;
    bool ground_started_ = false;
};

}  // namespace vb
