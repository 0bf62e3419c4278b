// Controls: the keys behind each play control.
#include "client/app/controls.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace vb::app {
namespace {

// Marks keys as down without marking them as newly pressed, which is the state in the middle of a
// long hold. Tests that need the moment of pressing call press or set the mouse flags themselves.
Input holding(std::initializer_list<Key> keys) {
    Input input;
    for (const Key key : keys) input.hold(key);
    return input;
}

TEST(Controls, MoveKeysMakeTheAxis) {
    struct Case {
        std::initializer_list<Key> held;
        MoveAxis axis;
    };
    // Opposite keys cancel instead of the later one winning, so W, A and D together leave (0, 1).
    // The order of the keys in a list therefore doesn't matter.
    const Case cases[] = {
        {{}, {0, 0}},
        {{Key::D}, {1, 0}},
        {{Key::A}, {-1, 0}},
        {{Key::W}, {0, 1}},
        {{Key::S}, {0, -1}},
        {{Key::D, Key::A}, {0, 0}},
        {{Key::W, Key::S}, {0, 0}},
        {{Key::W, Key::D}, {1, 1}},  // the consumer scales a diagonal to unit length
        {{Key::S, Key::A}, {-1, -1}},
        {{Key::W, Key::A, Key::D}, {0, 1}},
        {{Key::Up, Key::Right, Key::Left, Key::Down}, {0, 0}},  // arrows do not move
    };
    // The aim point is left at its default because it plays no part in the axis.
    for (const Case& c : cases) {
        EXPECT_EQ(read_controls(holding(c.held), {}).move_axis, c.axis) << c.axis.x << ", " << c.axis.y;
    }
}

TEST(Controls, SprintFireReloadAndAim) {
    struct Case {
        std::string name;
        Input input;
        bool sprint, fire_held, fire_pressed, reload;
    };
    Input left_shift = holding({Key::LeftShift});
    Input right_shift = holding({Key::RightShift});
    Input control = holding({Key::LeftControl});
    Input pressing_fire;
    pressing_fire.mouse_held = true;
    pressing_fire.mouse_pressed = true;
    Input holding_fire;
    holding_fire.mouse_held = true;
    Input tapping_fire;  // down and up again between two frames
    tapping_fire.mouse_pressed = true;
    Input pressing_reload;
    // Uses press where holding_reload uses hold: reloading answers to the press, so keeping R down
    // doesn't repeat it.
    pressing_reload.press(Key::R);
    const Input holding_reload = holding({Key::R});

    // fire_held is true when the button is down or was pressed this frame. The tap has mouse_held
    // false and mouse_pressed true, yet must give true for both fire flags, or a quick click would
    // be lost.
    const Case cases[] = {
        {"left shift sprints", left_shift, true, false, false, false},
        {"right shift sprints", right_shift, true, false, false, false},
        {"control does not", control, false, false, false, false},
        {"the button going down fires and is held", pressing_fire, false, true, true, false},
        {"a held button keeps firing", holding_fire, false, true, false, false},
        {"a click within one frame fires for that frame", tapping_fire, false, true, true, false},
        {"pressing R reloads", pressing_reload, false, false, false, true},
        {"holding R reloads no more", holding_reload, false, false, false, false},
    };
    for (const Case& c : cases) {
        // The aim point is handed in by the caller and must come out unchanged. Its two
        // coordinates differ in size and sign, so a swap or a lost sign would be noticed.
        const InputState state = read_controls(c.input, {12.5f, -3.0f});
        EXPECT_EQ(state.sprint, c.sprint) << c.name;
        EXPECT_EQ(state.fire_held, c.fire_held) << c.name;
        EXPECT_EQ(state.fire_pressed, c.fire_pressed) << c.name;
        EXPECT_EQ(state.reload, c.reload) << c.name;
        EXPECT_EQ(state.aim_at, (Vec2{12.5f, -3.0f})) << c.name;
    }
}
}  // namespace
}  // namespace vb::app
