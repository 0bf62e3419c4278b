// Mechanics shared by the practice world and the versus match. See combat.hpp.
#include "core/combat.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/rng.hpp"

namespace vb {
namespace {

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// Bit-for-bit equality, so that a changed -0 or NaN also counts as a change.
bool same_piece(const Piece& a, const Piece& b) {
    return a.kind == b.kind && bits(a.at.x) == bits(b.at.x) && bits(a.at.z) == bits(b.at.z) &&
           bits(a.size.x) == bits(b.size.x) && bits(a.size.z) == bits(b.size.z) &&
           bits(a.rotation_deg) == bits(b.rotation_deg) && a.unique == b.unique;
}

// Keeps a body at `p` from overlapping the body centred on `other`.
Vec2 keep_apart(Vec2 p, Vec2 other) {
    const Vec2 off = p - other;
    const float d = length(off);
    if (!(d < body_spacing)) return p;
    if (d <= 1e-6f) return other + Vec2{0.0f, body_spacing};
    return other + off * (body_spacing / d);
}

}  // namespace

Vec2 unit_or(Vec2 v, Vec2 fallback) {
    const float inv = 1.0f / length(v);
    if (!(std::isfinite(inv) && inv > 0.0f)) return fallback;
    return v * inv;
}

// ---------------------------------------------------------------------------------------
// The weapon in hand.

void Loadout::equip(std::size_t new_slot) {
    slot = new_slot;
    weapon = chain[slot];
    reload_left.reset();
    ammo = weapon.magazine;
    cooldown = 0.0f;
    swap_left = swap_time;
}

bool Loadout::advance() {
    if (slot + 1 >= chain.size()) return false;
    equip(slot + 1);
    return true;
}

std::uint32_t Loadout::operate(const InputState& input, float dt) {
    const bool melee = weapon.mode == FireMode::Melee;
    swap_left = std::max(swap_left - dt, 0.0f);
    cooldown -= dt;

    // Reloading: a finished reload lets the weapon fire in this very step.
    bool may_fire = true;
    if (reload_left) {
        *reload_left -= dt;
        if (*reload_left <= 0.0f) {
            ammo = weapon.magazine;
            reload_left.reset();
        } else {
            may_fire = false;
        }
    } else if (!melee && input.reload && ammo < weapon.magazine) {
        start_reload();
        may_fire = false;
    }

    // While the trigger is off, or the weapon cannot fire, no debt of time builds up: the
    // cooldown stops at 0 so that no shots are banked through a reload or a swap.
    const bool trigger = weapon.mode == FireMode::Semi ? input.fire_pressed : input.fire_held;
    if (!trigger || !may_fire || swap_left > 0.0f) {
        cooldown = std::max(cooldown, 0.0f);
        return 0;
    }
    if (cooldown > 0.0f) {
        if (!melee && ammo == 0) start_reload();
        return 0;
    }

    // The weapon is ready: fire as many times as this step's time allows.
    std::uint32_t count = 0;
    switch (weapon.mode) {
        case FireMode::Melee:
            do {
                ++count;
                const float next = cooldown + weapon.interval;
                if (!(next > cooldown)) {
                    // The interval cannot pay the debt off (an endless cooldown debt, or
                    // one so large that the interval is lost in rounding): swing once and
                    // wait one interval instead of looping for ever.
                    cooldown = weapon.interval;
                    break;
                }
                cooldown = next;
            } while (cooldown <= 0.0f);
            break;
        case FireMode::Semi:
            if (ammo == 0) {
                start_reload();
                break;
            }
            cooldown += weapon.interval;
            --ammo;
            count = 1;
            if (ammo == 0) start_reload();
            break;
        case FireMode::Auto:
            do {
                if (ammo == 0) break;
                ++count;
                cooldown += weapon.interval;
                --ammo;
            } while (cooldown <= 0.0f);
            if (ammo == 0) start_reload();
            break;
    }
    return count;
}

// ---------------------------------------------------------------------------------------
// Health over time.

void heal(float& health, float max_health, float& since_hit, float dt) {
    since_hit += dt;
    if (since_hit >= heal_delay) health = std::min(max_health, health + max_health / heal_time * dt);
}

bool respawn_due(float& respawn_in, float dt) {
    respawn_in -= dt;
    return respawn_in <= 0.0f;
}

// ---------------------------------------------------------------------------------------
// Moving and aiming a body.

std::uint32_t movement_substeps(float dt) {
    constexpr float most = 1048576.0f;  // 2^20
    const float count = std::ceil(dt / substep_time);
    if (!(count > 1.0f)) return 1;
    if (count >= most) return static_cast<std::uint32_t>(most);
    return static_cast<std::uint32_t>(count);
}

Vec2 walk(Vec2 position, const InputState& input, const MovementParams& movement, float dt,
          std::span<const Vec2> bodies, std::span<const Piece> pieces) {
    MoveAxis m = input.move_axis;
    if (!std::isfinite(m.x) || !std::isfinite(m.y)) m = {};
    const float length_squared = m.x * m.x + m.y * m.y;
    if (length_squared > 1.0f) {
        const float len = std::sqrt(length_squared);
        m = {m.x / len, m.y / len};
    }

    // Up on the keys moves north, towards -z.
    const float speed = input.sprint ? movement.sprint_speed : movement.walk_speed;
    const Vec2 velocity = Vec2{m.x, -m.y} * speed;
    const std::uint32_t substeps = movement_substeps(dt);
    const auto n = static_cast<float>(substeps);
    const Vec2 step{velocity.x * dt / n, velocity.z * dt / n};

    for (std::uint32_t i = 0; i < substeps; ++i) {
        position += step;
        for (const Vec2 other : bodies) position = keep_apart(position, other);
        position = resolve(position, body_radius, pieces);
    }
    return position;
}

Vec2 face(Vec2 aim, Vec2 position, Vec2 aim_at) {
    const Vec2 towards = aim_at - position;
    if (!(dot(towards, towards) > 1e-6f)) return aim;
    return unit_or(towards, aim);
}

// ---------------------------------------------------------------------------------------
// Shooting.

Vec2 muzzle(Vec2 position, Vec2 aim) { return position + aim * muzzle_reach; }

Vec2 stray(Vec2 aim, float spread_deg, std::uint32_t r) {
    // The fraction is formed in double precision and only then narrowed, as the server does.
    const auto fraction = static_cast<float>(2.0 * static_cast<double>(r) / 4294967296.0 - 1.0);
    const float a = fraction * spread_deg * deg_to_rad;
    const float c = std::cos(a);
    const float s = std::sin(a);
    return {aim.x * c - aim.z * s, aim.z * c + aim.x * s};
}

Bullet pellet(const WeaponDef& weapon, Vec2 position, Vec2 aim) {
    return {position, stray(aim, weapon.spread_deg, rng::next_u32()), weapon.damage, weapon.range};
}

// ---------------------------------------------------------------------------------------
// Pieces that stop bullets and swings.

namespace {

// The side of a grid cell, in metres: a bullet's step at 60 Hz (1.5 m) touches one to four.
constexpr float grid_cell = 2.0f;
// A query that would visit more cells than this checks every box instead.
constexpr int most_cells = 64;

// Rounding slack for a segment: a thousandth of its coordinates' magnitudes. A sum rather
// than a maximum, so that NaN or infinity anywhere makes the slack NaN or infinite.
float segment_slack(Vec2 from, Vec2 to) {
    return 1e-3f * (std::abs(from.x) + std::abs(from.z) + std::abs(to.x) + std::abs(to.z));
}

// The segment's bounds widened by `slack`. A NaN coordinate anywhere makes a bound NaN.
struct Span {
    float lo_x, lo_z, hi_x, hi_z;
};

Span span_of(Vec2 from, Vec2 to, float slack) {
    return {(from.x < to.x ? from.x : to.x) - slack, (from.z < to.z ? from.z : to.z) - slack,
            (from.x < to.x ? to.x : from.x) + slack, (from.z < to.z ? to.z : from.z) + slack};
}

bool finite(const Span& s) {
    return std::isfinite(s.lo_x) && std::isfinite(s.lo_z) && std::isfinite(s.hi_x) && std::isfinite(s.hi_z);
}

// False only when the bounds certainly do not meet. Every comparison with NaN is false, so
// NaN in either keeps the piece.
template <typename Box>
bool overlaps(const Box& box, const Span& s) {
    return !(s.lo_x > box.max_x || s.hi_x < box.min_x || s.lo_z > box.max_z || s.hi_z < box.min_z);
}

}  // namespace

int Blockers::col_of(float x) const {
    const float c = std::floor((x - grid_x_) / grid_cell);
    return c < 0.0f ? 0 : c > static_cast<float>(cols_ - 1) ? cols_ - 1 : static_cast<int>(c);
}

int Blockers::row_of(float z) const {
    const float r = std::floor((z - grid_z_) / grid_cell);
    return r < 0.0f ? 0 : r > static_cast<float>(rows_ - 1) ? rows_ - 1 : static_cast<int>(r);
}

void Blockers::track(std::span<const Piece> pieces) {
    if (std::ranges::equal(pieces, source_, same_piece)) return;

    source_.assign(pieces.begin(), pieces.end());
    pieces_.clear();
    boxes_.clear();
    for (const Piece& piece : pieces) {
        if (!blocks_bullets(piece.kind)) continue;
        // The rectangle's bounds on the map, widened by a centimetre and a thousandth of
        // the magnitudes involved: far more than the rounding of segment_entry's frame
        // conversion and slab clipping, so no piece it could report as touched is skipped.
        // A piece with a non-finite field gets NaN bounds, which never skip it.
        const float theta = piece.rotation_deg * deg_to_rad;
        const float c = std::abs(std::cos(theta));
        const float s = std::abs(std::sin(theta));
        const float half_x = 0.5f * (c * piece.size.x + s * piece.size.z);
        const float half_z = 0.5f * (s * piece.size.x + c * piece.size.z);
        const float margin = 0.01f + 1e-3f * (std::abs(piece.at.x) + std::abs(piece.at.z) + half_x + half_z);
        pieces_.push_back(piece);
        boxes_.push_back({piece.at.x - half_x - margin, piece.at.z - half_z - margin, piece.at.x + half_x + margin,
                          piece.at.z + half_z + margin, 0, 0, 0, 0});
    }

    // The grid spans the finite boxes; the others are loose.
    loose_.clear();
    Span all{0.0f, 0.0f, 0.0f, 0.0f};
    bool any = false;
    for (std::uint32_t i = 0; i < boxes_.size(); ++i) {
        const Box& b = boxes_[i];
        if (!finite(Span{b.min_x, b.min_z, b.max_x, b.max_z})) {
            loose_.push_back(i);
            continue;
        }
        all = any ? Span{std::min(all.lo_x, b.min_x), std::min(all.lo_z, b.min_z), std::max(all.hi_x, b.max_x),
                         std::max(all.hi_z, b.max_z)}
                  : Span{b.min_x, b.min_z, b.max_x, b.max_z};
        any = true;
    }
    grid_x_ = all.lo_x;
    grid_z_ = all.lo_z;
    const auto cells_across = [](float extent) {
        const float n = std::floor(extent / grid_cell) + 1.0f;
        return static_cast<int>(std::clamp(n, 1.0f, 1024.0f));
    };
    cols_ = cells_across(all.hi_x - all.lo_x);
    rows_ = cells_across(all.hi_z - all.lo_z);

    // Count, then fill, each cell's list (in box order).
    const auto cell_count = static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_);
    cell_start_.assign(cell_count + 1, 0);
    for (Box& b : boxes_) {
        if (!finite(Span{b.min_x, b.min_z, b.max_x, b.max_z})) continue;
        b.first_col = col_of(b.min_x);
        b.last_col = col_of(b.max_x);
        b.first_row = row_of(b.min_z);
        b.last_row = row_of(b.max_z);
        for (int r = b.first_row; r <= b.last_row; ++r)
            for (int c = b.first_col; c <= b.last_col; ++c) ++cell_start_[static_cast<std::size_t>(r * cols_ + c) + 1];
    }
    for (std::size_t c = 0; c < cell_count; ++c) cell_start_[c + 1] += cell_start_[c];
    cell_items_.assign(cell_start_[cell_count], 0);
    std::vector<std::uint32_t> filled(cell_start_.begin(), cell_start_.end() - 1);
    for (std::uint32_t i = 0; i < boxes_.size(); ++i) {
        const Box& b = boxes_[i];
        if (!finite(Span{b.min_x, b.min_z, b.max_x, b.max_z})) continue;
        for (int r = b.first_row; r <= b.last_row; ++r)
            for (int c = b.first_col; c <= b.last_col; ++c)
                cell_items_[filled[static_cast<std::size_t>(r * cols_ + c)]++] = i;
    }
}

template <typename Visit>
void Blockers::visit_near(Vec2 from, Vec2 to, Visit&& visit) const {
    const Span span = span_of(from, to, segment_slack(from, to));

    const bool on_grid = finite(span) && !boxes_.empty();
    const int first_col = on_grid ? col_of(span.lo_x) : 0;
    const int last_col = on_grid ? col_of(span.hi_x) : 0;
    const int first_row = on_grid ? row_of(span.lo_z) : 0;
    const int last_row = on_grid ? row_of(span.hi_z) : 0;
    if (!on_grid || (last_col - first_col + 1) * (last_row - first_row + 1) > most_cells) {
        // NaN, infinity or a long segment: every box, in list order.
        for (std::uint32_t i = 0; i < boxes_.size(); ++i)
            if (overlaps(boxes_[i], span) && visit(i)) return;
        return;
    }

    for (int r = first_row; r <= last_row; ++r) {
        for (int c = first_col; c <= last_col; ++c) {
            const auto cell = static_cast<std::size_t>(r * cols_ + c);
            for (std::uint32_t k = cell_start_[cell]; k < cell_start_[cell + 1]; ++k) {
                const std::uint32_t i = cell_items_[k];
                const Box& box = boxes_[i];
                // A box covering several of the visited cells is taken in the first of them.
                if (c != std::max(box.first_col, first_col) || r != std::max(box.first_row, first_row)) continue;
                if (overlaps(box, span) && visit(i)) return;
            }
        }
    }
    for (const std::uint32_t i : loose_)
        if (overlaps(boxes_[i], span) && visit(i)) return;
}

SegmentHit Blockers::first_hit(Vec2 from, Vec2 to) const {
    SegmentHit best;
    visit_near(from, to, [&](std::uint32_t i) {
        const SegmentHit hit = segment_entry(pieces_[i], from, to);
        if (hit.hit && (!best.hit || hit.t < best.t)) best = hit;
        return best.hit && best.t == 0.0f;  // nothing can be met earlier than the start
    });
    return best;
}

bool Blockers::blocked(Vec2 from, Vec2 to) const {
    bool hit = false;
    visit_near(from, to, [&](std::uint32_t i) { return hit = segment_entry(pieces_[i], from, to).hit; });
    return hit;
}

Flight flight_of(const Bullet& bullet, float dt, const Blockers& blockers) {
    const float travel = std::min(bullet.range_left, dt * bullet_speed);
    const Vec2 end = bullet.position + bullet.direction * travel;
    return {bullet.position, end, travel, blockers.first_hit(bullet.position, end),
            BodyReach::around(bullet.position, end)};
}

Landing land(Bullet& bullet, const Flight& flight, SegmentHit body) {
    if (body.hit && (!flight.wall.hit || body.t <= flight.wall.t)) return Landing::Body;
    if (flight.wall.hit) return Landing::Wall;
    bullet.position = flight.end;
    bullet.range_left -= flight.travel;
    return bullet.range_left > 0.0f ? Landing::Flying : Landing::Spent;
}

bool in_swing(Vec2 origin, Vec2 aim, float range, Vec2 target, const Blockers& blockers) {
    const Vec2 towards = target - origin;
    const float distance = length(towards);
    if (!(distance <= range + body_radius)) return false;

    // The cosine is clamped: rounding may put it a hair beyond 1 for a body dead ahead,
    // where acos would give NaN and miss it.
    const float inv = 1.0f / distance;
    if (std::isfinite(inv) && inv > 0.0f) {
        const float cosine = std::clamp(dot(aim, towards * inv), -1.0f, 1.0f);
        if (!(std::acos(cosine) <= swing_half_arc)) return false;
    }
    return !blockers.blocked(origin, target);
}

}  // namespace vb
