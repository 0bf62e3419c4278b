// The "Play as..." form's layout: everything hangs from the title's baseline at 28% of the
// window height.
#include "client/draw/palette.hpp"
#include "client/menus/screens.hpp"
#include "client/menus/text_input.hpp"
#include "client/menus/ui.hpp"
#include "core/utf8.hpp"

namespace vb::menus {

// Runs one frame of the form: it settles which box has the focus, applies the typing to that box,
// draws everything, then picks the answer. That order lets a click or Tab take effect on the same
// frame's keys and on the boxes drawn below. The focus and both texts live in `form`, which the
// caller keeps between frames.
FormChoice play_as(Canvas& canvas, const Input& input, NameForm& form, bool asks_password, bool pending,
                   const std::optional<std::string>& error) {
    const float y0 = canvas.size().z * 0.28f;
    const float name_box = y0 + 122.0f;
    const float password_box = y0 + 226.0f;
    // Keeps the button 94 pixels below the top of the last box in either layout: 320 - 226 with a
    // password, 216 - 122 without.
    const float play = asks_password ? y0 + 320.0f : y0 + 216.0f;

    // Where the typing goes: a click on a box, or Tab from one to the other.
    if (!asks_password) {
        // Resets a focus left over from a form that had a password box; otherwise the typing would
        // go to a field that is not drawn.
        form.on_password = false;
    } else if (ui::box_clicked(canvas, input, name_box)) {
        form.on_password = false;
    } else if (ui::box_clicked(canvas, input, password_box)) {
        form.on_password = true;
    } else if (input.was_pressed(Key::Tab)) {
        form.on_password = !form.on_password;
    }
    if (!pending) {
        if (form.on_password) {
            text_input::type_password_input(form.password, input);
        } else {
            text_input::type_name_input(form.name, input, text_input::username_length);
        }
    }

    ui::clear(canvas);
    ui::title(canvas, y0);
    ui::text(canvas, "Play as", y0 + 64.0f, 36, draw::palette::white);
    ui::text(canvas, "Username: 3 to 16 letters, digits or underscores", y0 + 108.0f, 22, draw::palette::grey);
    ui::text_box(canvas, form.name, name_box, input.time, !form.on_password);
    if (asks_password) {
        ui::text(canvas, "The server's password", y0 + 212.0f, 22, draw::palette::grey);
        // The stars follow the UTF-8 count rather than the byte length, so a two-byte letter does
        // not show as two.
        ui::text_box(canvas, std::string(utf8::count(form.password), '*'), password_box, input.time, form.on_password);
    }
    const bool clicked = ui::button(canvas, input, pending ? "Signing in..." : "Play", play, true);
    const bool back = ui::button(canvas, input, "Back", play + 80.0f, false);
    if (error) ui::text(canvas, *error, play + 200.0f, 26, draw::palette::message_red);

    // Tested before submission and without regard to `pending`, so the player can still leave
    // while signing in.
    if (back || input.was_pressed(Key::Escape)) return FormChoice::Back;
    const bool complete = !form.name.empty() && (!asks_password || !form.password.empty());
    if (!pending && complete && (clicked || input.was_pressed(Key::Enter))) return FormChoice::Submit;
    return FormChoice::None;
}

}  // namespace vb::menus
