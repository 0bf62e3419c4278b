// The practice world. See world.hpp; the mechanics it shares with the match are in combat.
#include "core/world.hpp"

#include <algorithm>
#include <cassert>

namespace vb {
namespace {

// The first Red spawn in the map's list.
Vec2 first_red_spawn(const MapDef& map) {
    const auto red = std::ranges::find(map.spawns, Team::Red, &Spawn::team);
    assert(red != map.spawns.end() && "a loaded map always has a Red spawn");
    // With asserts compiled out, a map without a Red spawn yields a default Vec2 here instead of
    // dereferencing the end iterator.
    return red != map.spawns.end() ? red->at : Vec2{};
}

}  // namespace

World::World(const MapDef& the_map, const Arsenal& the_arsenal, const MovementParams& tuning)
        : map(the_map), arsenal(the_arsenal), movement(tuning) {
    const auto shell = map.shell();
    pieces.assign(shell.begin(), shell.end());
    pieces.insert(pieces.end(), map.pieces.begin(), map.pieces.end());

    dummies.reserve(map.targets.size());
    // A dummy's index equals its target's index in the map; Hit events use it to name the dummy.
    for (const Vec2 target : map.targets) dummies.push_back(Dummy{.position = target});

    chain = arsenal.build_chain();
    assert(!chain.empty() && "a validated arsenal rolls at least one slot");
    equip(0);

    position = first_red_spawn(map);
    blockers_.track(pieces);
}

void World::step(const InputState& input, float dt) {
    // Events last only until the next step, so the caller must read them in between.
    events.clear();
    move_player(input, dt);

    for (Dummy& dummy : dummies) {
        // This runs before any damage is dealt, so a dummy killed later in the step starts its
        // countdown in the next one.
        if (dummy.alive()) {
            heal(dummy.health, dummy.max_health, dummy.since_hit, dt);
        } else if (respawn_due(dummy.respawn_in, dt)) {
            dummy.health = dummy.max_health;
            dummy.since_hit = 0.0f;
        }
    }

    fly_bullets(dt);
    // A kill in fly_bullets can change the weapon, so the controls are applied afterwards, to
    // whichever weapon is then in hand.
    fire(operate(input, dt));
}

void World::fire(std::uint32_t count) {
    // A swing that kills may bring the next weapon into the hand; the rest of this step's
    // discharges belonged to the old one and are dropped (the new one is being drawn).
    const std::size_t firing_slot = slot;
    // Only a swing can change the slot here, since new bullets deal no damage until a later step.
    // With a count of 3, a first swing that advances the chain drops the other two.
    for (std::uint32_t i = 0; i < count && slot == firing_slot; ++i) {
        if (weapon.mode == FireMode::Melee) {
            events.emplace_back(WorldEvent::Swing{position, aim});
            swing(weapon);
        } else {
            events.emplace_back(WorldEvent::Shot{weapon.category, muzzle(position, aim), aim});
            for (std::uint32_t p = 0; p < weapon.pellets; ++p) bullets.push_back(pellet(weapon, position, aim));
        }
    }
}

void World::move_player(const InputState& input, float dt) {
    // Dead dummies are left out, so the player can walk through their spots.
    bodies_.clear();
    for (const Dummy& dummy : dummies)
        if (dummy.alive()) bodies_.push_back(dummy.position);
    position = walk(position, input, movement, dt, bodies_, pieces);
    // Facing is worked out from the position just reached, not the one before the move.
    aim = face(aim, position, input.aim_at);
}

void World::fly_bullets(float dt) {
    blockers_.track(pieces);
    // Bullets still flying are packed to the front in order. If the second of four lands, the
    // others move to 0, 1 and 2, and the resize keeps three. `kept` never passes `i`, so no unread
    // bullet is overwritten.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < bullets.size(); ++i) {
        Bullet bullet = bullets[i];
        const Flight flight = flight_of(bullet, dt, blockers_);

        SegmentHit body;
        std::size_t struck = 0;
        for (std::size_t d = 0; d < dummies.size(); ++d) {
            // Checked anew for each bullet: once one kills a dummy, later bullets in the same step
            // pass through it.
            if (!dummies[d].alive()) continue;
            const SegmentHit entry = flight.enters(dummies[d].position);
            if (nearer(entry, body)) {
                body = entry;
                struck = d;
            }
        }

        switch (land(bullet, flight, body)) {
            case Landing::Flying:
                bullets[kept++] = bullet;
                break;
            case Landing::Spent:
                break;
            case Landing::Body:
                // The damage comes from the bullet, so a shot from an earlier weapon keeps its own
                // strength, and its kill still advances the chain.
                damage(struck, bullet.damage, flight.point_at(body.t));
                break;
            case Landing::Wall:
                events.emplace_back(WorldEvent::Impact{flight.point_at(flight.wall.t)});
                break;
        }
    }
    bullets.resize(kept);
}

// `with` can refer to the `weapon` member, as it does when called from fire, so its values are
// copied before any damage can replace that weapon.
void World::swing(const WeaponDef& with) {
    blockers_.track(pieces);
    // Decide every strike before dealing any: a kill may change the weapon in hand.
    const float amount = with.damage;
    const float range = with.range;
    const std::size_t count = dummies.size();
    std::vector<bool> struck(count, false);
    for (std::size_t d = 0; d < count; ++d)
        struck[d] = dummies[d].alive() && in_swing(position, aim, range, dummies[d].position, blockers_);
    // Each kill goes through damage separately, so one swing that kills two dummies can advance
    // the chain twice.
    for (std::size_t d = 0; d < count; ++d)
        if (struck[d]) damage(d, amount, dummies[d].position);
}

void World::damage(std::size_t index, float amount, Vec2 at) {
    assert(index < dummies.size());
    Dummy& dummy = dummies[index];
    // Reports the full amount, not the health lost: 30 damage to a dummy with 10 health is
    // recorded as 30.
    events.emplace_back(WorldEvent::Hit{amount, at, index, unit_or(dummy.position - position, {1.0f, 0.0f})});
    if (!dummy.alive()) return;

    dummy.since_hit = 0.0f;
    // Clamping at zero makes the exact comparison below reliable: 10 minus 30 gives 0, not -20.
    dummy.health = std::max(dummy.health - amount, 0.0f);
    if (dummy.health != 0.0f) return;

    dummy.respawn_in = respawn_delay;
    events.emplace_back(WorldEvent::Kill{dummy.position});
    // After the chain is completed, dummies still die and return, but kills no longer advance it
    // or repeat ChainDone.
    if (done) return;
    if (advance()) {
        events.emplace_back(WorldEvent::NewWeapon{weapon.name, slot});
    } else {
        done = true;
        events.emplace_back(WorldEvent::ChainDone{});
    }
}

}  // namespace vb
