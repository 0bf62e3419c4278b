// The sign-in screen's picture: the title, the tagline, the "Sign in with Google" button and
// the last error, if any.
#pragma once

#include <string_view>

#include "platform/canvas.hpp"
#include "platform/input.hpp"

namespace vb::signin_screen {

// Draws the whole screen for this frame; true when the sign-in button was clicked.
// `error` is shown under the button unless it is empty.
bool draw(Canvas& canvas, const Input& input, std::string_view error);

}  // namespace vb::signin_screen
