// The keyboard and mouse as play reads them: `read_controls` samples one frame of play
// controls.
#pragma once

#include "core/input.hpp"
#include "core/vec2.hpp"
#include "platform/input.hpp"

namespace vb::app {

// The play controls of this frame: D/A and W/S move, either Shift sprints, the left mouse
// button fires (a click within one frame too), R reloads; `aim` is the mouse position in
// world metres.
InputState read_controls(const Input& input, Vec2 aim);
}  // namespace vb::app
