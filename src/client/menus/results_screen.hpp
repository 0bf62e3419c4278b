// The results screen shown after an online match: the outcome in large letters, one row per
// player with kills, deaths, assists and kill ratio, and the button back to the room.
// Immediate mode: it draws the whole window and reports this frame's choice. Sizes are
// window pixels (no UI scale).
#pragma once

#include <span>
#include <string_view>

#include "client/view/online.hpp"
#include "platform/canvas.hpp"
#include "platform/input.hpp"

namespace vb::hud {

// Widest the table gets, and how far it keeps from the window's sides in all.
inline constexpr float results_table_width = 860.0f;
inline constexpr float results_table_margin = 40.0f;

// Draws the results for `title` ("VICTORY", "DEFEAT", "DRAW") and `rows` in display order.
// True when "Back to the room" was clicked or Enter was pressed this frame.
bool results_screen(Canvas& canvas, const Input& input, std::string_view title, std::span<const StatRow> rows);

}  // namespace vb::hud
