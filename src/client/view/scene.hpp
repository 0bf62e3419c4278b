// The scene: a read-only description of one frame of play, the seam between the game modes
// (the practice world, the online match) and the presentation (renderer and HUD).
//
// A scene is built, drawn and dropped within one frame. It owns copies of everything except
// the map pieces, which it borrows from its producer, so it never outlives the producer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/map.hpp"
#include "core/vec2.hpp"
#include "core/weapons.hpp"

namespace vb::view {

// A figure's relation to the local viewer. Every target dummy is an Enemy.
enum class Side : std::uint8_t { Me, Ally, Enemy };

// The weapon drawn in a figure's hands.
struct HeldGun {
    Category category = Category::Smg;
    FireMode mode = FireMode::Auto;

    friend bool operator==(const HeldGun&, const HeldGun&) = default;
};

// One drawable figure.
struct Body {
    // The id of the practice player's own figure.
    static constexpr std::uint32_t practice_player_id = 4294967295u;

    std::optional<std::string> name;  // absent for dummies and the practice player: no tag
    Vec2 position;
    Vec2 aim{0.0f, 1.0f};        // unit vector; due south for dummies
    std::uint32_t id = 0;        // player id online; dummy index in practice
    float health = 1.0f;         // fraction of full, 0..1
    std::optional<HeldGun> gun;  // absent for dummies
    bool swapping = false;       // the gun is drawn lowered
    Side side = Side::Enemy;

    friend bool operator==(const Body&, const Body&) = default;
};

// A bullet in flight: where it is and its unit travel direction.
struct Tracer {
    Vec2 position;
    Vec2 direction;

    friend bool operator==(const Tracer&, const Tracer&) = default;
};

// One kill-feed line; the sides colour the two names.
struct FeedLine {
    std::string killer;
    std::string victim;
    Side killer_side = Side::Enemy;
    Side victim_side = Side::Enemy;
    // A line about one player rather than a kill: "left" or "is back" after `killer`'s name.
    std::optional<std::string> notice;

    friend bool operator==(const FeedLine&, const FeedLine&) = default;
};

// The team scoreboard of an online match. The pairs are indexed by Team (Red 0, Blue 1).
struct Scoreboard {
    std::uint64_t first_to = 0;  // kills that complete the chain: the number of slots
    float time_left = 0.0f;      // match clock, seconds
    std::array<std::uint32_t, 2> team_kills{};
    std::array<std::uint32_t, 2> top_kills{};  // best player of each team; 0 for no players
    Team team = Team::Red;                     // the local player's team

    friend bool operator==(const Scoreboard&, const Scoreboard&) = default;
};

// The weapon at the chain slot after the current one.
struct NextWeapon {
    std::string name;
    Category category = Category::Smg;

    friend bool operator==(const NextWeapon&, const NextWeapon&) = default;
};

// What every producer keeps:
//   - `bodies` holds living figures only, each Ally or Enemy, never the local player;
//   - `slot` < chain.size(), and weapon, category, mode, ammo and magazine describe it;
//   - `next_weapon` is present exactly when a slot follows (online: and the server named
//     its weapon), with that slot's category;
//   - `feed` holds at most `feed_limit` lines, oldest first;
//   - practice: empty feed, no ping, no score, `me` always present; online: `score`
//     present, `me` absent while the local player is dead (`eye` keeps the last position);
//   - `me`, when present, has side Me.
struct Scene {
    static constexpr std::size_t feed_limit = 4;

    std::vector<Body> bodies;
    std::vector<Tracer> bullets;
    std::string weapon;                    // the local player's current weapon
    std::optional<float> reload_progress;  // 0 at the start of a reload, 1 when done
    std::uint32_t ammo = 0;                // rounds left in the magazine
    std::uint32_t magazine = 0;            // magazine size, 0 for the melee weapon
    bool swapping = false;
    FireMode mode = FireMode::Auto;
    Category category = Category::Smg;
    std::vector<Category> chain;  // every slot's category, in chain order
    std::vector<FeedLine> feed;
    std::optional<NextWeapon> next_weapon;
    std::optional<std::string> banner;  // a centre message for the local player
    std::optional<Body> me;
    std::optional<std::uint32_t> ping_ms;
    std::optional<Scoreboard> score;
    std::span<const Piece> pieces;  // borrowed; the four outer walls included
    Vec2 half_size;                 // the floor spans -half_size..half_size
    Vec2 eye;                       // the local player's position
    std::uint64_t slot = 0;         // the local player's 0-based chain slot
    bool chain_done = false;        // the local player made the kill with the last slot
};

namespace scene {

// A measured round-trip time in seconds as whole milliseconds: rounded, clamped to the
// range of a u32 (a value that is not a number gives 0).
std::uint32_t round_trip_ms(double seconds);

}  // namespace scene
}  // namespace vb::view
