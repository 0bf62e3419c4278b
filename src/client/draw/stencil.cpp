// Segment lettering: the glyph tables and the pen that lays them out.
#include "client/draw/stencil.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/utf8.hpp"

namespace vb::draw::stencil {
namespace {

// A rectangle of a glyph in cell units: x from x0 to x1, y from y0 to y1.
struct Bar {
    float x0, x1, y0, y1;
};

// The horizontal segments.
constexpr Bar seg_a{0.0f, 4.0f, 0.0f, 1.25f};
constexpr Bar seg_g{0.0f, 4.0f, 2.875f, 4.125f};
constexpr Bar seg_d{0.0f, 4.0f, 5.75f, 7.0f};

// The vertical segments' columns: f and e on the left, b and c on the right.
constexpr float left_x0 = 0.0f, left_x1 = 1.25f;
constexpr float right_x0 = 2.75f, right_x1 = 4.0f;

// Where the vertical segments end: they give way to the lit horizontals by 0.3 units.
constexpr float upper_start_under_a = 1.55f;
constexpr float upper_end_over_g = 2.575f;
constexpr float lower_start_under_g = 4.425f;
constexpr float lower_end_over_d = 5.45f;
constexpr float middle = 3.5f;

// The lit segments of "0" and "2" to "9" ("1" has its own shape).
constexpr std::array<std::string_view, 10> digit_segments = {
    "abcdef", "", "abged", "abgcd", "fgbc", "afgcd", "afgedc", "abc", "abcdefg", "abcdfg",
};

constexpr Bar one_bars[] = {
    {1.775f, 3.025f, 0.0f, 7.0f},   // stem
    {0.175f, 1.475f, 0.0f, 1.25f},  // flag
};
constexpr Bar colon_bars[] = {
    {0.0f, 1.25f, 1.6f, 2.85f},
    {0.0f, 1.25f, 4.2f, 5.45f},
};
constexpr Bar slash_bars[] = {
    {1.6f, 2.5f, 0.0f, 2.6f},
    {0.8f, 1.7f, 2.3f, 4.7f},
    {0.0f, 0.9f, 4.4f, 7.0f},
};

constexpr float digit_width = 4.0f;
constexpr float colon_width = 1.25f;
constexpr float slash_width = 2.5f;
constexpr float gap = 0.9f;

// At most seven rectangles make a glyph.
struct Glyph {
    std::array<Bar, 7> bars{};
    int count = 0;
    float width = digit_width;

    void add(Bar bar) { bars[static_cast<std::size_t>(count++)] = bar; }
    void add(std::span<const Bar> list) {
        for (const Bar& bar : list) add(bar);
    }
};

// One side's vertical segments for the lit set: the upper and lower one, or a single bar
// where both are lit and no middle segment separates them.
void add_side(Glyph& glyph, float x0, float x1, bool upper, bool lower, bool a, bool g, bool d) {
    const float upper_start = a ? upper_start_under_a : 0.0f;
    const float upper_end = g ? upper_end_over_g : middle;
    const float lower_start = g ? lower_start_under_g : middle;
    const float lower_end = d ? lower_end_over_d : 7.0f;
    if (upper && lower && !g) {
        glyph.add({x0, x1, upper_start, lower_end});
        return;
    }
    if (upper) glyph.add({x0, x1, upper_start, upper_end});
    if (lower) glyph.add({x0, x1, lower_start, lower_end});
}

Glyph digit_glyph(std::string_view lit) {
    const auto on = [lit](char segment) { return lit.find(segment) != std::string_view::npos; };
    const bool a = on('a'), g = on('g'), d = on('d');
    Glyph glyph;
    if (a) glyph.add(seg_a);
    if (g) glyph.add(seg_g);
    if (d) glyph.add(seg_d);
    add_side(glyph, left_x0, left_x1, on('f'), on('e'), a, g, d);
    add_side(glyph, right_x0, right_x1, on('b'), on('c'), a, g, d);
    return glyph;
}

Glyph glyph_of(char32_t c) {
    Glyph glyph;
    if (c == U'1') {
        glyph.add(one_bars);
    } else if (c >= U'0' && c <= U'9') {
        glyph = digit_glyph(digit_segments[c - U'0']);
    } else if (c == U':') {
        glyph.add(colon_bars);
        glyph.width = colon_width;
    } else if (c == U'/') {
        glyph.add(slash_bars);
        glyph.width = slash_width;
    }
    return glyph;
}

}  // namespace

void draw(Canvas& canvas, std::string_view text, float x, float y, float size, Color color) {
    const float u = size / 7.0f;
    float pen = x;
    for (std::size_t i = 0; i < text.size();) {
        const Glyph glyph = glyph_of(utf8::next(text, i));
        for (int k = 0; k < glyph.count; ++k) {
            const Bar& bar = glyph.bars[static_cast<std::size_t>(k)];
            canvas.rect(pen + bar.x0 * u, y + bar.y0 * u, (bar.x1 - bar.x0) * u, (bar.y1 - bar.y0) * u, color);
        }
        pen += (glyph.width + gap) * u;
    }
}

float width(std::string_view text, float size) {
    float units = 0.0f;
    int n = 0;
    for (std::size_t i = 0; i < text.size();) {
        units += glyph_of(utf8::next(text, i)).width;
        ++n;
    }
    if (n == 0) return 0.0f;
    return size / 7.0f * (units + gap * static_cast<float>(n - 1));
}

}  // namespace vb::draw::stencil
