// Line of sight and shadows: which pieces hide what from an eye.
#include "core/sight.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/builtin.hpp"
#include "sim_fixtures.hpp"

namespace vb {
namespace {

using fixtures::piece;

// An unrotated 2 m crate centred on (0, 0): corners (-1,-1), (1,-1), (1,1), (-1,1).
const Piece origin_crate = piece(PieceKind::Crate, {0, 0}, {2, 2});

// Which edges cast: 0 north (c0-c1), 1 east (c1-c2), 2 south (c2-c3), 3 west (c3-c0).
std::vector<int> casting_edges(const Piece& p, const std::vector<ShadowQuad>& quads) {
    // The corners are compared for exact equality, so this works only while shadows copies them
    // unchanged from footprint into q[0] and q[1], in footprint order. A quadrilateral with its
    // edge reversed or slightly moved matches nothing and is left out of the result.
    const std::array<Vec2, 4> c = p.footprint();
    std::vector<int> edges;
    for (const ShadowQuad& q : quads) {
        for (int i = 0; i < 4; ++i) {
            if (q[0] == c[i] && q[1] == c[(i + 1) % 4]) edges.push_back(i);
        }
    }
    return edges;
}

double cross_d(Vec2 a, Vec2 b, Vec2 p) {
    // Twice the signed area of the triangle a, b, p: the sign tells on which side of the line from
    // a to b the point lies, and zero means on it. Widening to double before subtracting keeps
    // float rounding from flipping the sign near the line.
    return (double(b.x) - a.x) * (double(p.z) - a.z) - (double(b.z) - a.z) * (double(p.x) - a.x);
}

bool in_triangle(Vec2 a, Vec2 b, Vec2 c, Vec2 p) {
    const double d1 = cross_d(a, b, p), d2 = cross_d(b, c, p), d3 = cross_d(c, a, p);
    const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
    // Only mixed signs put the point outside. Corners may therefore run in either direction, and a
    // point on a border, where a value is zero, counts as inside.
    return !(negative && positive);
}

// Whether a point is darkened when the quadrilaterals are filled as the renderer fills them.
bool covered(const std::vector<ShadowQuad>& quads, Vec2 p) {
    for (const ShadowQuad& q : quads) {
        // Both triangles share the diagonal from q[0] to q[2], and since borders count as inside,
        // no gap opens along it.
        if (in_triangle(q[0], q[1], q[2], p) || in_triangle(q[0], q[2], q[3], p)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// shadows

struct ShadowCase {
    std::string name;
    Vec2 eye;
    // Expected edge numbers in ascending order; the test compares whole vectors, so the order in
    // which the edges cast matters too.
    std::vector<int> edges;
};

TEST(Shadows, OnlyTheEdgesFacingAwayFromTheEyeCast) {
    // z grows towards the south, so an eye at (0, 5) is south of the crate and faces only its
    // south edge. From (5, 5) it faces south and east, leaving 0 and 3. At (1, 4) the eye is on
    // the line x = 1 of the east edge, and an edge seen end-on doesn't cast.
    const std::vector<ShadowCase> cases = {
        {"eye due south: north, east and west edges", {0, 5}, {0, 1, 3}},
        {"eye due north: east, south and west edges", {0, -5}, {1, 2, 3}},
        {"eye south-east: north and west edges", {5, 5}, {0, 3}},
        {"eye north-west: east and south edges", {-4, -3}, {1, 2}},
        {"eye inside: all four edges", {0.2f, -0.3f}, {0, 1, 2, 3}},
        {"eye on the east edge's line, south: north, west", {1, 4}, {0, 3}},
    };
    for (const ShadowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ShadowQuad> quads = shadows(c.eye, std::vector<Piece>{origin_crate});
        // casting_edges drops quadrilaterals that match no edge, so the count is checked
        // separately to catch extra ones.
        EXPECT_EQ(quads.size(), c.edges.size());
        EXPECT_EQ(casting_edges(origin_crate, quads), c.edges);
    }
}

TEST(Shadows, QuadrilateralsRunFromTheEdgeAlongTheRaysFromTheEye) {
    const Vec2 eye{0.5f, 5.0f};
    const std::vector<ShadowQuad> quads = shadows(eye, std::vector<Piece>{origin_crate});
    ASSERT_EQ(quads.size(), 3u);
    for (const ShadowQuad& q : quads) {
        // p2 continues the ray eye -> p1, p3 the ray eye -> p0, each 200 m past the corner.
        for (auto [corner, far] : {std::pair{q[1], q[2]}, std::pair{q[0], q[3]}}) {
            const Vec2 ray = corner - eye;
            const Vec2 extension = far - corner;
            EXPECT_NEAR(length(extension), 200.0f, 1e-3f);
            // The cross product is the product of both lengths and the sine of the angle between
            // them. Scaling the tolerance by those lengths allows the same angle, about 1e-5
            // radians, whatever the distance of the corner.
            EXPECT_NEAR(cross(ray, extension), 0.0f, 1e-5f * length(ray) * 200.0f);
            // Parallel vectors may still point opposite ways; a positive dot product rules out a
            // shadow that runs back towards the eye.
            EXPECT_GT(dot(ray, extension), 0.0f);
        }
    }
}

// An eye exactly on a corner gives the rays through that corner no direction. The edges
// meeting there are edge-on to the eye, but for turned pieces rounding can still make one of
// them cast; its far point must then stay on the corner instead of becoming NaN.
TEST(Shadows, AnEyeExactlyOnACornerKeepsEveryPointFinite) {
    int degenerate = 0;
    for (int degrees = 0; degrees < 360; ++degrees) {
        const Piece p = piece(PieceKind::Crate, {3.7f, -1.3f}, {1.5f, 2.4f}, float(degrees));
        // The eye is taken from footprint itself, so it equals a corner bit for bit and the ==
        // tests below can find the affected quadrilaterals.
        for (const Vec2 eye : p.footprint()) {
            for (const ShadowQuad& q : shadows(eye, std::vector<Piece>{p})) {
                for (const Vec2 point : q) {
                    ASSERT_TRUE(std::isfinite(point.x) && std::isfinite(point.z)) << "rotation " << degrees;
                }
                // q[3] is the far point belonging to q[0], and q[2] the one belonging to q[1].
                // With no direction to follow, each has to coincide with its corner.
                if (q[0] == eye) {
                    EXPECT_EQ(q[3], eye);
                    ++degenerate;
                }
                if (q[1] == eye) {
                    EXPECT_EQ(q[2], eye);
                    ++degenerate;
                }
            }
        }
    }
    // Without this count the test would pass even if no edge at an eye's corner ever cast, leaving
    // the two checks above unused.
    EXPECT_GT(degenerate, 0) << "no rotation produced the case under test";
}

TEST(Shadows, OnlySightBlockingKindsCast) {
    struct KindCase {
        PieceKind kind;
        bool casts;
    };
    const std::vector<KindCase> kinds = {
        {PieceKind::Wall, true}, {PieceKind::Container, true}, {PieceKind::Crate, true}, {PieceKind::Helicopter, true},
        {PieceKind::Rack, true}, {PieceKind::Cabin, false},    {PieceKind::Pad, false},  {PieceKind::Step, false},
    };
    for (const KindCase& k : kinds) {
        SCOPED_TRACE(std::string(to_string(k.kind)));
        const std::vector<Piece> one = {piece(k.kind, {0, 0}, {2, 2})};
        // From due south an unrotated square that casts does so with its north, east and west
        // edges, hence 3.
        EXPECT_EQ(shadows({0, 5}, one).size(), k.casts ? 3u : 0u);
    }
}

TEST(Shadows, FollowsThePieceOrderAndSkipsNonBlockers) {
    const Piece west = piece(PieceKind::Wall, {-5, 0}, {1, 1});
    const Piece east = piece(PieceKind::Container, {5, 0}, {1, 1}, 20.0f);
    const std::vector<Piece> pieces = {piece(PieceKind::Pad, {0, 0}, {30, 30}), east,
                                       piece(PieceKind::Cabin, {0, -5}, {2, 2}), west};
    const std::vector<ShadowQuad> quads = shadows({0, 5}, pieces);
    const std::vector<ShadowQuad> from_east = shadows({0, 5}, std::vector<Piece>{east});
    const std::vector<ShadowQuad> from_west = shadows({0, 5}, std::vector<Piece>{west});
    // The sizes add up only if the pad and the cabin contribute nothing. It is an ASSERT because
    // the loops below index quads by these sizes.
    ASSERT_EQ(quads.size(), from_east.size() + from_west.size());
    for (std::size_t i = 0; i < from_east.size(); ++i) EXPECT_EQ(quads[i], from_east[i]);
    // The west wall comes last in the list, so its quadrilaterals start right after those of the
    // container.
    for (std::size_t i = 0; i < from_west.size(); ++i) EXPECT_EQ(quads[from_east.size() + i], from_west[i]);
}

TEST(Shadows, EmptyListCastsNothing) { EXPECT_TRUE(shadows({1, 2}, std::vector<Piece>{}).empty()); }

TEST(Shadows, BufferFormReplacesEarlierContentAndKeepsItsStorage) {
    const std::vector<Piece> pieces = {origin_crate, piece(PieceKind::Wall, {6, 6}, {1, 3}, 35.0f)};
    std::vector<ShadowQuad> buffer;
    // The crate gives four here and the wall at least two; the next call needs at most three for
    // each, so it fits the storage already there and has no cause to reallocate.
    shadows({0.2f, -0.3f}, pieces, buffer);  // eye inside the crate: the most quadrilaterals
    const std::size_t capacity = buffer.capacity();
    const ShadowQuad* storage = buffer.data();

    shadows({0, 5}, pieces, buffer);
    // Equality with the returning form shows that nothing from the first call is left in the
    // buffer.
    EXPECT_EQ(buffer, shadows({0, 5}, pieces));
    EXPECT_EQ(buffer.data(), storage);
    EXPECT_EQ(buffer.capacity(), capacity);

    shadows({0, 5}, std::vector<Piece>{}, buffer);
    EXPECT_TRUE(buffer.empty());
}

// The darkened ground is exactly what the pieces hide: a point outside every piece is
// covered by some quadrilateral when, and only when, the eye cannot see it. Points within a
// few centimetres of a shadow's border are left out, since there either answer is fair.
TEST(Shadows, CoverExactlyTheGroundHiddenFromTheEye) {
    const std::vector<Piece> pieces = {
        origin_crate,
        piece(PieceKind::Wall, {6, -4}, {0.5f, 6}, 20.0f),
        piece(PieceKind::Container, {-7, 3}, {2.4f, 5}, 200.0f),
        piece(PieceKind::Helicopter, {2, 8}, {2.6f, 2.05f}, 35.0f),
    };
    // The last eye is inside the crate, so all the ground outside it must come out hidden.
    const std::vector<Vec2> eyes = {{0, 5}, {5, 5}, {-3, -6}, {8, 2}, {0.2f, -0.3f}};

    std::mt19937 engine(4242);
    // The samples stay within about 42 m of the centre while shadows run 200 m past the corners,
    // so their far ends don't affect the result. The fixed seed repeats the same points on each
    // run.
    std::uniform_real_distribution<float> coordinate(-30.0f, 30.0f);
    int hidden = 0, seen = 0;
    for (const Vec2 eye : eyes) {
        const std::vector<ShadowQuad> quads = shadows(eye, pieces);
        for (int i = 0; i < 4000; ++i) {
            const Vec2 p{coordinate(engine), coordinate(engine)};
            bool inside = false;
            for (const Piece& piece : pieces) inside = inside || piece.contains(p);
            // The comparison holds only for open ground: the quadrilaterals start at the far edges
            // of a piece and need not cover the piece itself.
            if (inside) continue;

            const bool visible = can_see(eye, p, pieces);
            bool settled = true;
            // Four neighbours 3 cm away must agree with the point. Where one differs, a shadow
            // border is near, and rounding could make the two methods disagree.
            for (const Vec2 nudge : {Vec2{0.03f, 0}, Vec2{-0.03f, 0}, Vec2{0, 0.03f}, Vec2{0, -0.03f}})
                settled = settled && can_see(eye, p + nudge, pieces) == visible;
            if (!settled) continue;

            ASSERT_EQ(covered(quads, p), !visible)
                << "eye (" << eye.x << ", " << eye.z << ") point (" << p.x << ", " << p.z << ")";
            (visible ? seen : hidden)++;
        }
    }
    // Both counts must be large, or the test could pass on points that are nearly all hidden or
    // nearly all visible.
    EXPECT_GT(hidden, 1000);
    EXPECT_GT(seen, 1000);
}

TEST(Shadows, OuterWallsDarkenTheGroundBeyondTheFloor) {
    MapDef map;
    map.size = {24, 44};
    const std::array<Piece, 4> walls = map.shell();
    const std::vector<ShadowQuad> quads = shadows({3, -5}, walls);
    EXPECT_EQ(quads.size(), 4u * 3u);  // each wall: its far side and both ends
    // The floor reaches 12 m and 22 m from its centre, so these points lie outside it. The last is
    // diagonally past a corner, where the shadows of two walls must leave no gap.
    for (const Vec2 beyond : {Vec2{0, -30}, Vec2{0, 30}, Vec2{-20, 0}, Vec2{20, 0}, Vec2{-20, 30}})
        EXPECT_TRUE(covered(quads, beyond)) << beyond.x << ", " << beyond.z;
    for (const Vec2 floor : {Vec2{0, 0}, Vec2{11.5f, 21.5f}, Vec2{-11.5f, -21.5f}})
        EXPECT_FALSE(covered(quads, floor)) << floor.x << ", " << floor.z;
}

TEST(Shadows, HangarHelicopterCastsAroundItsOpenCabin) {
    const auto hangar = builtin::map("hangar");
    ASSERT_TRUE(hangar.has_value()) << hangar.error();
    // This relies on the order of the built-in map: its first six pieces have to be the helicopter
    // group, with the pad at index 0 and the cabin at index 2.
    const std::vector<Piece> centre(hangar->pieces.begin(), hangar->pieces.begin() + 6);
    // Eye west of the helicopter, level with the cabin.
    const std::vector<ShadowQuad> quads = shadows({-6, 0.5f}, centre);
    std::vector<int> casting(6, 0);
    for (const ShadowQuad& q : quads) {
        for (int i = 0; i < 6; ++i) {
            const std::array<Vec2, 4> c = centre[i].footprint();
            // Each quadrilateral starts at one corner of its piece, so counting matches of q[0]
            // counts the casting edges.
            for (const Vec2 corner : c) casting[i] += (q[0] == corner) ? 1 : 0;
        }
    }
    EXPECT_EQ(casting[0], 0) << "the landing pad";
    EXPECT_EQ(casting[2], 0) << "the open cabin";
    // An eye outside a rectangle can face at most two of its four edges, so at least two must
    // cast.
    for (int i : {1, 3, 4, 5}) EXPECT_GE(casting[i], 2) << "helicopter piece " << i;
}

// ---------------------------------------------------------------------------------------
// can_see

struct SightCase {
    std::string name;
    std::vector<Piece> pieces;
    Vec2 from, to;
    bool visible;
};

TEST(CanSee, BlockedByAnySightBlockingPieceOnTheWay) {
    // Pad, step, cabin and helicopter piece all lie across the line from (-8, 0) to (8, 0), so the
    // kind alone decides whether they block it. The far crate blocks sight but stands 20 m off
    // that line.
    const Piece pad = piece(PieceKind::Pad, {0, 0}, {10, 10});
    const Piece step = piece(PieceKind::Step, {0, 0}, {8, 4});
    const Piece cabin = piece(PieceKind::Cabin, {0, 0}, {2.6f, 2.15f}, 35.0f);
    const Piece heli = piece(PieceKind::Helicopter, {0, 0}, {2.6f, 2.05f}, 35.0f);
    const Piece far_crate = piece(PieceKind::Crate, {0, 20}, {2, 2});

    // Touching counts as blocked: the line from (-2, 0) to (0, -2) meets the crate only at its
    // corner (-1, -1). Moved out to -2.02 it passes through (-1.01, -1.01) and is clear. Only the
    // stretch between the two points matters, so ending at x = -1.05, 5 cm before the crate, is
    // visible too.
    const std::vector<SightCase> cases = {
        {"nothing in the way", {}, {-30, -30}, {30, 30}, true},
        {"across a pad", {pad}, {-8, 0}, {8, 0}, true},
        {"across a step", {step}, {-8, 0}, {8, 0}, true},
        {"through an open cabin", {cabin}, {-8, 0}, {8, 0}, true},
        {"across a crate", {origin_crate}, {-8, 0}, {8, 0}, false},
        {"across a helicopter piece", {heli}, {-8, 0}, {8, 0}, false},
        {"grazing a crate's corner", {origin_crate}, {-2, 0}, {0, -2}, false},
        {"along a crate's edge", {origin_crate}, {-5, 1}, {5, 1}, false},
        {"just past a crate's corner", {origin_crate}, {-2.02f, 0}, {0, -2.02f}, true},
        {"stopping short of a crate", {origin_crate}, {-8, 0}, {-1.05f, 0}, true},
        {"from inside a crate", {origin_crate}, {0, 0}, {8, 0}, false},
        {"crate elsewhere", {far_crate, pad}, {-8, 0}, {8, 0}, true},
        {"crate behind a pad in the list", {pad, cabin, origin_crate}, {-8, 0}, {8, 0}, false},
    };
    for (const SightCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(can_see(c.from, c.to, c.pieces), c.visible);
        // Sight must not depend on which end is the eye, even where the line only grazes a corner
        // or runs along an edge.
        EXPECT_EQ(can_see(c.to, c.from, c.pieces), c.visible) << "the other way round";
    }
}

}  // namespace
}  // namespace vb
