// The processor's shadow layer: which pixels a triangle marks, and a blur that reads the
// layer the way linear filtering does, written as texture rows from the bottom up.
#include "platform/shadow_mask.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace vb {
namespace {

using shadow_mask::Layer;

int marked(const Layer& layer) {
    int n = 0;
    for (unsigned y = 0; y < layer.height(); ++y) {
        for (unsigned x = 0; x < layer.width(); ++x) n += layer.covered(x, y);
    }
    return n;
}

// The shade of layer pixel (x, y from the top) in the blurred texture rows.
int shade(const std::vector<std::uint8_t>& rgba, const Layer& layer, unsigned x, unsigned y) {
    return rgba[((layer.height() - 1 - y) * layer.width() + x) * 4 + 3];
}

// A `width` x `height` layer with the rectangle from its top left to (right, bottom) shaded,
// blurred by the game's step.
std::vector<std::uint8_t> blurred_block(unsigned width, unsigned height, float right, float bottom,
                                        Layer* kept = nullptr) {
    Layer layer;
    layer.reset(width, height);
    layer.fill_triangle({0, 0}, {right, 0}, {right, bottom});
    layer.fill_triangle({0, 0}, {right, bottom}, {0, bottom});
    std::vector<std::uint8_t> rgba;
    layer.blur_into({0.8f, 0.8f}, rgba);
    if (kept != nullptr) *kept = layer;
    return rgba;
}

TEST(ShadowMask, TrianglesMarkThePixelsWhoseCentresTheyHold) {
    struct Case {
        std::string name;
        Vec2 a, b, c;
        int pixels;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        // Half of a 4 x 4 square cut along its diagonal: the centres on the diagonal count.
        {"half square", {2, 2}, {6, 2}, {6, 6}, 10},
        {"whole pixel rows", {0, 0}, {8, 0}, {0, 8}, 36},
        // A left edge between centres far from the origin: the first centre right of it.
        {"left edge off the grid", {5.2f, 0}, {8, 0}, {5.2f, 8}, 12},
        // Missing every centre: a sliver between two rows of centres.
        {"between centres", {0, 1.1f}, {8, 1.1f}, {8, 1.4f}, 0},
        {"past the layer", {-100, -100}, {100, -100}, {-100, 300}, 64},
        {"outside it", {20, 20}, {30, 20}, {20, 30}, 0},
        {"not a number", {0, 0}, {8, 0}, {nan, 8}, 0},
        {"infinite", {0, 0}, {inf, 0}, {0, 8}, 0},
        {"huge", {-3e30f, -3e30f}, {3e30f, -3e30f}, {0, 3e30f}, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer layer;
        layer.reset(8, 8);
        layer.fill_triangle(c.a, c.b, c.c);
        EXPECT_EQ(marked(layer), c.pixels);
        EXPECT_EQ(layer.empty(), c.pixels == 0);
    }
}

TEST(ShadowMask, TheKernelIsSevenFilteredTapsSummingToOne) {
    for (const float step : {0.0f, 0.5f, 0.8f, 1.0f, 2.5f, -0.8f, 100.0f, std::nanf("")}) {
        SCOPED_TRACE(step);
        const shadow_mask::Kernel k = shadow_mask::kernel(step);
        EXPECT_NEAR(std::accumulate(k.weights.begin(), k.weights.end(), 0.0f), 1.0f, 1e-5f);
        for (const float w : k.weights) EXPECT_GE(w, 0.0f);
    }
    // A step of a whole pixel reads seven whole pixels, each a seventh.
    const shadow_mask::Kernel whole = shadow_mask::kernel(1.0f);
    EXPECT_EQ(whole.first, -3);
    ASSERT_EQ(whole.weights.size(), 7u);
    for (const float w : whole.weights) EXPECT_NEAR(w, 1.0f / 7.0f, 1e-6f);
    // 0.8 pixels: the taps at +-2.4 fall between pixels 2 and 3, 60% towards the nearer one.
    const shadow_mask::Kernel part = shadow_mask::kernel(0.8f);
    EXPECT_EQ(part.first, -3);
    ASSERT_EQ(part.weights.size(), 7u);
    EXPECT_NEAR(part.weights[0], 0.4f / 7.0f, 1e-6f);
    EXPECT_NEAR(part.weights[6], 0.4f / 7.0f, 1e-6f);
    // Beyond the longest step the reach stops growing.
    EXPECT_EQ(shadow_mask::kernel(1000.0f).weights.size(), shadow_mask::kernel(16.0f).weights.size());
}

TEST(ShadowMask, TheBlurSoftensEdgesAndKeepsUniformAreas) {
    Layer layer;
    const std::vector<std::uint8_t> rgba = blurred_block(40, 10, 20, 10, &layer);  // the left half
    ASSERT_EQ(rgba.size(), 40u * 10u * 4u);
    for (unsigned y = 0; y < 10; ++y) {
        // Far from the edge: all or nothing, the clamped border included.
        EXPECT_EQ(shade(rgba, layer, 0, y), 255);
        EXPECT_EQ(shade(rgba, layer, 12, y), 255);
        EXPECT_EQ(shade(rgba, layer, 39, y), 0);
        EXPECT_EQ(shade(rgba, layer, 27, y), 0);
        // Across the edge the shade falls step by step, through a half at the edge.
        for (unsigned x = 16; x < 24; ++x) EXPECT_GE(shade(rgba, layer, x, y), shade(rgba, layer, x + 1, y));
        EXPECT_NEAR(shade(rgba, layer, 19, y) + shade(rgba, layer, 20, y), 255, 1);
        EXPECT_GT(shade(rgba, layer, 20, y), 0);
        EXPECT_LT(shade(rgba, layer, 19, y), 255);
    }
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        EXPECT_EQ(rgba[i], 255);
        EXPECT_EQ(rgba[i + 1], 255);
        EXPECT_EQ(rgba[i + 2], 255);
    }
}

// The 49 linearly filtered taps read straight from the layer, in floating point (what the
// graphics card's two passes compute), against the two whole-number passes: a layer of an
// odd size with edges at every slant, and steps below, near and above a pixel.
TEST(ShadowMask, TheBlurIsTheMeanOfItsFilteredTaps) {
    Layer layer;
    layer.reset(53, 37);
    layer.fill_triangle({3.5f, 2.0f}, {40.2f, 9.7f}, {11.0f, 30.3f});
    layer.fill_triangle({30.0f, 20.0f}, {60.0f, 20.0f}, {52.5f, 45.0f});
    layer.fill_triangle({0.0f, 33.0f}, {6.0f, 33.0f}, {0.0f, 37.0f});
    const auto cover = [&](long x, long y) {
        x = std::clamp(x, 0L, static_cast<long>(layer.width()) - 1);
        y = std::clamp(y, 0L, static_cast<long>(layer.height()) - 1);
        return layer.covered(static_cast<unsigned>(x), static_cast<unsigned>(y)) ? 1.0 : 0.0;
    };
    // Linear filtering at a place in pixels (pixel centres at + 0.5).
    const auto filtered = [&](double px, double py) {
        const double fx = px - 0.5, fy = py - 0.5;
        const long x0 = static_cast<long>(std::floor(fx)), y0 = static_cast<long>(std::floor(fy));
        const double ax = fx - static_cast<double>(x0), ay = fy - static_cast<double>(y0);
        return (1 - ay) * ((1 - ax) * cover(x0, y0) + ax * cover(x0 + 1, y0)) +
               ay * ((1 - ax) * cover(x0, y0 + 1) + ax * cover(x0 + 1, y0 + 1));
    };
    for (const float step : {0.8f, 0.3f, 2.5f}) {
        SCOPED_TRACE(step);
        std::vector<std::uint8_t> shades;
        layer.blur_into({step, step}, shades);
        ASSERT_EQ(shades.size(), 53u * 37u * 4u);
        int worst = 0;
        for (unsigned y = 0; y < layer.height(); ++y) {
            for (unsigned x = 0; x < layer.width(); ++x) {
                double sum = 0.0;
                for (int i = -3; i <= 3; ++i) {
                    for (int j = -3; j <= 3; ++j)
                        sum += filtered(x + 0.5 + i * double{step}, y + 0.5 + j * double{step});
                }
                const int expected = static_cast<int>(std::lround(sum / 49.0 * 255.0));
                worst = std::max(worst, std::abs(shade(shades, layer, x, y) - expected));
            }
        }
        EXPECT_LE(worst, 2);
    }
}

TEST(ShadowMask, TilesTellWhereTheShadeIsTheSameThroughout) {
    // 48 x 16 pixels, shaded where x < 21; the blur reaches three pixels, so the shade is
    // full up to x 17 and none from x 24.
    const std::vector<std::uint8_t> rgba = blurred_block(48, 16, 21, 16);
    const shadow_mask::Tiles tiles = shadow_mask::tiles(rgba, 48, 16, 8);
    ASSERT_EQ(tiles.columns, 6);
    ASSERT_EQ(tiles.rows, 2);
    using shadow_mask::Shade;
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        // Each tile reads its own eight pixels and one more on each side: the tile from x 24
        // reads x 23, still touched by the blur.
        EXPECT_EQ(tiles.at(0, row), Shade::Full);
        EXPECT_EQ(tiles.at(1, row), Shade::Full);
        EXPECT_EQ(tiles.at(2, row), Shade::Part);
        EXPECT_EQ(tiles.at(3, row), Shade::Part);
        EXPECT_EQ(tiles.at(4, row), Shade::None);
        EXPECT_EQ(tiles.at(5, row), Shade::None);
    }
    // The same down the layer: shaded where y < 21, the texture's rows from the bottom and
    // the tiles' rows from the top.
    const shadow_mask::Tiles down = shadow_mask::tiles(blurred_block(16, 48, 16, 21), 16, 48, 8);
    ASSERT_EQ(down.columns, 2);
    ASSERT_EQ(down.rows, 6);
    for (int column = 0; column < 2; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(down.at(column, 0), Shade::Full);
        EXPECT_EQ(down.at(column, 1), Shade::Full);
        EXPECT_EQ(down.at(column, 2), Shade::Part);
        EXPECT_EQ(down.at(column, 3), Shade::Part);
        EXPECT_EQ(down.at(column, 4), Shade::None);
        EXPECT_EQ(down.at(column, 5), Shade::None);
    }
    // A size the pixels do not have gives no tiles.
    EXPECT_TRUE(shadow_mask::tiles(rgba, 64, 16, 8).shades.empty());
    EXPECT_TRUE(shadow_mask::tiles(rgba, 48, 16, 0).shades.empty());
}

TEST(ShadowMask, TextureRowsRunFromTheBottom) {
    const std::vector<std::uint8_t> rgba = blurred_block(6, 20, 6, 5);  // the top rows
    // The first texture row is the layer's bottom row: clear; the last is its top: shaded.
    EXPECT_EQ(rgba[3], 0);
    EXPECT_EQ(rgba[rgba.size() - 1], 255);
}

}  // namespace
}  // namespace vb
