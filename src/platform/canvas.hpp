// The drawing interface every presentation module paints through.
//
// Two implementations: the SFML one (batched into vertex arrays), and a recording one for
// tests that keeps every primitive with its colour and geometry and measures text
// deterministically. Positions are in the current space: world metres under the world
// camera, window pixels in screen space (origin top left, y downwards). Text positions are
// baselines.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "core/vec2.hpp"

namespace vb {

// Red, green, blue, alpha, each 0..1, blended with ordinary alpha blending.
struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;

    constexpr Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
    friend constexpr bool operator==(Color, Color) = default;
};

// A 2D camera: `zoom` maps metres to normalised device units (-1..1 across the window) and
// `target` is the world point at the window's centre. The second world coordinate grows
// downwards on screen.
struct Camera2D {
    Vec2 target;
    Vec2 zoom{1.0f, 1.0f};

    Vec2 world_to_screen(Vec2 world, Vec2 window) const {
        return {((world.x - target.x) * zoom.x + 1.0f) * 0.5f * window.x,
                ((world.z - target.z) * zoom.z + 1.0f) * 0.5f * window.z};
    }
    Vec2 screen_to_world(Vec2 screen, Vec2 window) const {
        return {(screen.x / window.x * 2.0f - 1.0f) / zoom.x + target.x,
                (screen.z / window.z * 2.0f - 1.0f) / zoom.z + target.z};
    }
};

class Canvas {
public:
    virtual ~Canvas() = default;

    // Window size in pixels (x: width, z: height).
    virtual Vec2 size() const = 0;

    // Later draws use world metres under this camera.
    virtual void set_camera(const Camera2D& camera) = 0;
    // Later draws use window pixels.
    virtual void set_screen_space() = 0;

    virtual void clear(Color color) = 0;
    virtual void rect(float x, float y, float w, float h, Color color) = 0;
    // The rectangle's outline as a band `thickness` wide lying inside its edges.
    virtual void rect_lines(float x, float y, float w, float h, float thickness, Color color) = 0;
    virtual void circle(Vec2 centre, float radius, Color color) = 0;
    // A ring `thickness` wide centred on the circle.
    virtual void circle_lines(Vec2 centre, float radius, float thickness, Color color) = 0;
    virtual void triangle(Vec2 a, Vec2 b, Vec2 c, Color color) = 0;
    // A convex quadrilateral, filled as the triangles (p0, p1, p2) and (p0, p2, p3).
    virtual void quad(const std::array<Vec2, 4>& points, Color color) = 0;
    // A band `thickness` wide centred on the segment from a to b, with square-cut ends at a
    // and b.
    virtual void line(Vec2 a, Vec2 b, float thickness, Color color) = 0;

    // Text in the built-in font at `size` pixels with its baseline at `baseline`. Malformed
    // UTF-8 is drawn as `utf8::code_points` reads it: one U+FFFD per malformed piece.
    virtual void text(std::string_view text, float x, float baseline, float size, Color color) = 0;
    // The pen advance of the text at `size` pixels.
    virtual float measure_text(std::string_view text, float size) = 0;

    // The shadow: a small offscreen layer, blurred at its own resolution, that darkens the
    // window draws made between begin_shaded and end_shaded inside their own pass (there is no
    // pass over the finished window).
    //
    // Prepares the shadow once, before the first frame; the error describes what failed
    // (for example the graphics driver's complaint about a shader).
    virtual std::expected<void, std::string> setup_shadow_pass() = 0;
    // Later draws go into the layer, `width` by `height` pixels, cleared to transparent
    // black and seen through `camera` (the same world area as on the window). The target is
    // made again only when the size differs from the last one. Only opaque shapes belong in
    // the layer: the window canvas takes everything drawn there as fully covering.
    virtual void begin_shadow_layer(unsigned width, unsigned height, const Camera2D& camera) = 0;
    // Blurs the layer and returns later draws to the window in screen space. Each layer
    // pixel, at layer coordinate uv (0..1), takes the mean of the layer's alpha at the 49
    // points uv + (i, j) x texel, for i and j each from -3 to 3 (texel in layer units, so
    // 1 / width is one pixel).
    virtual void end_shadow_layer(Vec2 texel) = 0;
    // Later draws on the window are shaded by the blurred layer, read with linear filtering
    // at each window pixel's place on the layer (s, 0..1): a draw's colour c becomes
    // c.rgb x (1 - k) + gloom.rgb x k, with k = gloom.a x s, its alpha kept. Since that is
    // the same change at every draw of a pixel, shaded draws that cover an area end up as
    // the gloom laid over the finished area once. A layer with nothing drawn in it shades
    // nothing. Until end_shaded.
    virtual void begin_shaded(Color gloom) = 0;
    virtual void end_shaded() = 0;
};

}  // namespace vb
