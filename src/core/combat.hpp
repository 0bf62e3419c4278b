// Mechanics shared by the practice world and the versus match: the weapon in hand (fire
// timing, reloading, swapping, the chain advance), healing and respawn timing, a body's walk
// and aim, bullet spread and flight, and the reach of a swing. Both game modes call these,
// so each rule is written once and the server and the practice world cannot drift apart.
//
// Everything is 32-bit float arithmetic in a fixed order, so the same inputs give the same
// results on the server and in the client.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/collision.hpp"
#include "core/input.hpp"
#include "core/map.hpp"
#include "core/movement.hpp"
#include "core/vec2.hpp"
#include "core/weapons.hpp"

namespace vb {

inline constexpr float full_health = 100.0f;
inline constexpr float heal_delay = 5.0f;                  // seconds without damage before healing starts
inline constexpr float heal_time = 7.5f;                   // seconds to heal from empty to a full bar
inline constexpr float respawn_delay = 3.0f;               // seconds between dying and coming back
inline constexpr float swap_time = 0.4f;                   // seconds to draw a new weapon
inline constexpr float bullet_speed = 90.0f;               // metres per second
inline constexpr float muzzle_reach = 0.8f;                // muzzle distance ahead of the body centre
inline constexpr float swing_half_arc = 0.87266463f;       // 50 degrees either side of the aim
inline constexpr float body_spacing = 2.0f * body_radius;  // two bodies' centres stay this far apart
inline constexpr float substep_time = 0.008333334f;        // longest movement sub-step, 1/120 s

// A bullet in flight.
struct Bullet {
    Vec2 position;
    Vec2 direction;  // unit vector
    float damage = 0.0f;
    float range_left = 0.0f;  // metres it may still travel

    friend bool operator==(const Bullet&, const Bullet&) = default;
};

// The unit vector along `v`, or `fallback` when `v` has no usable length (zero, or so
// long or so short that its reciprocal is not a finite positive number).
Vec2 unit_or(Vec2 v, Vec2 fallback);

// ---------------------------------------------------------------------------------------
// The weapon in hand.

// A body's rolled chain and the state of the weapon it holds. The practice world's player
// and every fighter of a match carry one.
struct Loadout {
    Chain chain;
    std::size_t slot = 0;              // current chain slot, from 0
    WeaponDef weapon;                  // copy of chain[slot]
    std::optional<float> reload_left;  // seconds until the running reload ends
    std::uint32_t ammo = 0;            // rounds in the magazine
    float cooldown = 0.0f;             // seconds until the next shot or swing
    float swap_left = 0.0f;            // seconds of weapon swap left; nothing fires meanwhile

    // Takes up chain[slot] freshly: full magazine, no reload, no cooldown, a swap to draw it.
    void equip(std::size_t new_slot);
    // Moves to the next chain slot; false, changing nothing, when on the last one.
    bool advance();

    // Runs the weapon for one step of `dt` seconds: the swap and cooldown timers, the
    // reload, and the trigger. Returns how many rounds (guns) or swings (melee) leave in
    // this step; the caller fires them. The last round of a magazine starts the reload.
    std::uint32_t operate(const InputState& input, float dt);

private:
    void start_reload() { reload_left = weapon.reload; }
};

// ---------------------------------------------------------------------------------------
// Health over time.

// Heals a living body: `since_hit` grows by dt, and once it reaches `heal_delay` the body
// regains a full bar over `heal_time`, never beyond `max_health`.
void heal(float& health, float max_health, float& since_hit, float dt);
// Counts down a dead body's wait; true once it is due to come back.
bool respawn_due(float& respawn_in, float dt);

// ---------------------------------------------------------------------------------------
// Moving and aiming a body.

// Movement sub-steps for a step of `dt` seconds: ceil(dt / substep_time), at least 1. A dt
// that is not a number counts as one sub-step, and the count is capped at 2^20 (a step of
// over two hours) so that it always fits.
std::uint32_t movement_substeps(float dt);

// Where a body at `position` ends after walking for `dt` seconds by the input's movement
// keys: in sub-steps, each one moved, kept `body_spacing` from every centre in `bodies` in
// order, then pushed out of the pieces. A move axis with a component that is not finite
// moves it nowhere; a longer axis than 1 is shortened to 1 (diagonals are not faster).
Vec2 walk(Vec2 position, const InputState& input, const MovementParams& movement, float dt,
          std::span<const Vec2> bodies, std::span<const Piece> pieces);

// The facing of a body at `position` that aims at `aim_at`, or `aim` unchanged when the
// aim point is on the body (or too far away to give a direction).
Vec2 face(Vec2 aim, Vec2 position, Vec2 aim_at);

// ---------------------------------------------------------------------------------------
// Shooting.

// Where a shot leaves a gun held at `position` facing `aim`.
Vec2 muzzle(Vec2 position, Vec2 aim);
// `aim` turned by the deviation that the random number r gives: uniform in
// [-spread, spread), from (2 r / 2^32 - 1) x spread_deg in radians.
Vec2 stray(Vec2 aim, float spread_deg, std::uint32_t r);
// One pellet of a shot from `position`, its direction drawn from the shared generator.
Bullet pellet(const WeaponDef& weapon, Vec2 position, Vec2 aim);

// ---------------------------------------------------------------------------------------
// Pieces that stop bullets and swings.

// The pieces that block bullets, melee and sight, indexed so that a query looks only at
// the pieces near the segment. Every answer equals that of asking `segment_entry` of every
// such piece in list order: the index only skips pieces that certainly miss (the order of
// the others does not matter, as the least t is the same whichever piece gives it). It
// follows the piece list it is given: `track` rebuilds it whenever the list differs from the
// one it was built from.
class Blockers {
public:
    void track(std::span<const Piece> pieces);

    // The least t at which the segment touches a blocking piece, if any does.
    SegmentHit first_hit(Vec2 from, Vec2 to) const;
    // Whether any blocking piece touches the segment.
    bool blocked(Vec2 from, Vec2 to) const;

private:
    // A blocking piece's axis-aligned bounds, widened by a margin for rounding, and the
    // grid cells they cover.
    struct Box {
        float min_x, min_z, max_x, max_z;
        int first_col, first_row, last_col, last_row;
    };

    // Calls `visit(index)` for every blocking piece whose bounds the segment's may reach,
    // each once, until `visit` returns true.
    template <typename Visit>
    void visit_near(Vec2 from, Vec2 to, Visit&& visit) const;
    int col_of(float x) const;
    int row_of(float z) const;

    std::vector<Piece> source_;  // the whole list the index was built from
    std::vector<Piece> pieces_;  // its blocking pieces, in list order
    std::vector<Box> boxes_;     // one per blocking piece

    // A uniform grid over the bounds of all pieces: each cell lists the boxes that cover it
    // (cell c's entries are cell_items_[cell_start_[c] .. cell_start_[c + 1]]). Boxes with
    // a non-finite bound are not in the grid; every query looks at them.
    float grid_x_ = 0.0f;
    float grid_z_ = 0.0f;
    int cols_ = 0;
    int rows_ = 0;
    std::vector<std::uint32_t> cell_start_;
    std::vector<std::uint32_t> cell_items_;
    std::vector<std::uint32_t> loose_;
};

// The bounds within which a body's centre must lie for a segment to meet the body: the
// segment's own bounds widened by the body's radius, a centimetre and a thousandth of the
// coordinates' magnitudes (far above the rounding of `segment_circle_entry`). A body whose
// centre is close enough to matter has coordinates of those magnitudes too. NaN or
// infinity in the segment makes the bounds NaN or infinite, which rule nothing out.
struct BodyReach {
    float lo_x = 0.0f;
    float lo_z = 0.0f;
    float hi_x = 0.0f;
    float hi_z = 0.0f;

    static BodyReach around(Vec2 from, Vec2 to) {
        const float slack =
            body_radius + 0.01f + 1e-3f * (std::abs(from.x) + std::abs(from.z) + std::abs(to.x) + std::abs(to.z));
        return {(from.x < to.x ? from.x : to.x) - slack, (from.z < to.z ? from.z : to.z) - slack,
                (from.x < to.x ? to.x : from.x) + slack, (from.z < to.z ? to.z : from.z) + slack};
    }
    // False only when the body certainly stays clear of the segment.
    bool may_meet(Vec2 centre) const {
        return !(centre.x < lo_x || centre.x > hi_x || centre.z < lo_z || centre.z > hi_z);
    }
};

// Whether and where the segment first enters a body of radius 0.3 centred on `centre`: the
// hit of `segment_circle_entry`, and its t when it hits, skipping the arithmetic for bodies
// out of reach.
inline SegmentHit body_entry(Vec2 from, Vec2 to, Vec2 centre) {
    if (!BodyReach::around(from, to).may_meet(centre)) return {};
    return segment_circle_entry(from, to, centre, body_radius);
}

// One bullet's path in one step.
struct Flight {
    Vec2 from;
    Vec2 end;
    float travel = 0.0f;
    SegmentHit wall;  // the first blocking piece on the path, if any
    BodyReach reach;  // where a body it meets may stand

    Vec2 point_at(float t) const { return from + (end - from) * t; }
    // Where the path enters the body centred on `centre`, as `body_entry` finds it.
    SegmentHit enters(Vec2 centre) const {
        if (!reach.may_meet(centre)) return {};
        return segment_circle_entry(from, end, centre, body_radius);
    }
};

// The bullet's path in a step of `dt` seconds: as far as its speed or its range allows.
Flight flight_of(const Bullet& bullet, float dt, const Blockers& blockers);

// Whether `candidate` enters a body before `best` (the earlier body wins a tie).
inline bool nearer(SegmentHit candidate, SegmentHit best) {
    return candidate.hit && (!best.hit || candidate.t < best.t);
}

enum class Landing {
    Flying,  // moved on to the end of its path and still has range
    Spent,   // moved on to the end of its path and has no range left
    Body,    // struck the body at `flight.point_at(body.t)`; a body met exactly where a wall is wins
    Wall,    // stopped against a piece at `flight.point_at(flight.wall.t)`
};

// Settles one bullet's step: `body` is the earliest body its path enters. Moves the bullet
// when it flies on; otherwise leaves it as it was.
Landing land(Bullet& bullet, const Flight& flight, SegmentHit body);

// Whether a swing from `origin` facing `aim` with reach `range` strikes the body at
// `target`: within range plus the body's radius, within the 100-degree arc, and not hidden
// behind a blocking piece. A body on the very centre of the swing is always in the arc.
bool in_swing(Vec2 origin, Vec2 aim, float range, Vec2 target, const Blockers& blockers);

}  // namespace vb
