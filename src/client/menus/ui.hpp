// Menu widgets: immediate-mode functions that draw at once and keep no state between frames.
// Each centres itself horizontally in the window and takes its vertical place from the
// caller. Sizes are window pixels (the HUD's UI scale does not apply); texts are placed by
// their baseline, buttons and text boxes by their top edge.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/canvas.hpp"
#include "platform/input.hpp"

namespace vb::menus::ui {

// Buttons and text boxes share one box size.
inline constexpr float widget_width = 420.0f;
inline constexpr float widget_height = 64.0f;

// Colours of the widgets beyond the shared palette.
inline constexpr Color primary_hover{1.0f, 0.63f, 0.3f, 1.0f};
inline constexpr Color plain_fill{0.13f, 0.14f, 0.17f, 1.0f};
inline constexpr Color plain_hover{0.2f, 0.21f, 0.25f, 1.0f};

// The left edge of the widget box: (window width - 420) / 2, negative in a narrow window.
float widget_left(const Canvas& canvas);

// Fills the whole window with the background colour; screens call it first.
void clear(Canvas& canvas);

// `text` in the built-in font at `size`, centred horizontally, its baseline at `y`.
void text(Canvas& canvas, std::string_view text, float y, std::uint16_t size, Color colour);
// The same centred on `x` instead of the window's middle.
void text_at(Canvas& canvas, std::string_view text, float x, float y, std::uint16_t size, Color colour);

// The word "VOLBRAND" at size 96, "VOLB" in white and "RAND" in orange, the pair centred as a
// whole and the second half starting exactly at the first half's measured width.
void title(Canvas& canvas, float y);

// A 420 x 64 button with its top at `y` and its label centred in it (size 30, baseline 41
// below the top). The fill lightens while the mouse is over the box (edges included).
// True only on the frame the left button goes down over the box.
bool button(Canvas& canvas, const Input& input, std::string_view label, float y, bool primary);

// A 420 x 64 text box with its top at `y`: dark fill, an orange outline 3 pixels thick, and
// `value` followed by a cursor at size 32, 18 pixels inside the left edge. The cursor is "_"
// during the first half of every second since start (`time`) and a space during the second.
// A box that is not `focused` (of two on a screen, the one not typed into) has a grey
// outline and no cursor.
void text_box(Canvas& canvas, std::string_view value, float y, double time, bool focused = true);
// Whether the left button went down over the 420 x 64 box with its top at `y` this frame.
bool box_clicked(const Canvas& canvas, const Input& input, float y);

// A wider box for an address: 720 pixels (or the window's width less 40, if narrower), text
// at size 26, and of a `value` too long for it the end that fits, after "...".
inline constexpr float wide_box_width = 720.0f;
void wide_text_box(Canvas& canvas, std::string_view value, float y, double time);

// A small plain button: `label` at size 26 centred in the box at (`left`, `top`); true only on
// the frame the left button goes down over it.
bool small_button(Canvas& canvas, const Input& input, std::string_view label, float left, float top, float width,
                  float height);

}  // namespace vb::menus::ui
