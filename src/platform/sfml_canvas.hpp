// The Canvas over SFML, batched: every filled shape (rectangles, circles, triangles, quads,
// thick lines and outlines) becomes triangles in one vertex array, and the glyphs of text go
// into the same array with the font's texture. The array is drawn ("flushed") only when it
// must be: when the view or the render target changes, when text of another pixel size
// needs another font texture, when a shader pass runs, and at the end of the frame. A frame
// therefore costs a handful of draw calls however many shapes it holds.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <SFML/Graphics/Font.hpp>
#include <SFML/Graphics/RenderTarget.hpp>
#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/Graphics/Shader.hpp>
#include <SFML/Graphics/Vertex.hpp>
#include <SFML/Graphics/View.hpp>

#include "platform/canvas.hpp"

namespace vb {

class SfmlCanvas final : public Canvas {
public:
    // A canvas drawing into `window` (a window or any other render target that outlives
    // the canvas). Fails when the built-in font cannot be read.
    static std::expected<std::unique_ptr<SfmlCanvas>, std::string> create(sf::RenderTarget& window);

    // Starts a frame: screen space on the window, the draw-call count back at zero.
    void begin_frame();
    // Draws whatever is still batched. Call before reading the window's pixels and before
    // presenting.
    void flush();
    // Draw calls issued since `begin_frame` (shader passes included).
    std::size_t draw_calls() const { return draw_calls_; }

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
    void end_shadow_layer(Vec2 texel, Color gloom) override;

private:
    explicit SfmlCanvas(sf::RenderTarget& window);

    // Makes `view` the one in force, flushing first when it differs.
    void use_view(const sf::View& view, float pixels_per_unit);
    // Makes `target` the one drawn into, flushing first when it differs.
    void use_target(sf::RenderTarget& target);
    sf::View screen_view() const;

    void push(Vec2 p, const sf::Color& color);
    void push_triangle(Vec2 a, Vec2 b, Vec2 c, const sf::Color& color);
    // Segments for a circle of `radius` in the current units, finer for bigger circles.
    int circle_segments(float radius) const;
    // Blurs the shadow layer in two passes at its own size and stretches the result over
    // the window in one pass.
    void composite_shadow(Vec2 texel, Color gloom);

    sf::RenderTarget& window_;
    sf::Font font_;

    sf::RenderTarget* target_ = nullptr;    // where draws go now: the window or the layer
    sf::View view_;                         // the view in force on `target_`
    float pixels_per_unit_ = 1.0f;          // target pixels per unit of the current space
    const sf::Texture* texture_ = nullptr;  // the font texture of the batched glyphs, if any
    std::vector<sf::Vertex> batch_;
    std::size_t draw_calls_ = 0;

    // The shadow layer, the two stages of its blur (all three the same small size), and
    // the two blur shaders.
    std::unique_ptr<sf::RenderTexture> layer_;
    std::unique_ptr<sf::RenderTexture> blurred_rows_;
    std::unique_ptr<sf::RenderTexture> blurred_;
    std::unique_ptr<sf::Shader> blur_rows_;
    std::unique_ptr<sf::Shader> blur_columns_;
    std::vector<Vec2> layer_shapes_;  // this frame's layer triangles, in window pixels
    std::vector<sf::Vertex> pass_;    // scratch: the rectangles of the window pass
    bool layer_ready_ = false;        // the layer and its blur targets exist at the size asked for
    bool dropping_ = false;           // inside a layer that could not be made: draws go nowhere
};

}  // namespace vb
