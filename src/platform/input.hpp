// One snapshot of the keyboard, the mouse and typed text, taken once per frame by the
// window layer. The App and its screens read only this.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

#include "core/vec2.hpp"

namespace vb {

enum class Key : std::uint8_t {
    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    Num0,
    Num1,
    Num2,
    Num3,
    Num4,
    Num5,
    Num6,
    Num7,
    Num8,
    Num9,
    Escape,
    Enter,
    Backspace,
    Tab,
    Space,
    LeftShift,
    RightShift,
    LeftControl,
    RightControl,
    Left,
    Right,
    Up,
    Down,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Count
};

struct Input {
    std::bitset<static_cast<std::size_t>(Key::Count)> held;     // down now
    std::bitset<static_cast<std::size_t>(Key::Count)> pressed;  // went down during this frame
    Vec2 mouse;                                                 // window pixels, origin top left
    bool mouse_held = false;                                    // left button down now
    bool mouse_pressed = false;                                 // left button went down during this frame
    std::u32string typed;                                       // characters typed since the last frame, in order
    float frame_time = 0.0f;                                    // seconds since the last frame
    double time = 0.0;                                          // seconds since start
    Vec2 window{1280.0f, 800.0f};                               // window size in pixels (x: width, z: height)

    bool is_held(Key key) const { return held.test(static_cast<std::size_t>(key)); }
    bool was_pressed(Key key) const { return pressed.test(static_cast<std::size_t>(key)); }
    void hold(Key key) { held.set(static_cast<std::size_t>(key)); }
    void press(Key key) {
        held.set(static_cast<std::size_t>(key));
        pressed.set(static_cast<std::size_t>(key));
    }
};

}  // namespace vb
