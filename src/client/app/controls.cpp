// Play controls.
#include "client/app/controls.hpp"

namespace vb::app {
namespace {

float axis(bool positive, bool negative) { return (positive ? 1.0f : 0.0f) - (negative ? 1.0f : 0.0f); }

}  // namespace

InputState read_controls(const Input& input, Vec2 aim) {
    InputState state;
    state.move_axis.x = axis(input.is_held(Key::D), input.is_held(Key::A));
    state.move_axis.y = axis(input.is_held(Key::W), input.is_held(Key::S));
    state.sprint = input.is_held(Key::LeftShift) || input.is_held(Key::RightShift);
    state.aim_at = aim;
    // A click shorter than a frame (down and up between two frames) still pulls the trigger
    // for that frame, whatever the weapon's fire mode.
    state.fire_held = input.mouse_held || input.mouse_pressed;
    state.fire_pressed = input.mouse_pressed;
    state.reload = input.was_pressed(Key::R);
    return state;
}

}  // namespace vb::app
