// One frame of a player's controls, as both game modes consume it: the practice world reads
// it directly, the game server receives it in the `input` message.
#pragma once

#include "core/vec2.hpp"

namespace vb {

// The movement keys as an axis pair: x is right minus left, y is up minus down, each -1, 0
// or 1 from the keyboard. Up moves north, towards -z on the map.
struct MoveAxis {
    float x = 0.0f;
    float y = 0.0f;

    friend constexpr bool operator==(MoveAxis, MoveAxis) = default;
};

struct InputState {
    MoveAxis move_axis;
    bool sprint = false;        // either Shift key held
    Vec2 aim_at;                // the map point the player aims at
    bool fire_held = false;     // left mouse button held this frame
    bool fire_pressed = false;  // left mouse button went down this frame
    bool reload = false;        // the reload key went down this frame

    friend constexpr bool operator==(const InputState&, const InputState&) = default;
};

}  // namespace vb
