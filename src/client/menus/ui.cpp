// The menu widgets.
#include "client/menus/ui.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "client/draw/palette.hpp"

namespace vb::menus::ui {
namespace {

constexpr float title_size = 96.0f;
constexpr float label_size = 30.0f;
constexpr float label_baseline = 41.0f;
constexpr float box_text_size = 32.0f;
constexpr float box_text_inset = 18.0f;
constexpr float box_text_baseline = 42.0f;
constexpr float box_outline = 3.0f;

// The vertical mouse position is in `z`. All four edges count as inside, and the default size is
// that of the standard button and text box.
bool over(const Input& input, float left, float top, float width = widget_width, float height = widget_height) {
    const Vec2 m = input.mouse;
    return left <= m.x && m.x <= left + width && top <= m.z && m.z <= top + height;
}

// Switches every half unit of `time`: 0.3 gives step 0, shown, and 0.7 gives step 1, hidden.
bool cursor_on(double time) { return static_cast<long long>(std::floor(2.0 * time)) % 2 == 0; }

// The outline is drawn after the fill, which would otherwise cover its inner part.
void box(Canvas& canvas, float left, float y, float width, bool focused) {
    canvas.rect(left, y, width, widget_height, plain_fill);
    canvas.rect_lines(left, y, width, widget_height, box_outline,
                      focused ? draw::palette::orange : draw::palette::grey);
}

}  // namespace

// Drawing and hit tests both take their left edge from here, which keeps the clickable area on the
// picture.
float widget_left(const Canvas& canvas) { return (canvas.size().x - widget_width) / 2.0f; }

void clear(Canvas& canvas) { canvas.clear(draw::palette::background); }

void text(Canvas& canvas, std::string_view text, float y, std::uint16_t size, Color colour) {
    text_at(canvas, text, canvas.size().x / 2.0f, y, size, colour);
}

// `canvas.text` is given a left edge, so the text is moved left by half its measured width to
// centre it on `x`.
void text_at(Canvas& canvas, std::string_view text, float x, float y, std::uint16_t size, Color colour) {
    const float pixels = static_cast<float>(size);
    canvas.text(text, x - canvas.measure_text(text, pixels) / 2.0f, y, pixels, colour);
}

// The two halves differ in colour and need a draw call each; they are centred by their joint
// width, and the second starts where the first ends.
void title(Canvas& canvas, float y) {
    constexpr std::string_view first = "VOLB";
    constexpr std::string_view second = "RAND";
    const float w1 = canvas.measure_text(first, title_size);
    const float w2 = canvas.measure_text(second, title_size);
    const float left = (canvas.size().x - (w1 + w2)) / 2.0f;
    canvas.text(first, left, y, title_size, draw::palette::white);
    canvas.text(second, left + w1, y, title_size, draw::palette::orange);
}

// Keeps nothing between frames: the click counts only on a frame when `mouse_pressed` is set with
// the mouse over the button, so each call both draws and answers.
bool button(Canvas& canvas, const Input& input, std::string_view label, float y, bool primary) {
    const float left = widget_left(canvas);
    const bool hover = over(input, left, y);
    const Color fill = primary ? (hover ? primary_hover : draw::palette::orange) : (hover ? plain_hover : plain_fill);
    canvas.rect(left, y, widget_width, widget_height, fill);

    const float width = canvas.measure_text(label, label_size);
    canvas.text(label, left + (widget_width - width) / 2.0f, y + label_baseline, label_size,
                primary ? draw::palette::black : draw::palette::white);
    return hover && input.mouse_pressed;
}

void text_box(Canvas& canvas, std::string_view value, float y, double time, bool focused) {
    const float left = widget_left(canvas);
    box(canvas, left, y, widget_width, focused);
    std::string shown(value);
    // The value is drawn from a fixed left edge, so adding the cursor at its end does not move the
    // characters before it.
    if (focused) shown += cursor_on(time) ? '_' : ' ';
    canvas.text(shown, left + box_text_inset, y + box_text_baseline, box_text_size, draw::palette::white);
}

// Tests the rectangle `text_box` draws, so it must be given the same `y` as that box.
bool box_clicked(const Canvas& canvas, const Input& input, float y) {
    return input.mouse_pressed && over(input, widget_left(canvas), y);
}

void wide_text_box(Canvas& canvas, std::string_view value, float y, double time) {
    constexpr float size = 26.0f;
    // In a narrow window the box shrinks to leave 20 pixels on each side.
    const float width = std::min(wide_box_width, canvas.size().x - 40.0f);
    const float left = (canvas.size().x - width) / 2.0f;
    box(canvas, left, y, width, true);

    // The end of the value stays in sight while it is typed; the field holds ASCII only, so
    // dropping bytes from the front never splits a character.
    const float room = width - 2.0f * box_text_inset - canvas.measure_text("_", size);
    std::string shown(value);
    if (canvas.measure_text(shown, size) > room) {
        // Views the caller's `value` rather than `shown`, so `shown` can be rebuilt from it below.
        std::string_view tail = value;
        // Measures again after each dropped character, dots included. With equally wide characters
        // and room for six, "abcdefgh" ends as "...fgh". If even the dots do not fit, the tail
        // runs empty and the loop stops.
        while (!tail.empty() && canvas.measure_text(std::string("...").append(tail), size) > room)
            tail.remove_prefix(1);
        shown = std::string("...").append(tail);
    }
    // Added after the shortening, because `room` has already set aside the width of the
    // underscore.
    shown += cursor_on(time) ? '_' : ' ';
    canvas.text(shown, left + box_text_inset, y + box_text_baseline - 2.0f, size, draw::palette::white);
}

// Works like `button`, but the caller gives the place and size. The label's baseline follows the
// height: 9 pixels under the middle, or 35 below the top for a height of 52.
bool small_button(Canvas& canvas, const Input& input, std::string_view label, float left, float top, float width,
                  float height) {
    constexpr float size = 26.0f;
    const bool hover = over(input, left, top, width, height);
    canvas.rect(left, top, width, height, hover ? plain_hover : plain_fill);
    canvas.text(label, left + (width - canvas.measure_text(label, size)) / 2.0f, top + height / 2.0f + 9.0f, size,
                draw::palette::white);
    return hover && input.mouse_pressed;
}

}  // namespace vb::menus::ui
