// The shadow's tile classification against brute force: a tile called Full must have every
// point within reach inside the shapes, a tile called Clear none; and the classification
// must actually spare work where the picture is simple.
#include "platform/shadow_tiles.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace vb {
namespace {

using shadow_tiles::Tile;

constexpr Vec2 window{640.0f, 400.0f};
constexpr Vec2 reach{13.6f, 13.6f};
constexpr float tile = 16.0f;

// Triangles as a canvas draws a quadrilateral: (p0, p1, p2), (p0, p2, p3).
void add_quad(std::vector<Vec2>& points, const std::array<Vec2, 4>& q) {
    points.insert(points.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
}

bool in_triangle(Vec2 p, Vec2 a, Vec2 b, Vec2 c) {
    const float d1 = cross(b - a, p - a), d2 = cross(c - b, p - b), d3 = cross(a - c, p - c);
    const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(negative && positive);
}

bool in_union(Vec2 p, const std::vector<Vec2>& points) {
    for (std::size_t i = 0; i + 2 < points.size(); i += 3) {
        if (in_triangle(p, points[i], points[i + 1], points[i + 2])) return true;
    }
    return false;
}

// Every Full or Clear tile checked on a 2-pixel grid over the tile and its reach.
void expect_sound(const shadow_tiles::Grid& grid, const std::vector<Vec2>& points) {
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.cols; ++c) {
            const Tile kind = grid.at(c, r);
            if (kind == Tile::Edge) continue;
            const float x0 = static_cast<float>(c) * tile - reach.x;
            const float z0 = static_cast<float>(r) * tile - reach.z;
            for (float z = z0; z <= z0 + tile + 2 * reach.z; z += 2.0f) {
                for (float x = x0; x <= x0 + tile + 2 * reach.x; x += 2.0f) {
                    ASSERT_EQ(in_union({x, z}, points), kind == Tile::Full)
                        << "tile " << c << "," << r << " at " << x << "," << z;
                }
            }
        }
    }
}

int count(const shadow_tiles::Grid& grid, Tile kind) {
    return static_cast<int>(std::count(grid.tiles.begin(), grid.tiles.end(), kind));
}

TEST(ShadowTiles, TilesAwayFromEdgesAreDecidedAndRight) {
    struct Case {
        const char* name;
        std::vector<std::array<Vec2, 4>> quads;
    };
    const std::vector<Case> cases{
        {"nothing", {}},
        {"one wedge out past the window", {{Vec2{300, 180}, {2000, -900}, {2000, 1300}, {300, 220}}}},
        {"a quad buried inside another",
         {{Vec2{100, 50}, {600, 50}, {600, 380}, {100, 380}}, {Vec2{200, 120}, {400, 120}, {400, 300}, {200, 300}}}},
        {"two quads sharing an edge from opposite sides",
         {{Vec2{50, 50}, {300, 50}, {300, 350}, {50, 350}}, {Vec2{300, 50}, {550, 50}, {550, 350}, {300, 350}}}},
        {"two quads overlapping",
         {{Vec2{50, 50}, {350, 60}, {340, 350}, {60, 340}}, {Vec2{250, 40}, {600, 90}, {580, 390}, {240, 300}}}},
        {"a sliver", {{Vec2{320, 200}, {321, 200}, {900, -400}, {890, -400}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vec2> points;
        for (const auto& q : c.quads) add_quad(points, q);
        const auto grid = shadow_tiles::classify(points, window, reach, tile);
        ASSERT_EQ(grid.cols, 40);
        ASSERT_EQ(grid.rows, 25);
        expect_sound(grid, points);
    }
}

TEST(ShadowTiles, OnlyTheUnionsEdgesNeedTheBlur) {
    // Two quads side by side make one rectangle: their shared edge needs no blur, nor does
    // the inside of the rectangle, nor the quad buried in it.
    std::vector<Vec2> points;
    add_quad(points, {Vec2{48, 48}, {304, 48}, {304, 352}, {48, 352}});
    add_quad(points, {Vec2{304, 48}, {560, 48}, {560, 352}, {304, 352}});
    add_quad(points, {Vec2{200, 150}, {400, 150}, {400, 250}, {200, 250}});
    const auto grid = shadow_tiles::classify(points, window, reach, tile);
    expect_sound(grid, points);
    EXPECT_EQ(grid.at(19, 12), Tile::Full);  // on the shared edge, and on the buried quad
    EXPECT_EQ(grid.at(12, 12), Tile::Full);  // on the buried quad's edge
    EXPECT_EQ(grid.at(38, 12), Tile::Clear);
    EXPECT_EQ(grid.at(3, 12), Tile::Edge);  // the rectangle's left edge at x = 48
    // Along the shared edge, away from the buried quad's top and bottom edges.
    for (const int row : {5, 6, 12, 18, 19}) {
        EXPECT_EQ(grid.at(18, row), Tile::Full) << row;
        EXPECT_EQ(grid.at(19, row), Tile::Full) << row;
    }
    // The blur runs on the band along the rectangle's outline, plus the few tiles where the
    // buried quad's edges cross the shared edge (inside neither half on its own).
    std::vector<Vec2> one;
    add_quad(one, {Vec2{48, 48}, {560, 48}, {560, 352}, {48, 352}});
    const auto plain = shadow_tiles::classify(one, window, reach, tile);
    EXPECT_LE(count(grid, Tile::Edge), count(plain, Tile::Edge) + 16);
    EXPECT_LT(count(grid, Tile::Edge), count(grid, Tile::Full));
}

TEST(ShadowTiles, RandomShadowsAreClassifiedSoundly) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> x(-200.0f, 840.0f), z(-200.0f, 600.0f);
    for (int round = 0; round < 20; ++round) {
        std::vector<Vec2> points;
        const int shapes = 1 + round % 6;
        for (int i = 0; i < shapes; ++i) {
            // Convex quads cast from an eye in the window, like sight's shadows, or bare
            // triangles.
            const Vec2 eye{320.0f, 200.0f};
            const Vec2 a{x(random), z(random)}, b{x(random), z(random)};
            if (i % 3 == 2) {
                points.insert(points.end(), {a, b, Vec2{x(random), z(random)}});
                continue;
            }
            add_quad(points, {a, b, b + (b - eye) * 5.0f, a + (a - eye) * 5.0f});
        }
        const auto grid = shadow_tiles::classify(points, window, reach, tile);
        SCOPED_TRACE(round);
        expect_sound(grid, points);
    }
}

TEST(ShadowTiles, AShapeWithNoNumberBlursEverything) {
    std::vector<Vec2> points;
    add_quad(points, {Vec2{10, 10}, {std::numeric_limits<float>::quiet_NaN(), 10}, {50, 50}, {10, 50}});
    const auto grid = shadow_tiles::classify(points, window, reach, tile);
    EXPECT_EQ(count(grid, Tile::Edge), grid.cols * grid.rows);
}

}  // namespace
}  // namespace vb
