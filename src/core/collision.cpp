// Collision queries of the shared rules library. The game server runs this same code, so
// every step is plain 32-bit float arithmetic in a fixed order: the same inputs give the
// same results bit for bit on both sides.
//
// Both piece queries first try a cheap bounding-circle test in the map frame. It only
// ever skips a piece the exact test would also reject (its margin is far wider than any
// rounding of the exact test), so the results are those of the exact test alone; it
// spares the trigonometry for the many pieces nowhere near the query.
#include "core/collision.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace vb {
namespace {

// A piece's turn, as the cosine and sine of its rotation in radians.
struct Turn {
    float c = 1.0f;
    float s = 0.0f;
};

Turn turn_of(const Piece& piece) {
    const float theta = piece.rotation_deg * deg_to_rad;
    // cos(±0) is 1 and sin(±0) is ±0 exactly, so unrotated pieces skip the library calls
    // without changing a single bit of the result.
    if (theta == 0.0f) return {1.0f, theta};
    return {std::cos(theta), std::sin(theta)};
}

// A map point in the piece's own frame.
Vec2 to_piece_frame(const Piece& piece, Turn turn, Vec2 p) {
    const Vec2 d = p - piece.at;
    return {d.x * turn.c - d.z * turn.s, d.x * turn.s + d.z * turn.c};
}

// A piece-frame vector as a map vector.
Vec2 to_map_vector(Turn turn, Vec2 a) { return {a.x * turn.c + a.z * turn.s, -a.x * turn.s + a.z * turn.c}; }

// Slack added to the bounding circle: a millimetre plus a thousandth of the coordinates
// involved. The exact tests are off by a few float steps of those magnitudes
// at most (around 1e-7 of them), so nothing they could report as touching is skipped.
float prune_margin(Vec2 a, Vec2 b, float reach) {
    const float scale = std::abs(a.x) + std::abs(a.z) + std::abs(b.x) + std::abs(b.z);
    return 1e-3f + 1e-3f * (scale + reach);
}

// Half the diagonal: the radius of the circle around the piece's rectangle.
float bounding_radius(const Piece& piece) {
    const float w = piece.size.x;
    const float h = piece.size.z;
    return 0.5f * std::sqrt(w * w + h * h);
}

// False only when the segment certainly stays clear of the piece. NaN anywhere keeps the
// piece (every comparison with NaN is false), and so does overflow.
bool segment_may_touch(const Piece& piece, Vec2 from, Vec2 to) {
    const Vec2 f = from - piece.at;
    const Vec2 d = to - from;
    const float reach = bounding_radius(piece);

    // Closest point of the segment to the piece centre.
    const float dd = dot(d, d);
    float t = 0.0f;
    if (dd > 0.0f) t = std::clamp(-dot(f, d) / dd, 0.0f, 1.0f);
    const Vec2 closest = f + d * t;

    const float limit = reach + prune_margin(f, to - piece.at, reach);
    return !(dot(closest, closest) > limit * limit);
}

// False only when the circle certainly does not reach the piece.
bool circle_may_touch(const Piece& piece, Vec2 centre, float radius) {
    const Vec2 f = centre - piece.at;
    const float reach = bounding_radius(piece) + std::abs(radius);
    const float limit = reach + prune_margin(f, f, reach);
    return !(dot(f, f) > limit * limit);
}

// Narrows [t0, t1] by one slab of the piece frame; false when the segment misses it.
bool clip_slab(float origin, float direction, float half, float& t0, float& t1) {
    if (std::abs(direction) < 1e-9f) return !(std::abs(origin) > half);
    const float ta = (-half - origin) / direction;
    const float tb = (half - origin) / direction;
    t0 = std::max(t0, std::min(ta, tb));
    t1 = std::min(t1, std::max(ta, tb));
    return !(t0 > t1);
}

// Equal to the last bit; unlike ==, tells -0 from +0, which later steps can tell apart too.
bool same_bits(Vec2 a, Vec2 b) {
    return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
           std::bit_cast<std::uint32_t>(a.z) == std::bit_cast<std::uint32_t>(b.z);
}

// The sign bit as a factor: -0 gives -1.
float sign_of(float x) { return std::signbit(x) ? -1.0f : 1.0f; }

// How far the piece pushes a circle at `p`, as a map vector, or nothing when they are apart.
bool push_out(const Piece& piece, Vec2 p, float radius, Vec2& push) {
    const Turn turn = turn_of(piece);
    const Vec2 local = to_piece_frame(piece, turn, p);
    const float half_w = piece.size.x / 2.0f;
    const float half_h = piece.size.z / 2.0f;

    const Vec2 nearest{std::clamp(local.x, -half_w, half_w), std::clamp(local.z, -half_h, half_h)};
    const Vec2 n = local - nearest;
    const float dist = length(n);
    if (dist >= radius) return false;

    Vec2 local_push;
    if (dist > 1e-6f) {
        // Outside the rectangle: slide straight away from its nearest point until touching.
        local_push = Vec2{n.x / dist, n.z / dist} * (radius - dist);
    } else {
        // Inside or on it: leave through the nearer side; equal depths go across the v sides.
        const float du = half_w - std::abs(local.x);
        const float dv = half_h - std::abs(local.z);
        if (dv > du)
            local_push = {sign_of(local.x) * (du + radius), 0.0f};
        else
            local_push = {0.0f, sign_of(local.z) * (dv + radius)};
    }
    push = to_map_vector(turn, local_push);
    return true;
}

}  // namespace

SegmentHit segment_entry(const Piece& piece, Vec2 from, Vec2 to) {
    if (!segment_may_touch(piece, from, to)) return {};

    const Turn turn = turn_of(piece);
    const Vec2 o = to_piece_frame(piece, turn, from);
    const Vec2 e = to_piece_frame(piece, turn, to);
    const Vec2 d = e - o;

    float t0 = 0.0f;
    float t1 = 1.0f;
    if (!clip_slab(o.x, d.x, piece.size.x / 2.0f, t0, t1)) return {};
    if (!clip_slab(o.z, d.z, piece.size.z / 2.0f, t0, t1)) return {};
    return {true, t0};
}

SegmentHit segment_circle_entry(Vec2 from, Vec2 to, Vec2 centre, float radius) {
    const Vec2 f = from - centre;
    const float ff = dot(f, f);
    const float rr = radius * radius;
    if (ff <= rr) return {true, 0.0f};

    const Vec2 d = to - from;
    const float dd = dot(d, d);
    if (dd < 1e-12f) return {};

    const float b = 2.0f * dot(d, f);
    const float disc = b * b - 4.0f * dd * (ff - rr);
    if (disc < 0.0f) return {};

    const float t = (-b - std::sqrt(disc)) / (2.0f * dd);
    return {t >= 0.0f && t <= 1.0f, t};
}

Vec2 resolve(Vec2 position, float radius, std::span<const Piece> pieces) {
    Vec2 p = position;
    for (int pass = 0; pass < 4; ++pass) {
        const Vec2 before = p;
        bool moved = false;
        for (const Piece& piece : pieces) {
            if (is_floor_marking(piece.kind)) continue;
            if (!circle_may_touch(piece, p, radius)) continue;
            Vec2 push;
            if (!push_out(piece, p, radius, push)) continue;
            p += push;
            moved = true;
        }
        if (!moved) break;
        // A body resting against a face is often a rounding step short of `radius` from
        // it: the pass pushes by less than a float step and leaves p as it was, bit for
        // bit. A pass depends only on p, so every further pass would do the same; stop.
        if (same_bits(p, before)) break;
    }
    return p;
}

}  // namespace vb
