// The username form's layout: everything hangs from the title's baseline at 30% of the
// window height.
#include "client/draw/palette.hpp"
#include "client/menus/screens.hpp"
#include "client/menus/text_input.hpp"
#include "client/menus/ui.hpp"

namespace vb::menus {

// Edits `name` in place from this frame's input, draws the form, and returns true when the name is
// to be submitted. Typing is handled before drawing, so the box already shows this frame's keys.
// While `pending` is set the name is frozen and nothing can be submitted, though the button is
// still drawn with its waiting label.
bool pick_name(Canvas& canvas, const Input& input, std::string& name, bool pending,
               const std::optional<std::string>& error) {
    if (!pending) text_input::type_name_input(name, input, text_input::username_length);

    const float y0 = canvas.size().z * 0.30f;
    ui::clear(canvas);
    ui::title(canvas, y0);
    ui::text(canvas, "Pick your username", y0 + 70.0f, 36, draw::palette::white);
    ui::text(canvas, "3 to 16 letters, digits or underscores", y0 + 108.0f, 24, draw::palette::grey);
    ui::text_box(canvas, name, y0 + 140.0f, input.time);
    const bool clicked = ui::button(canvas, input, pending ? "Saving..." : "Continue", y0 + 230.0f, true);
    if (error) ui::text(canvas, *error, y0 + 340.0f, 26, draw::palette::message_red);

    // Enter counts as a click on the button; an empty name blocks both.
    return !pending && (clicked || input.was_pressed(Key::Enter)) && !name.empty();
}

}  // namespace vb::menus
