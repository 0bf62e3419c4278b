// A 4v4 online match in full swing, as a stream of snapshots the way a game server sends
// them: eight players on the Hangar moving and aiming at each other, bullets in flight, and
// in every snapshot shots, hits and an impact, with a kill (and the killer's new weapon)
// now and then. For pictures and benchmarks of the online frame.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "core/vec2.hpp"
#include "core/wire.hpp"

namespace vb::test {

// The local player's id in the busy match: "ace" of team Red.
inline constexpr std::uint32_t busy_you = 1;

// Snapshot number `k` of the stream (about 30 a second). The local player stands at
// (0, -6) facing south; team-mates behind it, opponents across the middle of the map.
inline Snapshot busy_snapshot(std::uint32_t k) {
    struct Seat {
        const char* name;
        Team team;
        Vec2 home;
    };
    static constexpr Seat seats[] = {
        {"ace", Team::Red, {0.0f, -6.0f}},    {"brick", Team::Red, {-3.0f, -8.5f}},
        {"coyote", Team::Red, {3.5f, -9.0f}}, {"dune", Team::Red, {-6.5f, -12.0f}},
        {"ember", Team::Blue, {0.5f, 2.5f}},  {"fjord", Team::Blue, {4.5f, 0.5f}},
        {"gale", Team::Blue, {-5.0f, 3.0f}},  {"hollow", Team::Blue, {2.0f, 9.0f}},
    };
    static constexpr const char* guns[] = {"Viper", "Kestrel", "Longbow", "Hammer"};
    static constexpr Category categories[] = {Category::Smg, Category::AssaultRifle, Category::Dmr, Category::Shotgun};
    static constexpr FireMode modes[] = {FireMode::Auto, FireMode::Auto, FireMode::Semi, FireMode::Semi};
    const float t = static_cast<float>(k) / 30.0f;

    Snapshot s;
    s.time_left = 300.0f - t;
    s.red_kills = 9 + k / 30;
    s.blue_kills = 7;
    for (std::uint32_t i = 0; i < 8; ++i) {
        const Seat& seat = seats[i];
        PlayerState p;
        p.id = i + 1;
        p.name = seat.name;
        p.team = seat.team;
        const float phase = static_cast<float>(i) * 0.8f;
        p.position = seat.home + Vec2{0.6f * std::sin(t * 1.3f + phase), 0.4f * std::cos(t + phase)};
        const Vec2 target = seats[(i + 4) % 8].home;
        const Vec2 to = target - p.position;
        const float length = std::sqrt(to.x * to.x + to.z * to.z);
        p.aim = length > 0.0f ? to * (1.0f / length) : Vec2{0.0f, 1.0f};
        p.health = 0.35f + 0.65f * static_cast<float>((i * 37 + k) % 20) / 20.0f;
        p.alive = i != 7;  // one opponent waits to come back
        p.respawn_in = p.alive ? 0.0f : 2.2f;
        const std::uint32_t gun = i % 4;
        p.slot = 2 + gun;
        p.weapon = guns[gun];
        p.category = categories[gun];
        p.mode = modes[gun];
        p.magazine = 30;
        p.ammo = 30 - (k + i) % 30;
        if (i == 0 && k % 90 > 75) p.reload_progress = static_cast<float>(k % 90 - 75) / 15.0f;
        p.kills = 3 + (i * 5) % 7;
        p.deaths = 1 + i % 4;
        p.assists = i % 3;
        p.best_streak = i == 0 ? 4 : 1 + i % 3;
        p.next_weapon = guns[(gun + 1) % 4];
        s.players.push_back(std::move(p));
    }

    for (std::uint32_t b = 0; b < 6; ++b) {
        const PlayerState& shooter = s.players[b];
        const float flown = 1.0f + static_cast<float>((k + 3 * b) % 10);
        s.bullets.push_back({shooter.position + shooter.aim * flown, shooter.aim});
    }

    const PlayerState& me = s.players[0];
    const PlayerState& foe = s.players[4];
    s.events.push_back({MatchEvent::Shot{me.id, me.position + me.aim * 0.6f, me.aim, me.category}});
    s.events.push_back({MatchEvent::Shot{foe.id, foe.position + foe.aim * 0.6f, foe.aim, foe.category}});
    s.events.push_back({MatchEvent::Hit{foe.id, me.id, foe.position, 12.0f, me.aim}});
    s.events.push_back({MatchEvent::Impact{{-4.0f + static_cast<float>(k % 8), -1.0f}}});
    if (k % 30 == 29) {
        s.events.push_back({MatchEvent::Kill{me.id, foe.id, foe.position}});
        s.events.push_back({MatchEvent::NewWeapon{me.id, me.slot + 1, *me.next_weapon}});
        s.events.push_back({MatchEvent::Kill{s.players[5].id, s.players[2].id, s.players[2].position}});
    }
    return s;
}

}  // namespace vb::test
