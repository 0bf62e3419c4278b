// The practice world: one player running the weapon chain alone against target dummies that
// stand at the map's targets, take damage, die, come back and heal. The player cannot be
// hurt. The practice screen feeds it the sampled controls every frame and turns its events
// into effect cues.
#pragma once

#include <cstddef>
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

// A practice target: a body of radius 0.3 standing on its target point.
struct Dummy {
    Vec2 position;
    float health = full_health;
    float max_health = full_health;
    float since_hit = 0.0f;   // seconds since it last took damage
    float respawn_in = 0.0f;  // seconds until it returns; meaningful while dead

    bool alive() const { return health > 0.0f; }

    friend bool operator==(const Dummy&, const Dummy&) = default;
};

// The cases of `WorldEvent`, defined ahead of it so that they are complete types there.
namespace world_event {

// A gun fired (once per trigger pull, not per pellet).
struct Shot {
    Category category = Category::Smg;
    Vec2 muzzle;
    Vec2 direction;
    friend bool operator==(const Shot&, const Shot&) = default;
};
// The melee weapon swung.
struct Swing {
    Vec2 origin;
    Vec2 direction;
    friend bool operator==(const Swing&, const Swing&) = default;
};
// A bullet stopped against a piece.
struct Impact {
    Vec2 at;
    friend bool operator==(const Impact&, const Impact&) = default;
};
// A dummy was hit; `direction` runs from the player to the dummy, (1, 0) if undefined.
struct Hit {
    float damage = 0.0f;
    Vec2 at;
    std::size_t target = 0;  // dummy index
    Vec2 direction;
    friend bool operator==(const Hit&, const Hit&) = default;
};
// A dummy's health reached 0; `at` is the dummy's position.
struct Kill {
    Vec2 at;
    friend bool operator==(const Kill&, const Kill&) = default;
};
// The chain advanced to `slot`, whose weapon is `name`.
struct NewWeapon {
    std::string name;
    std::size_t slot = 0;
    friend bool operator==(const NewWeapon&, const NewWeapon&) = default;
};
// The kill with the last slot's weapon completed the chain.
struct ChainDone {
    friend bool operator==(const ChainDone&, const ChainDone&) = default;
};

}  // namespace world_event

// What happened in the latest step. The cases are in their stored order.
struct WorldEvent {
    using Shot = world_event::Shot;
    using Swing = world_event::Swing;
    using Impact = world_event::Impact;
    using Hit = world_event::Hit;
    using Kill = world_event::Kill;
    using NewWeapon = world_event::NewWeapon;
    using ChainDone = world_event::ChainDone;

    std::variant<Shot, Swing, Impact, Hit, Kill, NewWeapon, ChainDone> detail;

    friend bool operator==(const WorldEvent&, const WorldEvent&) = default;
};
static_assert(std::is_default_constructible_v<WorldEvent>);

// The practice world. The weapon in hand (`chain`, `slot`, `weapon`, `reload_left`, `ammo`,
// `cooldown`, `swap_left`) is its `Loadout`, shared with the fighters of a match.
class World : public Loadout {
public:
    MapDef map;       // copy of the loaded map
    Arsenal arsenal;  // kept so that a new run can be rolled
    MovementParams movement;
    std::vector<Piece> pieces;       // the four outer walls, then the map's pieces
    std::vector<Bullet> bullets;     // in flight, oldest first
    std::vector<Dummy> dummies;      // one per map target, in the map's order
    std::vector<WorldEvent> events;  // what happened in the latest step
    Vec2 position;                   // centre of the player's body
    Vec2 aim{0.0f, 1.0f};            // unit facing; south at the start
    bool done = false;               // the chain has been completed

    // A world ready to play: dummies on the targets, a freshly rolled chain from the
    // shared generator, the player on the first Red spawn facing south. The arsenal must
    // be validated and the map must have a Red spawn, as every loaded map has.
    World(const MapDef& map, const Arsenal& arsenal, const MovementParams& movement);

    // Advances the world by `dt` seconds and leaves this step's events in `events`:
    // the player moves, the dummies heal or count down to their return, the bullets fly
    // (bullets fired in this step move from the next one), then the weapon fires.
    void step(const InputState& input, float dt);

    // The parts of a step.
    void move_player(const InputState& input, float dt);
    void fly_bullets(float dt);
    // Strikes every living dummy in the swing's reach with the weapon's damage.
    void swing(const WeaponDef& weapon);
    // The dummy at `index` takes `amount` at the point `at`; a kill advances the chain.
    void damage(std::size_t index, float amount, Vec2 at);

private:
    void fire(std::uint32_t count);

    Blockers blockers_;
    std::vector<Vec2> bodies_;  // scratch: the living dummies' centres for movement
};

}  // namespace vb
