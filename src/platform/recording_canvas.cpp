// The recording canvas: appends one record per call.
#include "platform/recording_canvas.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "core/utf8.hpp"

namespace vb {

// Turns each paint call into a Drawn entry appended to one list, so that what was painted, and in
// what order, can be read back through the queries at the end. The paint methods go through this
// helper, which stamps the entry with the current space, camera and shading flag; they then fill
// in only the geometry their shape has. set_camera and set_screen_space add no entry and only
// change what later entries are stamped with.
Drawn& RecordingCanvas::record(Shape shape, Color color) {
    Drawn& d = drawn_.emplace_back();
    d.shape = shape;
    d.color = color;
    d.space = space_;
    d.camera = camera_;
    d.shaded = shaded_;
    return d;
}

void RecordingCanvas::set_camera(const Camera2D& camera) {
    space_ = Space::World;
    camera_ = camera;
}

// The camera is left as it was, so entries made in screen space still carry the last one; check
// the space before applying it.
void RecordingCanvas::set_screen_space() { space_ = Space::Screen; }

void RecordingCanvas::clear(Color color) { record(Shape::Clear, color); }

void RecordingCanvas::rect(float x, float y, float w, float h, Color color) {
    Drawn& d = record(Shape::Rect, color);
    d.at = {x, y};
    d.extent = {w, h};
}

void RecordingCanvas::rect_lines(float x, float y, float w, float h, float thickness, Color color) {
    Drawn& d = record(Shape::RectLines, color);
    d.at = {x, y};
    d.extent = {w, h};
    d.thickness = thickness;
}

void RecordingCanvas::circle(Vec2 centre, float radius, Color color) {
    Drawn& d = record(Shape::Circle, color);
    d.at = centre;
    d.radius = radius;
}

void RecordingCanvas::circle_lines(Vec2 centre, float radius, float thickness, Color color) {
    Drawn& d = record(Shape::CircleLines, color);
    d.at = centre;
    d.radius = radius;
    d.thickness = thickness;
}

void RecordingCanvas::triangle(Vec2 a, Vec2 b, Vec2 c, Color color) {
    Drawn& d = record(Shape::Triangle, color);
    // The fourth point is only padding for a triangle.
    d.points = {a, b, c, Vec2{}};
}

void RecordingCanvas::quad(const std::array<Vec2, 4>& points, Color color) {
    Drawn& d = record(Shape::Quad, color);
    d.points = points;
}

void RecordingCanvas::line(Vec2 a, Vec2 b, float thickness, Color color) {
    Drawn& d = record(Shape::Line, color);
    d.points = {a, b, Vec2{}, Vec2{}};
    d.thickness = thickness;
}

void RecordingCanvas::text(std::string_view text, float x, float baseline, float size, Color color) {
    Drawn& d = record(Shape::Text, color);
    d.at = {x, baseline};
    d.size = size;
    d.text = std::string(text);
}

float RecordingCanvas::measure_text(std::string_view text, float size) {
    // No font is consulted, so narrow and wide letters measure the same: a count of 5 at size 20
    // gives 100 x advance_per_size.
    return static_cast<float>(utf8::count(text)) * advance_per_size * size;
}

std::expected<void, std::string> RecordingCanvas::setup_shadow_pass() {
    if (shadow_failure_) return std::unexpected(*shadow_failure_);
    return {};
}

void RecordingCanvas::begin_shadow_layer(unsigned width, unsigned height, const Camera2D& camera) {
    // Set before recording, so the ShadowBegin entry itself carries the layer's space and camera.
    space_ = Space::ShadowLayer;
    camera_ = camera;
    Drawn& d = record(Shape::ShadowBegin, Color{0.0f, 0.0f, 0.0f, 0.0f});
    d.extent = {static_cast<float>(width), static_cast<float>(height)};
}

void RecordingCanvas::end_shadow_layer(Vec2 texel) {
    // The camera from before the layer is not restored; world drawing needs a new set_camera call.
    space_ = Space::Screen;
    Drawn& d = record(Shape::ShadowEnd, Color{0.0f, 0.0f, 0.0f, 0.0f});
    // Here the position field holds the blur step, not a place.
    d.at = texel;
}

void RecordingCanvas::begin_shaded(Color gloom) {
    // Recorded before the flag rises, while end_shaded lowers it before recording, so neither
    // marker counts as shaded.
    record(Shape::ShadeBegin, gloom);
    shaded_ = true;
}

void RecordingCanvas::end_shaded() {
    shaded_ = false;
    record(Shape::ShadeEnd, Color{0.0f, 0.0f, 0.0f, 0.0f});
}

// Returns copies in drawing order, which later drawing does not change.
std::vector<Drawn> RecordingCanvas::of(Shape shape) const {
    std::vector<Drawn> out;
    std::ranges::copy_if(drawn_, std::back_inserter(out), [shape](const Drawn& d) { return d.shape == shape; });
    return out;
}

std::size_t RecordingCanvas::count(Shape shape) const {
    return static_cast<std::size_t>(
        std::ranges::count_if(drawn_, [shape](const Drawn& d) { return d.shape == shape; }));
}

std::vector<std::string> RecordingCanvas::texts() const {
    std::vector<std::string> out;
    for (const Drawn& d : drawn_) {
        if (d.shape == Shape::Text) out.push_back(d.text);
    }
    return out;
}

}  // namespace vb
