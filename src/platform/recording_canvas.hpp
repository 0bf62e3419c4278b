// A Canvas that draws nothing and remembers everything: each primitive with its colour,
// its geometry and the space it was drawn in. Tests paint through it and then read the
// record ("the timer shows 0:30 in gold") instead of hunting for pixels.
//
// Text is measured deterministically: every character (UTF-8 decoded as `utf8::code_points`
// does, one per code point, each malformed piece one U+FFFD as the SFML canvas draws it)
// advances half the font size, so "PAUSE" at size 20 measures 50.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/canvas.hpp"

namespace vb {

enum class Shape : std::uint8_t {
    Clear,
    Rect,
    RectLines,
    Circle,
    CircleLines,
    Triangle,
    Quad,
    Line,
    Text,
    ShadowBegin,
    ShadowEnd,
    ShadeBegin,
    ShadeEnd,
};

// Where a record went: the window in pixels, the window under the world camera, or the
// offscreen shadow layer (under its own camera).
enum class Space : std::uint8_t { Screen, World, ShadowLayer };

// One recorded call. Only the fields that the call's shape uses are meaningful:
//   Rect, RectLines        at = top left, extent = (width, height), thickness for lines
//   Circle, CircleLines    at = centre, radius, thickness for lines
//   Triangle               points[0..2]
//   Quad                   points[0..3]
//   Line                   points[0..1] = the two ends, thickness
//   Text                   at = (left, baseline), size, text
//   Clear                  colour only
//   ShadowBegin            extent = the layer's (width, height), camera = its camera
//   ShadowEnd              at = texel
//   ShadeBegin             color = gloom
//   ShadeEnd               nothing more
struct Drawn {
    Shape shape = Shape::Clear;
    Color color;
    Space space = Space::Screen;
    Camera2D camera;      // the camera in force; meaningful when `space` is World
    bool shaded = false;  // made between begin_shaded and end_shaded

    Vec2 at;
    Vec2 extent;
    float radius = 0.0f;
    float thickness = 0.0f;
    std::array<Vec2, 4> points{};
    std::string text;
    float size = 0.0f;
};

class RecordingCanvas final : public Canvas {
public:
    explicit RecordingCanvas(Vec2 window = {1280.0f, 800.0f}) : window_(window) {}

    // Canvas
    Vec2 size() const override { return window_; }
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

    // The width every character advances at `size`.
    static constexpr float advance_per_size = 0.5f;

    void resize(Vec2 window) { window_ = window; }
    // Makes later calls of setup_shadow_pass fail with `reason`.
    void fail_shadow_setup(std::string reason) { shadow_failure_ = std::move(reason); }

    // Everything drawn so far, in drawing order.
    const std::vector<Drawn>& drawn() const { return drawn_; }
    // The records of one shape, in drawing order.
    std::vector<Drawn> of(Shape shape) const;
    std::size_t count(Shape shape) const;
    // The text records, in drawing order.
    std::vector<std::string> texts() const;
    // Forgets the record (the current space and camera stay).
    void forget() { drawn_.clear(); }

    Space space() const { return space_; }

private:
    Drawn& record(Shape shape, Color color);

    Vec2 window_;
    Space space_ = Space::Screen;
    Camera2D camera_;
    bool shaded_ = false;
    std::vector<Drawn> drawn_;
    std::optional<std::string> shadow_failure_;
};

}  // namespace vb
