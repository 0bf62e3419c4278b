// The versus match: the rules that a game server runs for one online match. Players of two
// teams move, fire, reload, heal, die and come back; bullets and swings hurt players of the
// other team; every kill moves the killer one slot along their own chain, a kill with the
// last slot's weapon (the pan) wins for the killer's team, and when the clock runs out first
// the team with more kills wins. The client never runs a match; it receives the events and
// the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/combat.hpp"
#include "core/input.hpp"
#include "core/map.hpp"
#include "core/movement.hpp"
#include "core/vec2.hpp"
#include "core/weapons.hpp"

namespace vb {

// The cases of `MatchResult`, defined ahead of it so that they are complete types there.
namespace match_result {

struct Won {
    Team team = Team::Red;
    friend bool operator==(const Won&, const Won&) = default;
};
struct Draw {
    friend bool operator==(const Draw&, const Draw&) = default;
};

}  // namespace match_result

// How a match ended.
struct MatchResult {
    using Won = match_result::Won;
    using Draw = match_result::Draw;

    std::variant<Won, Draw> detail;

    static MatchResult won(Team team) { return {Won{team}}; }
    static MatchResult draw() { return {Draw{}}; }

    friend bool operator==(const MatchResult&, const MatchResult&) = default;
};
static_assert(std::is_default_constructible_v<MatchResult>);

// The cases of `MatchEvent`, defined ahead of it so that they are complete types there.
namespace match_event {

// A player's gun fired (once per trigger pull, not per pellet).
struct Shot {
    std::uint32_t player = 0;
    Vec2 muzzle;
    Vec2 direction;
    Category category = Category::Smg;
    friend bool operator==(const Shot&, const Shot&) = default;
};
// A player's melee weapon swung.
struct Swing {
    std::uint32_t player = 0;
    Vec2 origin;
    Vec2 direction;
    friend bool operator==(const Swing&, const Swing&) = default;
};
// A bullet stopped against a piece at `at`.
struct Impact {
    Vec2 at;
    friend bool operator==(const Impact&, const Impact&) = default;
};
// `by` hit `victim` for `damage` at `at`; `direction` runs from the attacker to the victim.
struct Hit {
    std::uint32_t victim = 0;
    std::uint32_t by = 0;
    Vec2 at;
    float damage = 0.0f;
    Vec2 direction;
    friend bool operator==(const Hit&, const Hit&) = default;
};
// `victim` died from `killer`'s hit; `at` is where the victim stood.
struct Kill {
    std::uint32_t killer = 0;
    std::uint32_t victim = 0;
    Vec2 at;
    friend bool operator==(const Kill&, const Kill&) = default;
};
// `player` advanced to chain slot `slot`, whose weapon is `name`.
struct NewWeapon {
    std::uint32_t player = 0;
    std::size_t slot = 0;
    std::string name;
    friend bool operator==(const NewWeapon&, const NewWeapon&) = default;
};
// A dead player came back.
struct Respawn {
    std::uint32_t player = 0;
    friend bool operator==(const Respawn&, const Respawn&) = default;
};
// The match is decided; the last event of a match.
struct Over {
    MatchResult result;
    friend bool operator==(const Over&, const Over&) = default;
};

}  // namespace match_event

// Something that happened in a match, in the order of the cases' stored values.
struct MatchEvent {
    using Shot = match_event::Shot;
    using Swing = match_event::Swing;
    using Impact = match_event::Impact;
    using Hit = match_event::Hit;
    using Kill = match_event::Kill;
    using NewWeapon = match_event::NewWeapon;
    using Respawn = match_event::Respawn;
    using Over = match_event::Over;

    std::variant<Shot, Swing, Impact, Hit, Kill, NewWeapon, Respawn, Over> detail;

    friend bool operator==(const MatchEvent&, const MatchEvent&) = default;
};
static_assert(std::is_default_constructible_v<MatchEvent>);

// One player in a match. The weapon in hand (`chain`, `slot`, `weapon`, `reload_left`,
// `ammo`, `cooldown`, `swap_left`) is its `Loadout`, shared with the practice world.
struct Fighter : Loadout {
    std::uint32_t id = 0;  // unique in the match
    Team team = Team::Red;
    Vec2 position;                          // body centre
    Vec2 aim{0.0f, 1.0f};                   // unit vector
    float health = full_health;             // alive while above 0
    float since_hit = 0.0f;                 // seconds since last damage
    float respawn_in = 0.0f;                // seconds until coming back; meaningful while dead
    std::vector<std::uint32_t> damaged_by;  // who damaged it in its current life, each once
    std::uint32_t kills = 0;
    std::uint32_t deaths = 0;
    std::uint32_t assists = 0;
    std::uint32_t streak = 0;  // kills since its last death
    std::uint32_t best_streak = 0;

    bool alive() const { return health > 0.0f; }
};

// A bullet in flight, with the shooter who gets the credit and the team it cannot hurt.
struct MatchBullet : Bullet {
    std::uint32_t owner = 0;
    Team team = Team::Red;

    friend bool operator==(const MatchBullet&, const MatchBullet&) = default;
};

// A player joining a match.
struct Entrant {
    std::uint32_t id = 0;
    Team team = Team::Red;
};

// Each player's latest controls by id. A player without an entry stands still, keeps its
// aim and holds no trigger.
using MatchInputs = std::map<std::uint32_t, InputState>;

class Match {
public:
    MapDef map;                        // copy of the map, for its spawn areas
    std::vector<Piece> pieces;         // the four outer walls, then the map's pieces
    std::vector<Fighter> players;      // every player, in a fixed order
    std::vector<MatchBullet> bullets;  // in flight, oldest first
    std::vector<MatchEvent> events;    // produced since they were last taken
    MovementParams movement;
    float time_left = 0.0f;             // seconds on the match clock
    std::optional<MatchResult> result;  // set once, then never changes

    // Starts a match: every entrant, in the given order, with its own chain rolled from
    // the shared generator, its weapon being drawn, facing the middle of the map. The n-th
    // player of a team starts on the team's n-th spawn point, or on a free point of the
    // team's spawn area when the spawn points run out. Fails on a repeated id, on a team
    // without spawn points or spawn area, on a clock that is not zero or more seconds, and
    // on an arsenal that rolls an empty chain.
    static std::expected<Match, std::string> create(const MapDef& map, const Arsenal& arsenal,
                                                    const MovementParams& movement, std::span<const Entrant> entrants,
                                                    float time_left);

    // One server tick of `dt` seconds: players move; the living heal and the dead count
    // down, coming back on a free point of their spawn area; bullets fly (bullets fired in
    // this tick move from the next one); each living player's weapon fires, reloads and
    // swaps; the clock runs. A decided match no longer changes.
    void step(const MatchInputs& inputs, float dt);

    // The events produced since the last call, leaving none behind.
    std::vector<MatchEvent> take_events();

    // The rules a tick is built from.
    void move_players(const MatchInputs& inputs, float dt);
    void fly_bullets(float dt);
    void swing(std::size_t index, const WeaponDef& weapon);
    void damage(std::size_t index, std::uint32_t attacker_id, float amount, Vec2 at);
    void run_clock(float dt);
    std::uint32_t team_kills(Team team) const;

    // The index of the player with this id.
    std::optional<std::size_t> index_of(std::uint32_t id) const;
    // A point of one of the team's spawn areas where a body overlaps no living player and
    // no piece: random points first (from the shared generator), then an orderly search.
    Vec2 free_spawn_point(Team team) const;

private:
    Match() = default;
    void respawn(Fighter& fighter);
    void fire(std::size_t index, std::uint32_t count);

    Blockers blockers_;
    std::vector<Vec2> bodies_;         // scratch: the other living players' centres
    std::vector<std::size_t> struck_;  // scratch: the players one swing strikes
};

}  // namespace vb
