// A practice App set up for measuring: the first automatic gun of the rolled chain in hand and
// dummies that cannot die, so that the chain never moves on and, with the trigger held on
// the dummy in front of the spawn, every frame carries bullets, hits, sparks and reloads.
#pragma once

#include <limits>
#include <variant>

#include "client/app/app.hpp"
#include "core/builtin.hpp"

namespace vb::bench {

// The dummy in front of the first Red spawn.
inline constexpr Vec2 busy_target{0.0f, -16.0f};

inline app::App busy_practice() {
    app::LaunchOptions options;
    options.practice = true;
    app::AppServices services;  // no saved session of the user's is read
    services.sessions = [] { return std::optional<account::SessionStore>(); };
    app::App app(options,
                 app::Content{builtin::map("hangar").value(), builtin::weapons().value(), builtin::movement().value()},
                 std::move(services));
    World& world = app.current<app::screen::Practice>().world;
    for (std::size_t slot = 0; slot < world.chain.size(); ++slot) {
        if (world.chain[slot].mode == FireMode::Auto) {
            world.equip(slot);
            break;
        }
    }
    for (Dummy& dummy : world.dummies) {
        dummy.max_health = std::numeric_limits<float>::max();
        dummy.health = dummy.max_health;
    }
    return app;
}

// The input of one busy frame: the trigger held, the mouse on the target.
inline Input busy_input(const app::App& app, Input input) {
    const World& world = app.current<app::screen::Practice>().world;
    input.mouse_held = true;
    input.mouse = draw::render::view(world.position, input.window).world_to_screen(busy_target, input.window);
    return input;
}

}  // namespace vb::bench
