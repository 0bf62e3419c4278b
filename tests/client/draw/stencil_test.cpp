// Segment lettering: the rectangles of every glyph, the pen's advance and the measured
// width, read back from a recording canvas.
#include "client/draw/stencil.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/recording_canvas.hpp"

namespace vb::draw {
namespace {

constexpr Color gold{0.98f, 0.78f, 0.18f, 1.0f};

// A rectangle as (left, top, width, height).
struct R {
    float x, y, w, h;
};

// The rectangles `draw` fills for `text` at (x, y).
std::vector<R> rects_of(std::string_view text, float x = 0.0f, float y = 0.0f, float size = 7.0f) {
    RecordingCanvas canvas;
    stencil::draw(canvas, text, x, y, size, gold);
    std::vector<R> out;
    for (const Drawn& d : canvas.drawn()) {
        EXPECT_EQ(d.shape, Shape::Rect);
        EXPECT_EQ(d.color, gold);
        out.push_back({d.at.x, d.at.z, d.extent.x, d.extent.z});
    }
    return out;
}

void expect_rects(const std::vector<R>& actual, const std::vector<R>& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-4f) << what << " rect " << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-4f) << what << " rect " << i;
        EXPECT_NEAR(actual[i].w, expected[i].w, 1e-4f) << what << " rect " << i;
        EXPECT_NEAR(actual[i].h, expected[i].h, 1e-4f) << what << " rect " << i;
    }
}

// At size 7 one unit is one pixel, so these are the glyph tables in cell units, in the
// drawing order a, g, d, left side, right side.
TEST(Stencil, GlyphsAreTheirRectanglesInDrawingOrder) {
    struct Case {
        std::string text;
        std::vector<R> rects;
    };
    const Case cases[] = {
        // Without g each side is one bar from under a to over d.
        {"0", {{0, 0, 4, 1.25f}, {0, 5.75f, 4, 1.25f}, {0, 1.55f, 1.25f, 3.9f}, {2.75f, 1.55f, 1.25f, 3.9f}}},
        {"1", {{1.775f, 0, 1.25f, 7}, {0.175f, 0, 1.3f, 1.25f}}},
        {"2",
         {{0, 0, 4, 1.25f},
          {0, 2.875f, 4, 1.25f},
          {0, 5.75f, 4, 1.25f},
          {0, 4.425f, 1.25f, 1.025f},
          {2.75f, 1.55f, 1.25f, 1.025f}}},
        // Without a the upper verticals reach the top; without d the lower reach the bottom.
        {"4",
         {{0, 2.875f, 4, 1.25f}, {0, 0, 1.25f, 2.575f}, {2.75f, 0, 1.25f, 2.575f}, {2.75f, 4.425f, 1.25f, 2.575f}}},
        {"7", {{0, 0, 4, 1.25f}, {2.75f, 1.55f, 1.25f, 5.45f}}},
        {"8",
         {{0, 0, 4, 1.25f},
          {0, 2.875f, 4, 1.25f},
          {0, 5.75f, 4, 1.25f},
          {0, 1.55f, 1.25f, 1.025f},
          {0, 4.425f, 1.25f, 1.025f},
          {2.75f, 1.55f, 1.25f, 1.025f},
          {2.75f, 4.425f, 1.25f, 1.025f}}},
        {":", {{0, 1.6f, 1.25f, 1.25f}, {0, 4.2f, 1.25f, 1.25f}}},
        {"/", {{1.6f, 0, 0.9f, 2.6f}, {0.8f, 2.3f, 0.9f, 2.4f}, {0, 4.4f, 0.9f, 2.6f}}},
        {"x", {}},
        {" ", {}},
        {"", {}},
    };
    for (const Case& c : cases) expect_rects(rects_of(c.text), c.rects, "\"" + c.text + "\"");
}

TEST(Stencil, EveryDigitLightsItsSegments) {
    // "0" and "7" merge each fully lit side into one bar; "1" is its own two rectangles.
    const std::size_t counts[10] = {4, 2, 5, 5, 4, 5, 6, 2, 7, 6};
    for (int digit = 0; digit <= 9; ++digit) {
        EXPECT_EQ(rects_of(std::string(1, static_cast<char>('0' + digit))).size(), counts[digit]) << digit;
    }
}

// How far apart two rectangles are: the larger of the horizontal and vertical gaps
// (negative when they overlap).
float separation(const R& a, const R& b) {
    const float gap_x = std::max(b.x - (a.x + a.w), a.x - (b.x + b.w));
    const float gap_y = std::max(b.y - (a.y + a.h), a.y - (b.y + b.h));
    return std::max(gap_x, gap_y);
}

TEST(Stencil, DigitRectanglesNeverOverlapAndKeepTheirGap) {
    for (char digit = '0'; digit <= '9'; ++digit) {
        const std::vector<R> rects = rects_of(std::string(1, digit), 3.0f, 5.0f, 28.0f);
        float closest = 1e9f;
        for (std::size_t i = 0; i < rects.size(); ++i) {
            for (std::size_t j = i + 1; j < rects.size(); ++j) {
                closest = std::min(closest, separation(rects[i], rects[j]));
            }
        }
        // At size 28 a unit is 4 pixels: 0.3 units apart is 1.2 pixels.
        EXPECT_NEAR(closest, 1.2f, 1e-4f) << digit;
    }
}

TEST(Stencil, ScalesWithSizeFromTheGivenCorner) {
    // "7" at size 14 (2 pixels a unit) with its cell at (100, 50).
    expect_rects(rects_of("7", 100.0f, 50.0f, 14.0f), {{100, 50, 8, 2.5f}, {105.5f, 53.1f, 2.5f, 10.9f}}, "7 at 14");
}

TEST(Stencil, PenAdvancesByEachGlyphAndMeasuresToTheLastCell) {
    struct Case {
        std::string text;
        float last_cell;  // units from the start to the last cell's left edge
    };
    const Case cases[] = {
        {"8", 0.0f},
        {"88", 4.9f},
        {"8:8", 4.9f + 2.15f},
        {"8/8", 4.9f + 3.4f},
        {"818", 9.8f},  // "1" advances a full digit cell
        {"8 8", 9.8f},  // a space is an empty digit cell
        {"8-8", 9.8f},
        {"8\xC3\xA9"
         "8",
         9.8f},  // a two-byte character is one cell
        {"8\xE2\x82\xAC"
         "8",
         9.8f},  // and so is a three-byte one
    };
    const float x = 10.0f, size = 21.0f, u = size / 7.0f;
    for (const Case& c : cases) {
        const std::vector<R> rects = rects_of(c.text, x, 20.0f, size);
        ASSERT_FALSE(rects.empty()) << c.text;
        // The last "8" starts with its a segment at the cell's left edge.
        const R& last_a = rects[rects.size() - 7];
        EXPECT_NEAR(last_a.x, x + c.last_cell * u, 1e-3f) << c.text;
        // The measured width ends at the last cell's right edge.
        EXPECT_NEAR(stencil::width(c.text, size), (c.last_cell + 4.0f) * u, 1e-3f) << c.text;
        EXPECT_NEAR(x + stencil::width(c.text, size), last_a.x + last_a.w, 1e-3f) << c.text;
    }
}

TEST(Stencil, MeasuresGlyphWidthsAndGaps) {
    struct Case {
        std::string text;
        float size;
        float width;
    };
    const Case cases[] = {
        {"", 28.0f, 0.0f},
        {"12:05", 28.0f, 83.4f},  // 4 × (4 + 4 + 1.25 + 4 + 4 + 4 × 0.9)
        {"0:30", 28.0f, 4.0f * (4 + 1.25f + 4 + 4 + 3 * 0.9f)},
        {"1", 7.0f, 4.0f},
        {":", 7.0f, 1.25f},
        {"/", 7.0f, 2.5f},
        {"/30", 20.0f, 20.0f / 7.0f * (2.5f + 4 + 4 + 2 * 0.9f)},
        {"100", 26.0f, 26.0f / 7.0f * 13.8f},
        {"a", 7.0f, 4.0f},
        {"\xC3\xA9", 7.0f, 4.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(stencil::width(c.text, c.size), c.width, 1e-3f) << c.text;
    }
}

}  // namespace
}  // namespace vb::draw
