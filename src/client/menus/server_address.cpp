// The "Server..." form's layout: everything hangs from the title's baseline at 30% of the
// window height.
#include "client/draw/palette.hpp"
#include "client/menus/screens.hpp"
#include "client/menus/text_input.hpp"
#include "client/menus/ui.hpp"

namespace vb::menus {

FormChoice server_address(Canvas& canvas, const Input& input, std::string& address,
                          const std::optional<std::string>& error) {
    // Typing goes before the drawing and the Enter test, so characters typed this frame already
    // show in the box and count towards the address not being empty.
    text_input::type_address_input(address, input);

    const float y0 = canvas.size().z * 0.30f;
    ui::clear(canvas);
    ui::title(canvas, y0);
    ui::text(canvas, "Server address", y0 + 64.0f, 36, draw::palette::white);
    ui::text(canvas, "As the host gives it, for example http://192.168.1.5:24650", y0 + 104.0f, 22,
             draw::palette::grey);
    ui::wide_text_box(canvas, address, y0 + 124.0f, input.time);
    const bool connect = ui::button(canvas, input, "Connect", y0 + 214.0f, true);
    const bool back = ui::button(canvas, input, "Back", y0 + 294.0f, false);
    if (error) ui::text(canvas, *error, y0 + 400.0f, 26, draw::palette::message_red);

    // Going back wins when Escape and Enter arrive on the same frame.
    if (back || input.was_pressed(Key::Escape)) return FormChoice::Back;
    // "Connect" is drawn even over an empty address; the click or Enter is then ignored and the
    // form stays up.
    if (!address.empty() && (connect || input.was_pressed(Key::Enter))) return FormChoice::Submit;
    return FormChoice::None;
}

}  // namespace vb::menus
