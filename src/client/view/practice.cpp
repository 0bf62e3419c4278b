// The practice world translated for the renderer, the HUD and the effects player.
#include "client/view/practice.hpp"

#include <variant>

#include "core/text.hpp"

namespace vb::view::scene {

namespace {

// Turns a const practice world into what the presentation needs, without changing the world. One
// function builds the frame's Scene from the world's current state: living dummies, bullets, the
// weapon and its reload, the chain, then the local player. The other walks the world's event list
// and gives each event one cue. Neither calls the other or keeps state between calls, so both can
// run in either order on the same world. Text and figures are copied into the results, while the
// map pieces stay the world's.
HeldGun held(const WeaponDef& weapon) { return {weapon.category, weapon.mode}; }

}  // namespace

Scene practice(const World& world) {
    Scene scene;
    scene.bodies.reserve(world.dummies.size());
    for (std::size_t i = 0; i < world.dummies.size(); ++i) {
        const Dummy& dummy = world.dummies[i];
        // Dead dummies are skipped, so a body's place in `bodies` can differ from its dummy's
        // index.
        if (!dummy.alive()) continue;
        Body body;
        body.position = dummy.position;
        body.aim = {0.0f, 1.0f};
        // The id is the index in `world.dummies`, which keeps it steady when an earlier dummy
        // dies: with dummy 0 dead, dummy 1 is the first body but still has id 1.
        body.id = static_cast<std::uint32_t>(i);
        // A dummy without a positive maximum gets 0 instead of a division by zero.
        body.health = dummy.max_health > 0.0f ? dummy.health / dummy.max_health : 0.0f;
        body.side = Side::Enemy;
        scene.bodies.push_back(std::move(body));
    }

    scene.bullets.reserve(world.bullets.size());
    for (const Bullet& bullet : world.bullets) {
        scene.bullets.push_back({bullet.position, bullet.direction});
    }

    const WeaponDef& weapon = world.weapon;
    scene.weapon = weapon.name;
    // `reload_progress` stays absent unless a reload is running. With 0.5 s left of a 2 s reload
    // it is 1 - 0.5 / 2 = 0.75.
    if (world.reload_left) {
        // A reload of no length is over as soon as it starts.
        scene.reload_progress = weapon.reload > 0.0f ? 1.0f - *world.reload_left / weapon.reload : 1.0f;
    }
    scene.ammo = world.ammo;
    scene.magazine = weapon.magazine;
    scene.swapping = world.swap_left > 0.0f;
    scene.mode = weapon.mode;
    scene.category = weapon.category;
    scene.chain.reserve(world.chain.size());
    for (const WeaponDef& slot : world.chain) scene.chain.push_back(slot.category);
    // Adding 1 to the slot, rather than taking 1 from the size, keeps an empty chain from wrapping
    // around. Of 15 slots, slot 13 still has a next weapon and slot 14 has none.
    if (world.slot + 1 < world.chain.size()) {
        const WeaponDef& next = world.chain[world.slot + 1];
        scene.next_weapon = NextWeapon{next.name, next.category};
    }
    if (world.done) scene.banner = std::string(play_again_banner);

    Body me;
    me.position = world.position;
    me.aim = world.aim;
    me.id = Body::practice_player_id;
    me.health = 1.0f;
    me.gun = held(weapon);
    // Reads the flag set on the scene above, so this must come after it.
    me.swapping = scene.swapping;
    me.side = Side::Me;
    scene.me = std::move(me);

    scene.pieces = world.pieces;
    scene.half_size = world.map.size * 0.5f;
    scene.eye = world.position;
    scene.slot = world.slot;
    scene.chain_done = world.done;
    return scene;
}

std::vector<Cue> practice_cues(const World& world) {
    std::vector<Cue> cues;
    cues.reserve(world.events.size());
    for (const WorldEvent& event : world.events) {
        // The lambda is compiled once per event type, and `if constexpr` drops the branches that
        // don't match, so each branch may use fields that only its own event has.
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, WorldEvent::Shot>) {
                    cues.emplace_back(cue::Shot{e.category, true, e.muzzle, e.direction});
                } else if constexpr (std::is_same_v<E, WorldEvent::Swing>) {
                    cues.emplace_back(cue::Swing{true, e.origin, e.direction, world.weapon.range});
                } else if constexpr (std::is_same_v<E, WorldEvent::Impact>) {
                    cues.emplace_back(cue::Impact{e.at});
                } else if constexpr (std::is_same_v<E, WorldEvent::Hit>) {
                    cues.emplace_back(
                        cue::Hit{true, false, e.at, static_cast<std::uint32_t>(e.target), e.direction, e.damage});
                } else if constexpr (std::is_same_v<E, WorldEvent::Kill>) {
                    cues.emplace_back(cue::Kill{true, e.at});
                } else if constexpr (std::is_same_v<E, WorldEvent::NewWeapon>) {
                    cues.emplace_back(
                        cue::Banner{cat("Kill!  Next: ", e.name, "  (", e.slot + 1, "/", world.chain.size(), ")")});
                } else {
                    // Takes every event type not named above, so a new one needs its own branch
                    // before this or it shows the final banner.
                    cues.emplace_back(cue::FinalBanner{std::string(chain_done_banner)});
                }
            },
            event.detail);
    }
    return cues;
}

}  // namespace vb::view::scene
