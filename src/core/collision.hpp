// Collision queries: where a segment first enters a piece or a circle, and how a circle is
// pushed out of the pieces it overlaps. Pure functions on 32-bit floats; they allocate nothing.
#pragma once

#include <span>

#include "core/map.hpp"
#include "core/vec2.hpp"

namespace vb {

// Radius of every body: players and practice dummies.
inline constexpr float body_radius = 0.3f;

struct SegmentHit {
    bool hit = false;
    float t = 0.0f;  // fraction of the way from `from` where the segment first touches
};

// Whether the segment touches the piece's rectangle, boundary included; t = 0 when `from`
// is inside. Looks at any piece given: callers skip the kinds that do not block them.
SegmentHit segment_entry(const Piece& piece, Vec2 from, Vec2 to);

// The same for a circle. `hit` is true exactly when 0 <= t <= 1; t is returned either way.
SegmentHit segment_circle_entry(Vec2 from, Vec2 to, Vec2 centre, float radius);

// The position of a circle after it has been pushed out of the pieces it overlaps,
// in at most four passes. Floor markings are skipped; every other kind pushes.
Vec2 resolve(Vec2 position, float radius, std::span<const Piece> pieces);

}  // namespace vb
