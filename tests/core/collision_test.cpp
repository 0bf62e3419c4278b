// Collision queries: segment entry into pieces and circles, and pushing bodies out of pieces.
#include "core/collision.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sim_fixtures.hpp"

namespace vb {
namespace {

using fixtures::bits;
using fixtures::piece;

Piece crate(Vec2 at, Vec2 size, float rotation_deg = 0.0f) { return piece(PieceKind::Crate, at, size, rotation_deg); }

// ---------------------------------------------------------------------------------------
// Plain versions of the three queries, step by step and without any shortcut: no
// bounding-circle test and no skipping of the trigonometry for unrotated pieces. The
// library must agree with them bit for bit.

struct RefFrame {
    float c, s;
};

RefFrame ref_frame(const Piece& p) {
    const float theta = p.rotation_deg * 0.017453292f;
    return {std::cos(theta), std::sin(theta)};
}

// Subtracts the piece's centre, then rotates, so the rectangle becomes an axis-aligned box around
// the origin. For a quarter turn (c = 0, s = 1) an offset of (0, 1) becomes (-1, 0): the piece's
// own length then lies along the map's z axis.
Vec2 ref_to_piece(const Piece& p, RefFrame f, Vec2 point) {
    const float dx = point.x - p.at.x;
    const float dz = point.z - p.at.z;
    return {dx * f.c - dz * f.s, dx * f.s + dz * f.c};
}

// Clips the segment against the two pairs of parallel sides in the piece's own frame. t is the
// fraction of the way from start to end, and t0..t1 is the part still inside the sides looked at
// so far. Because t0 starts at 0, a segment that begins inside reports 0 rather than a negative
// entry.
SegmentHit ref_segment_entry(const Piece& p, Vec2 from, Vec2 to) {
    const RefFrame f = ref_frame(p);
    const Vec2 o = ref_to_piece(p, f, from);
    const Vec2 e = ref_to_piece(p, f, to);
    const float od[2] = {o.x, o.z};
    const float dd[2] = {e.x - o.x, e.z - o.z};
    const float half[2] = {p.size.x / 2.0f, p.size.z / 2.0f};
    float t0 = 0.0f;
    float t1 = 1.0f;
    for (int axis = 0; axis < 2; ++axis) {
        // Guards the division below. A segment that hardly moves along this axis lies between the
        // two sides for its whole length or misses. The comparison is strict, so running exactly
        // along a side still counts. With zero length both axes end up here, which leaves a
        // point-in-rectangle test.
        if (std::abs(dd[axis]) < 1e-9f) {
            if (std::abs(od[axis]) > half[axis]) return {false, 0.0f};
            continue;
        }
        const float ta = (-half[axis] - od[axis]) / dd[axis];
        const float tb = (half[axis] - od[axis]) / dd[axis];
        // Ordering ta and tb makes the direction of travel irrelevant. From (-3, 0) to (3, 0)
        // against a half width of 1, ta is 2/6 and tb 4/6, so t0 becomes 1/3 and t1 becomes 2/3.
        t0 = std::max(t0, std::min(ta, tb));
        t1 = std::min(t1, std::max(ta, tb));
        // Equality is still a hit, so touching a corner counts. From (-2, 0) to (0, -2) against a
        // 2 by 2 square, x leaves 0.5 to 1 and z cuts that down to the single value 0.5.
        if (t0 > t1) return {false, 0.0f};
    }
    return {true, t0};
}

struct RefResolve {
    Vec2 position;
    // Passes in which at least one piece pushed the body: 0 means the start was already clear, 4
    // means the loop ran to its bound.
    int passes_that_moved = 0;
};

// Pushes are applied at once to the running position, so a piece sees the result of the pieces
// before it. The order of the list therefore affects the answer, and the library has to visit the
// pieces in the same order to match.
RefResolve ref_resolve(Vec2 position, float radius, const std::vector<Piece>& pieces) {
    Vec2 p = position;
    int moved_passes = 0;
    for (int pass = 0; pass < 4; ++pass) {
        bool moved = false;
        for (const Piece& piece : pieces) {
            if (piece.kind == PieceKind::Pad || piece.kind == PieceKind::Step) continue;
            const RefFrame f = ref_frame(piece);
            const Vec2 uv = ref_to_piece(piece, f, p);
            const float hw = piece.size.x / 2.0f;
            const float hh = piece.size.z / 2.0f;
            // Clamping gives the rectangle's point nearest to the body's centre, and (nu, nv)
            // leads from there to the centre. For a centre inside the rectangle the clamp changes
            // nothing and the vector is zero.
            const float qu = std::clamp(uv.x, -hw, hw);
            const float qv = std::clamp(uv.z, -hh, hh);
            const float nu = uv.x - qu;
            const float nv = uv.z - qv;
            const float dist = std::sqrt(nu * nu + nv * nv);
            if (dist >= radius) continue;
            float a, b;
            // Outside, the vector is stretched to the radius: with the centre 0.1 from the face
            // and a radius of 0.3, the push is 0.2. At or below 1e-6 there is no usable direction,
            // and dividing by zero would be possible, so the inside rule takes over.
            if (dist > 1e-6f) {
                a = nu / dist * (radius - dist);
                b = nv / dist * (radius - dist);
            } else {
                // Distances from the centre to the nearer side on each axis; the push covers the
                // smaller one plus the radius. At (0.8, 0.1) in a 2 by 2 square du is 0.2 and dv
                // 0.9, so the body leaves along u and ends at 1.3.
                const float du = hw - std::abs(uv.x);
                const float dv = hh - std::abs(uv.z);
                // Strict, so a tie goes to v. That decides where a body at the exact centre of a
                // square ends up.
                if (dv > du) {
                    // signbit tells -0 from +0, which a comparison with zero cannot, so the two
                    // zeros leave through opposite sides.
                    a = (std::signbit(uv.x) ? -1.0f : 1.0f) * (du + radius);
                    b = 0.0f;
                } else {
                    a = 0.0f;
                    b = (std::signbit(uv.z) ? -1.0f : 1.0f) * (dv + radius);
                }
            }
            // Turns the push back to map axes with the inverse of the rotation in ref_to_piece.
            p.x = p.x + (a * f.c + b * f.s);
            p.z = p.z + (-a * f.s + b * f.c);
            moved = true;
        }
        if (!moved) break;
        ++moved_passes;
    }
    return {p, moved_passes};
}

// Distance from a map point to a piece's rectangle (0 inside), in double precision.
double distance_to(const Piece& p, Vec2 point) {
    const double theta = double(p.rotation_deg) * 0.017453292;
    const double dx = double(point.x) - p.at.x;
    const double dz = double(point.z) - p.at.z;
    const double u = dx * std::cos(theta) - dz * std::sin(theta);
    const double v = dx * std::sin(theta) + dz * std::cos(theta);
    const double ou = std::max(0.0, std::abs(u) - p.size.x / 2.0);
    const double ov = std::max(0.0, std::abs(v) - p.size.z / 2.0);
    return std::hypot(ou, ov);
}

// ---------------------------------------------------------------------------------------
// segment_entry

struct EntryCase {
    std::string name;
    Piece piece;
    Vec2 from, to;
    bool hit;
    float t;  // checked when hit
};

TEST(SegmentEntry, ReportsWhereTheSegmentFirstTouchesThePiece) {
    const Piece square = crate({0.0f, 0.0f}, {2.0f, 2.0f});
    const Piece tilted = crate({0.0f, 0.0f}, {2.0f, 2.0f}, 45.0f);
    // Turned a quarter: its 4 m length runs north-south, its 1 m width east-west.
    const Piece upright = piece(PieceKind::Wall, {5.0f, 5.0f}, {4.0f, 1.0f}, 90.0f);
    const float third = 1.0f / 3.0f;
    // The tilted square points a corner at the segment, sqrt(2) from its centre. The start is 3 m
    // from that centre and the segment 6 m long, so the entry is at (3 - 1.414) / 6, about 0.264.
    const float tilted_entry = (3.0f - std::sqrt(2.0f)) / 6.0f;

    const std::vector<EntryCase> cases = {
        {"straight through from the west", square, {-3, 0}, {3, 0}, true, third},
        {"straight through from the east", square, {3, 0}, {-3, 0}, true, third},
        {"starting inside enters at once", square, {0.5f, 0}, {5, 0}, true, 0.0f},
        {"ending exactly on the west edge", square, {-3, 0}, {-1, 0}, true, 1.0f},
        {"stopping short of the edge", square, {-3, 0}, {-1.01f, 0}, false, 0},
        {"pointing away from the piece", square, {3, 0}, {6, 0}, false, 0},
        {"zero length outside", square, {2, 2}, {2, 2}, false, 0},
        {"zero length inside", square, {0.2f, 0.3f}, {0.2f, 0.3f}, true, 0.0f},
        {"zero length on a corner", square, {1, 1}, {1, 1}, true, 0.0f},
        {"parallel and beside the piece", square, {-3, 2}, {3, 2}, false, 0},
        {"parallel along the south edge", square, {-3, 1}, {3, 1}, true, third},
        {"grazing the north-west corner", square, {-2, 0}, {0, -2}, true, 0.5f},
        {"passing just outside that corner", square, {-2.01f, 0}, {0, -2.01f}, false, 0},
        {"into a piece turned 45 degrees", tilted, {-3, 0}, {3, 0}, true, tilted_entry},
        {"past the flat side of that piece", tilted, {-3, 1.45f}, {3, 1.45f}, false, 0},
        {"along a quarter-turned piece", upright, {5, 0}, {5, 10}, true, 0.3f},
        {"across a quarter-turned piece", upright, {4, 5}, {6, 5}, true, 0.25f},
        {"beside a quarter-turned piece", upright, {5.6f, 0}, {5.6f, 10}, false, 0},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SegmentHit got = segment_entry(c.piece, c.from, c.to);
        EXPECT_EQ(got.hit, c.hit);
        if (c.hit && got.hit) {
            EXPECT_NEAR(got.t, c.t, 1e-6f);
        }
    }
}

// These inputs work out exactly in float, for instance (-1 + 3) / 2 = 1, so no tolerance is
// needed. An entry at precisely t = 1 must not be rounded past the end and turn into a miss.
TEST(SegmentEntry, ExactBoundaryResultsAreExact) {
    const Piece square = crate({0.0f, 0.0f}, {2.0f, 2.0f});
    EXPECT_EQ(bits(segment_entry(square, {-3, 0}, {-1, 0}).t), bits(1.0f));
    EXPECT_EQ(segment_entry(square, {0.5f, 0.5f}, {9, 9}).t, 0.0f);
    EXPECT_EQ(bits(segment_entry(square, {-2, 0}, {0, -2}).t), bits(0.5f));
}

// segment_entry does not filter by kind: pads and steps, which do not push bodies, are reported
// like walls. Callers that want certain kinds have to pick them before asking.
TEST(SegmentEntry, LooksAtEveryKindGiven) {
    for (PieceKind kind : {PieceKind::Wall, PieceKind::Container, PieceKind::Crate, PieceKind::Helicopter,
                           PieceKind::Cabin, PieceKind::Rack, PieceKind::Pad, PieceKind::Step}) {
        SCOPED_TRACE(std::string(to_string(kind)));
        EXPECT_TRUE(segment_entry(piece(kind, {0, 0}, {1, 1}), {-2, 0}, {2, 0}).hit);
    }
}

// ---------------------------------------------------------------------------------------
// segment_circle_entry

struct CircleCase {
    std::string name;
    Vec2 from, to, centre;
    float radius;
    bool hit;
    // Checked for hits, and for misses when it is not 0: a miss may still carry the t at which the
    // extended line would enter the circle.
    float t;
};

// For the chord at z = 0.18, half its length is sqrt(0.09 - 0.0324) = 0.24, so the entry is at
// 0.76 / 2 = 0.38. In the row that stops short, 0.7 m to the rim over a segment of 0.2 m gives
// 3.5.
TEST(SegmentCircleEntry, ReportsWhereTheSegmentFirstTouchesTheCircle) {
    const std::vector<CircleCase> cases = {
        {"1 m away, straight at a body over 2 m", {-1, 0}, {1, 0}, {0, 0}, 0.3f, true, 0.35f},
        {"the same from the other side", {1, 0}, {-1, 0}, {0, 0}, 0.3f, true, 0.35f},
        {"off-centre chord", {-1, 0.18f}, {1, 0.18f}, {0, 0}, 0.3f, true, 0.38f},
        {"around a moved centre", {4, 5}, {4, 9}, {4, 7}, 1.0f, true, 0.25f},
        {"starting inside", {0.1f, 0}, {5, 5}, {0, 0}, 0.3f, true, 0.0f},
        {"starting exactly on the circle", {0.3f, 0}, {5, 0}, {0, 0}, 0.3f, true, 0.0f},
        {"starting inside with zero length", {0, 0.1f}, {0, 0.1f}, {0, 0}, 0.3f, true, 0.0f},
        {"passing beside", {-1, 0.5f}, {1, 0.5f}, {0, 0}, 0.3f, false, 0},
        {"zero length outside", {1, 0}, {1, 0}, {0, 0}, 0.3f, false, 0},
        {"stopping short: t past 1", {-1, 0}, {-0.8f, 0}, {0, 0}, 0.3f, false, 3.5f},
        {"circle behind the start: t below 0", {1, 0}, {2, 0}, {0, 0}, 0.3f, false, -1.3f},
    };
    for (const CircleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SegmentHit got = segment_circle_entry(c.from, c.to, c.centre, c.radius);
        EXPECT_EQ(got.hit, c.hit);
        if (c.hit || c.t != 0.0f) {
            EXPECT_NEAR(got.t, c.t, 1e-5f);
        }
    }
}

TEST(SegmentCircleEntry, BodyRadiusSquaresToTheServersConstant) {
    // The bullet tests of the match compare with 0.09 as the squared body radius.
    EXPECT_EQ(body_radius * body_radius, 0.09f);
    const float just_inside = std::nextafter(body_radius, 0.0f);
    EXPECT_TRUE(segment_circle_entry({just_inside, 0}, {9, 0}, {0, 0}, body_radius).hit);
}

// ---------------------------------------------------------------------------------------
// resolve

struct ResolveCase {
    std::string name;
    std::vector<Piece> pieces;
    Vec2 start;
    Vec2 end;
};

TEST(Resolve, PushesTheBodyOutOfWhatItOverlaps) {
    const Piece wall = piece(PieceKind::Wall, {0, 0}, {4, 0.5f});  // faces at z = ±0.25
    const Piece square = crate({2, -1}, {2, 2});
    // Centred on the origin so that a start of -0 is still -0 after the centre is subtracted. With
    // a centre of 2, the subtraction 2 - 2 gives +0 and the sign would be lost.
    const Piece origin_square = crate({0, 0}, {2, 2});
    const float r = body_radius;

    const std::vector<ResolveCase> cases = {
        {"0.1 m outside the south face ends 0.3 m from it", {wall}, {1, 0.35f}, {1, 0.55f}},
        {"0.1 m outside the north face ends 0.3 m from it", {wall}, {-1, -0.35f}, {-1, -0.55f}},
        {"off the east end, straight out", {wall}, {2.1f, 0}, {2.3f, 0}},
        {"centre of a square goes to +v (sign of +0 is +1)", {square}, {2, -1}, {2, 0.3f}},
        {"centre of a square at -0 goes to -v (sign bit)", {origin_square}, {-0.0f, -0.0f}, {0, -1.3f}},
        {"inside, nearer the east side", {origin_square}, {0.8f, 0.1f}, {1.3f, 0.1f}},
        {"inside, nearer the west side", {origin_square}, {-0.7f, 0.2f}, {-1.3f, 0.2f}},
        {"inside, nearer the north side", {origin_square}, {0.1f, -0.7f}, {0.1f, -1.3f}},
        {"outside past a corner, along the diagonal",
         {origin_square},
         {1.1f, 1.1f},
         {1 + r / std::sqrt(2.0f), 1 + r / std::sqrt(2.0f)}},
        {"clear of the piece", {origin_square}, {1.5f, 0}, {1.5f, 0}},
        {"on a step", {piece(PieceKind::Step, {0, 0}, {8, 4})}, {0.5f, 0.5f}, {0.5f, 0.5f}},
        {"on a pad", {piece(PieceKind::Pad, {0, 0}, {10, 10})}, {1, 1}, {1, 1}},
        {"against a cabin", {piece(PieceKind::Cabin, {0, 0}, {2, 2})}, {1.1f, 0}, {1.3f, 0}},
        {"a step under it does not hide the crate",
         {piece(PieceKind::Step, {0, 0}, {8, 4}), origin_square},
         {0.8f, 0.1f},
         {1.3f, 0.1f}},
        {"no pieces", {}, {3, 4}, {3, 4}},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec2 got = resolve(c.start, r, c.pieces);
        EXPECT_NEAR(got.x, c.end.x, 2e-6f);
        EXPECT_NEAR(got.z, c.end.z, 2e-6f);
    }
}

// Exercises the rotation both ways: into the piece's frame to find the push, and back to map axes
// to apply it. With no turn the sine is zero, and a wrong sign would not show.
TEST(Resolve, MovesAlongTheNormalOfATurnedFace) {
    // A wall turned 30 degrees; start 0.1 m off the middle of its +v face.
    const Piece wall = piece(PieceKind::Wall, {3, -2}, {5, 0.5f}, 30.0f);
    const double theta = 30.0 * 0.017453292;
    // The map direction of the piece's +v axis: (sin θ, cos θ).
    const double nx = std::sin(theta);
    const double nz = std::cos(theta);
    // Half the thickness, 0.25, plus a gap of 0.1 puts the centre 0.35 along the normal. The push
    // should leave it at 0.25 + 0.3 = 0.55.
    const Vec2 start{float(3 + 0.35 * nx), float(-2 + 0.35 * nz)};

    const Vec2 got = resolve(start, body_radius, std::vector<Piece>{wall});
    EXPECT_NEAR(got.x, 3 + 0.55 * nx, 1e-5);
    EXPECT_NEAR(got.z, -2 + 0.55 * nz, 1e-5);
    EXPECT_NEAR(distance_to(wall, got), 0.3, 1e-5);
}

// The start is 0.15 from the first wall's face and 0.1 from the second's. The first push raises z
// to 0.55, the second moves x to -1.2. The faces are at right angles, so neither push undoes the
// other.
TEST(Resolve, LeavesAWedgedBodyOutsideBothPieces) {
    // An L of two walls; the body sits in the inner corner overlapping both.
    const std::vector<Piece> corner = {
        piece(PieceKind::Wall, {0, 0}, {4, 0.5f}),                // x -2..2, z -0.25..0.25
        piece(PieceKind::Wall, {-1.75f, 2.125f}, {0.5f, 3.75f}),  // x -2..-1.5, z 0.25..4
    };
    const Vec2 got = resolve({-1.4f, 0.4f}, body_radius, corner);
    for (const Piece& p : corner) EXPECT_GE(distance_to(p, got), 0.3 - 1e-5);
    // Clearance alone would also hold on the far side of a wall; these two check that the body
    // left towards the open side of the corner.
    EXPECT_GT(got.x, -1.4f);
    EXPECT_GT(got.z, 0.4f);
}

TEST(Resolve, GivesUpAfterFourPassesInAGapTooNarrowForTheBody) {
    // 0.5 m between two walls: each pass pushes the body out of the west wall and then
    // back into it from the east wall. After the fourth pass the position is returned.
    const std::vector<Piece> gap = {
        piece(PieceKind::Wall, {-1.25f, 0}, {2, 4}),  // x -2.25..-0.25
        piece(PieceKind::Wall, {1.25f, 0}, {2, 4}),   // x 0.25..2.25
    };
    // The west wall's face at -0.25 pushes 0.01 to 0.05, then the east wall's face at 0.25 pushes
    // that to -0.05. Later passes repeat the same two values. The list order decides the sign of
    // the result, since the east wall pushes last.
    const Vec2 got = resolve({0.01f, 0}, body_radius, gap);
    EXPECT_NEAR(got.x, -0.05f, 1e-6f);
    EXPECT_EQ(got.z, 0.0f);
    EXPECT_LT(distance_to(gap[0], got), 0.3 - 0.05);  // still pressed into the west wall
}

// ---------------------------------------------------------------------------------------
// The library against the plain versions above, on many random cases. Points are drawn
// mostly close to the pieces' edges and corners, where a careless shortcut would differ.

class Random {
public:
    // A fixed seed lets a failing case number be reproduced with the same standard library. The
    // standard fixes the output of mt19937 but not that of the distributions, so another library
    // may draw different cases.
    explicit Random(std::uint32_t seed) : engine_(seed) {}
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine_); }
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }

    float rotation() {
        switch (below(6)) {
            case 0:
                return 0.0f;
            case 1:
                // -0 equals 0 in a comparison, so a check for an unrotated piece accepts it, yet
                // its sine is -0. The results must still match the plain version down to the sign
                // of a zero.
                return -0.0f;
            case 2:
                return 180.0f;
            case 3:
                return 35.0f;
            case 4:
                return 200.0f;
            default:
                return uniform(-720.0f, 720.0f);
        }
    }

    Piece any_piece(float spread) {
        Piece p;
        p.kind = static_cast<PieceKind>(below(8));
        p.at = {uniform(-spread, spread), uniform(-spread, spread)};
        p.size = {uniform(0.1f, 8.0f), uniform(0.1f, 8.0f)};
        p.rotation_deg = rotation();
        return p;
    }

    // A point near the piece: on or just off a corner or an edge, inside, or further out.
    Vec2 near(const Piece& p) {
        const float hw = p.size.x / 2, hh = p.size.z / 2;
        float u = 0, v = 0;
        switch (below(4)) {
            case 0:  // a corner
                u = below(2) ? hw : -hw;
                v = below(2) ? hh : -hh;
                break;
            case 1:  // an edge
                if (below(2)) {
                    u = below(2) ? hw : -hw;
                    v = uniform(-hh, hh);
                } else {
                    u = uniform(-hw, hw);
                    v = below(2) ? hh : -hh;
                }
                break;
            case 2:  // inside
                u = uniform(-hw, hw);
                v = uniform(-hh, hh);
                break;
            default:  // around it
                u = uniform(-3 * hw - 2, 3 * hw + 2);
                v = uniform(-3 * hh - 2, 3 * hh + 2);
                break;
        }
        // A third of the points get no jitter, a third up to 1e-5 and a third up to 1e-3. Those
        // without it sit on the corner or edge up to the rounding of the rotation below.
        const float jitter = below(3) == 0 ? 0.0f : (below(2) ? 1e-5f : 1e-3f);
        u += uniform(-jitter, jitter);
        v += uniform(-jitter, jitter);
        const float theta = p.rotation_deg * 0.017453292f;
        const float c = std::cos(theta), s = std::sin(theta);
        return {p.at.x + u * c + v * s, p.at.z - u * s + v * c};
    }

    Vec2 anywhere(float spread) { return {uniform(-spread, spread), uniform(-spread, spread)}; }

private:
    std::mt19937 engine_;
};

TEST(CollisionAgreesWithPlainAlgorithm, SegmentEntry) {
    Random rng(20240611);
    int hits = 0, misses = 0;
    constexpr int count = 200000;
    for (int i = 0; i < count; ++i) {
        const Piece p = rng.any_piece(20.0f);
        Vec2 from, to;
        switch (rng.below(5)) {
            case 0:
                from = rng.near(p);
                to = rng.near(p);
                break;  // short, close
            case 1:
                from = rng.anywhere(40.0f);
                to = rng.near(p);
                break;  // aimed at it
            case 2:
                from = rng.near(p);
                to = from;
                break;  // zero length
            case 3: {   // through a corner
                const Vec2 touch = rng.near(p);
                const Vec2 dir{rng.uniform(-1, 1), rng.uniform(-1, 1)};
                // Extending backwards and forwards along the same direction keeps touch on the
                // segment. touch may be a corner, but also an edge point, an inner point or one
                // around the piece, as near draws it.
                from = touch - dir * rng.uniform(0, 30);
                to = touch + dir * rng.uniform(0, 30);
                break;
            }
            default:
                from = rng.anywhere(40.0f);
                to = rng.anywhere(40.0f);
                break;  // anywhere
        }
        const SegmentHit want = ref_segment_entry(p, from, to);
        const SegmentHit got = segment_entry(p, from, to);
        // t is compared for misses too, so the library must report 0 there just as the plain
        // version does.
        if (got.hit != want.hit || bits(got.t) != bits(want.t)) {
            ADD_FAILURE() << "case " << i << ": piece at (" << p.at.x << ", " << p.at.z << ") size (" << p.size.x
                          << ", " << p.size.z << ") rot " << p.rotation_deg << ", from (" << from.x << ", " << from.z
                          << ") to (" << to.x << ", " << to.z << "): got " << got.hit << "/" << got.t << ", plain "
                          << want.hit << "/" << want.t;
            return;
        }
        (want.hit ? hits : misses)++;
    }
    // Both outcomes must be well represented for the comparison to mean anything.
    EXPECT_GT(hits, count / 5);
    EXPECT_GT(misses, count / 5);
}

TEST(CollisionAgreesWithPlainAlgorithm, Resolve) {
    Random rng(977);
    int moved = 0, still = 0, needed_every_pass = 0;
    constexpr int count = 100000;
    for (int i = 0; i < count; ++i) {
        // A cluster of pieces around the origin, some overlapping, some far away.
        std::vector<Piece> pieces;
        const int n = 1 + rng.below(6);
        // The first four centres lie within 3 m of the origin on either axis, where sizes of up to
        // 8 m make overlaps likely; a fifth and sixth may be up to 30 m out.
        for (int k = 0; k < n; ++k) pieces.push_back(rng.any_piece(k < 4 ? 3.0f : 30.0f));
        const Vec2 start = rng.below(4) == 0 ? rng.anywhere(8.0f) : rng.near(pieces[rng.below(n)]);
        const float radius = rng.below(2) ? body_radius : rng.uniform(0.05f, 2.0f);

        const RefResolve want = ref_resolve(start, radius, pieces);
        const Vec2 got = resolve(start, radius, pieces);
        if (bits(got.x) != bits(want.position.x) || bits(got.z) != bits(want.position.z)) {
            ADD_FAILURE() << "case " << i << ": start (" << start.x << ", " << start.z << ") radius " << radius
                          << ": got (" << got.x << ", " << got.z << "), plain (" << want.position.x << ", "
                          << want.position.z << ")";
            return;
        }
        (want.passes_that_moved > 0 ? moved : still)++;
        // The body was still being pushed in the last pass, so the result is where the bound left
        // it and not necessarily clear of the pieces.
        if (want.passes_that_moved == 4) ++needed_every_pass;
    }
    EXPECT_GT(moved, count / 5);
    EXPECT_GT(still, count / 20);
    EXPECT_GT(needed_every_pass, 100);  // the four-pass bound is exercised too
}

}  // namespace
}  // namespace vb
