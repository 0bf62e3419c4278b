// Shared helpers of the simulation tests: small weapons and maps whose numbers are easy to
// follow, the built-in content, and a simple pilot that walks a body around the pieces of a
// map along a grid route, for the scripted runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/builtin.hpp"
#include "core/collision.hpp"
#include "core/input.hpp"
#include "core/map.hpp"
#include "core/movement.hpp"
#include "core/weapons.hpp"

namespace vb::fixtures {

inline constexpr float frame = 1.0f / 60.0f;

inline constexpr float nan = std::numeric_limits<float>::quiet_NaN();
inline constexpr float inf = std::numeric_limits<float>::infinity();

// A float's bits, for comparing results exactly (NaNs and signed zeros included).
inline std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// ---- Weapons -----------------------------------------------------------------------------

inline WeaponDef auto_gun(float interval = 0.1f, std::uint32_t magazine = 30, float reload = 2.0f) {
    return WeaponDef{.name = "Auto",
                     .category = Category::Smg,
                     .mode = FireMode::Auto,
                     .damage = 20.0f,
                     .interval = interval,
                     .magazine = magazine,
                     .reload = reload,
                     .pellets = 1,
                     .spread_deg = 0.0f,
                     .range = 30.0f};
}

inline WeaponDef semi_gun(float damage = 40.0f) {
    return WeaponDef{.name = "Semi",
                     .category = Category::Dmr,
                     .mode = FireMode::Semi,
                     .damage = damage,
                     .interval = 0.2f,
                     .magazine = 10,
                     .reload = 2.5f,
                     .pellets = 1,
                     .spread_deg = 0.0f,
                     .range = 60.0f};
}

inline WeaponDef shotgun() {
    return WeaponDef{.name = "Shotgun",
                     .category = Category::Shotgun,
                     .mode = FireMode::Semi,
                     .damage = 12.0f,
                     .interval = 0.25f,
                     .magazine = 2,
                     .reload = 2.5f,
                     .pellets = 9,
                     .spread_deg = 8.0f,
                     .range = 14.0f};
}

inline WeaponDef pan() {
    return WeaponDef{.name = "Pan",
                     .category = Category::Melee,
                     .mode = FireMode::Melee,
                     .damage = 60.0f,
                     .interval = 0.6f,
                     .range = 1.4f};
}

// An arsenal whose chain is exactly these weapons, in order: one weapon per category, so
// the roll has no choice to make. The last one must be the melee weapon.
inline Arsenal arsenal_of(std::vector<WeaponDef> weapons) {
    Arsenal arsenal;
    for (const WeaponDef& weapon : weapons) arsenal.chain.push_back(weapon.category);
    arsenal.weapons = std::move(weapons);
    return arsenal;
}

inline MovementParams tuning() { return MovementParams{.walk_speed = 4.5f, .sprint_speed = 6.5f}; }

// ---- Maps --------------------------------------------------------------------------------

inline Piece piece(PieceKind kind, Vec2 at, Vec2 size, float rotation_deg = 0.0f) {
    return Piece{.kind = kind, .at = at, .size = size, .rotation_deg = rotation_deg};
}

// An open 40 m square floor: Red spawns at (0, 0), Blue at (0, 10), with spawn areas around
// them, and the given pieces and practice targets.
inline MapDef open_floor(std::vector<Piece> pieces = {}, std::vector<Vec2> targets = {}) {
    MapDef map;
    map.name = "Test floor";
    map.size = {40.0f, 40.0f};
    map.spawns = {{Team::Blue, {0.0f, 10.0f}}, {Team::Red, {0.0f, 0.0f}}, {Team::Red, {2.0f, 0.0f}}};
    map.spawn_areas = {{Team::Red, {0.0f, -15.0f}, {6.0f, 4.0f}}, {Team::Blue, {0.0f, 15.0f}, {6.0f, 4.0f}}};
    map.pieces = std::move(pieces);
    map.targets = std::move(targets);
    return map;
}

inline MapDef hangar() {
    auto map = builtin::map("hangar");
    EXPECT_TRUE(map) << map.error();
    return map ? *map : MapDef{};
}

inline Arsenal builtin_arsenal() {
    auto arsenal = builtin::weapons();
    EXPECT_TRUE(arsenal) << arsenal.error();
    return arsenal ? *arsenal : Arsenal{};
}

// ---- Driving -----------------------------------------------------------------------------

// Controls that press nothing and aim at `aim_at`.
inline InputState aiming_at(Vec2 aim_at) {
    InputState input;
    input.aim_at = aim_at;
    return input;
}

// Controls that hold (and press) the trigger while aiming at `aim_at`.
inline InputState firing_at(Vec2 aim_at) {
    InputState input = aiming_at(aim_at);
    input.fire_held = true;
    input.fire_pressed = true;
    return input;
}

// The movement keys that walk from `from` towards `to`.
inline MoveAxis steer(Vec2 from, Vec2 to) {
    const Vec2 d = to - from;
    const float len = length(d);
    if (len < 1e-4f) return {};
    return {d.x / len, -d.z / len};  // up on the keys is north, towards -z
}

// A route over a grid of half-metre cells: a cell is open when a body with some room to
// spare fits there without touching a piece and keeps clear of the given bodies.
class RoutePlanner {
public:
    RoutePlanner(std::span<const Piece> pieces, Vec2 floor_size)
            : pieces_(pieces.begin(), pieces.end()),
              cols_(static_cast<int>(floor_size.x / cell)),
              rows_(static_cast<int>(floor_size.z / cell)),
              origin_{-floor_size.x / 2.0f + cell / 2.0f, -floor_size.z / 2.0f + cell / 2.0f},
              open_(static_cast<std::size_t>(cols_ * rows_), false) {
        for (int r = 0; r < rows_; ++r)
            for (int c = 0; c < cols_; ++c) {
                const Vec2 p = centre(c, r);
                open_[index(c, r)] = resolve(p, clearance, pieces_) == p;
            }
    }

    // Points to walk through from `from` to `to`, ending on `to`; empty when no route.
    std::vector<Vec2> route(Vec2 from, Vec2 to, std::span<const Vec2> avoid) const {
        std::vector<bool> open = open_;
        for (const Vec2 body : avoid)
            for (int r = 0; r < rows_; ++r)
                for (int c = 0; c < cols_; ++c)
                    if (length(centre(c, r) - body) < 0.9f) open[index(c, r)] = false;

        const auto start = nearest_open(from, open);
        const auto goal = nearest_open(to, open);
        if (!start || !goal) return {};

        std::vector<int> came_from(open.size(), -1);
        std::deque<int> queue{*start};
        came_from[static_cast<std::size_t>(*start)] = *start;
        while (!queue.empty() && came_from[static_cast<std::size_t>(*goal)] < 0) {
            const int at = queue.front();
            queue.pop_front();
            const int c = at % cols_;
            const int r = at / cols_;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const int nc = c + dc;
                    const int nr = r + dr;
                    if ((dc == 0 && dr == 0) || !inside(nc, nr) || !open[index(nc, nr)]) continue;
                    // Diagonals only where both straight neighbours are open: no corner cutting.
                    if (dc != 0 && dr != 0 && (!open[index(c + dc, r)] || !open[index(c, r + dr)])) continue;
                    const int next = nr * cols_ + nc;
                    if (came_from[static_cast<std::size_t>(next)] >= 0) continue;
                    came_from[static_cast<std::size_t>(next)] = at;
                    queue.push_back(next);
                }
        }
        if (came_from[static_cast<std::size_t>(*goal)] < 0) return {};

        std::vector<Vec2> points{to};
        for (int at = *goal; at != *start; at = came_from[static_cast<std::size_t>(at)])
            points.push_back(centre(at % cols_, at / cols_));
        std::reverse(points.begin(), points.end());
        return points;
    }

private:
    static constexpr float cell = 0.5f;
    static constexpr float clearance = 0.45f;

    Vec2 centre(int c, int r) const {
        return {origin_.x + static_cast<float>(c) * cell, origin_.z + static_cast<float>(r) * cell};
    }
    bool inside(int c, int r) const { return c >= 0 && r >= 0 && c < cols_ && r < rows_; }
    std::size_t index(int c, int r) const { return static_cast<std::size_t>(r * cols_ + c); }

    std::optional<int> nearest_open(Vec2 p, const std::vector<bool>& open) const {
        std::optional<int> best;
        float best_distance = 0.0f;
        for (int r = 0; r < rows_; ++r)
            for (int c = 0; c < cols_; ++c) {
                if (!open[index(c, r)]) continue;
                const float d = length(centre(c, r) - p);
                if (!best || d < best_distance) {
                    best = r * cols_ + c;
                    best_distance = d;
                }
            }
        return best;
    }

    std::vector<Piece> pieces_;
    int cols_;
    int rows_;
    Vec2 origin_;
    std::vector<bool> open_;
};

// Follows a route: the movement keys towards its next point, dropping points once reached.
class Pilot {
public:
    explicit Pilot(RoutePlanner planner) : planner_(std::move(planner)) {}

    // The movement keys for a body at `position` heading for `goal`, re-planning when the
    // goal moves or now and then, going round the `avoid` bodies.
    MoveAxis towards(Vec2 position, Vec2 goal, std::span<const Vec2> avoid) {
        if (route_.empty() || length(goal - goal_) > 0.25f || ++age_ > 30) {
            route_ = planner_.route(position, goal, avoid);
            // The route starts on the cell nearest the body, which may lie behind it.
            if (route_.size() > 1) route_.erase(route_.begin());
            goal_ = goal;
            age_ = 0;
        }
        while (route_.size() > 1 && length(route_.front() - position) < 0.3f) route_.erase(route_.begin());
        if (route_.empty()) return steer(position, goal);
        return steer(position, route_.front());
    }

private:
    RoutePlanner planner_;
    std::vector<Vec2> route_;
    Vec2 goal_;
    int age_ = 0;
};

}  // namespace vb::fixtures
