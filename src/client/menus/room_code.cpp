// The room-code form's layout: everything hangs from the title's baseline at 25% of the
// window height.
#include "client/draw/palette.hpp"
#include "client/menus/screens.hpp"
#include "client/menus/text_input.hpp"
#include "client/menus/ui.hpp"

namespace vb::menus {

// Applies this frame's typing to `code`, draws the form with the updated text, and then reports
// the choice. The caller owns `code` and keeps it between frames. Unlike the drawing, which is the
// same for a code of any length, the answer depends on the code being complete.
CodeChoice room_code(Canvas& canvas, const Input& input, std::string& code, const std::optional<std::string>& error) {
    text_input::type_code_input(code, input);

    const float y0 = canvas.size().z * 0.25f;
    ui::clear(canvas);
    ui::title(canvas, y0);
    ui::text(canvas, "Type the room code", y0 + 70.0f, 36, draw::palette::white);
    ui::text(canvas, "Six letters and digits, from the host", y0 + 108.0f, 24, draw::palette::grey);
    ui::text_box(canvas, code, y0 + 140.0f, input.time);
    const bool join = ui::button(canvas, input, "Join", y0 + 230.0f, true);
    const bool back = ui::button(canvas, input, "Back", y0 + 310.0f, false);
    if (error) ui::text(canvas, *error, y0 + 420.0f, 26, draw::palette::message_red);

    // A click on Join or Enter with a code of another length is ignored here. Join is tested
    // first, so it wins over Back in the same frame.
    if (code.size() == text_input::code_length && (join || input.was_pressed(Key::Enter))) return CodeChoice::Join;
    if (back || input.was_pressed(Key::Escape)) return CodeChoice::Back;
    return CodeChoice::None;
}

}  // namespace vb::menus
