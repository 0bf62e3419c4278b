// The pause overlay drawn over a frozen match or practice frame: the pause menu with the
// controls listed, or the confirmation before leaving. Immediate mode: it draws and reports
// this frame's choice, keeping no state. Sizes are window pixels (no UI scale).
#pragma once

#include <cstdint>

#include "platform/canvas.hpp"
#include "platform/input.hpp"

namespace vb {

// The pause overlay of the match and practice screens.
enum class MenuState : std::uint8_t { Off, Paused, Confirm };

namespace hud {

// What the player chose on the overlay this frame.
enum class MenuAnswer : std::uint8_t { None, Resume, Leave };

// Draws the overlay for `menu` (Paused or Confirm; Off draws nothing and answers None) in an
// online match or in practice, and answers Resume ("Resume", "Stay") or Leave ("Leave the
// match", "Back to the menu", "Leave") on the frame one of those buttons is clicked.
MenuAnswer draw_menu(Canvas& canvas, const Input& input, MenuState menu, bool online);

}  // namespace hud
}  // namespace vb
