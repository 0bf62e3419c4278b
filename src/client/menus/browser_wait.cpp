// The browser-wait screen's layout: everything hangs from the title's baseline at 35% of the
// window height.
#include "client/draw/palette.hpp"
#include "client/menus/screens.hpp"
#include "client/menus/ui.hpp"

namespace vb::menus {

// Draws one frame of the wait screen and returns whether Cancel was chosen in it, keeping nothing
// between frames. Each row sits at a fixed offset from `y0`: in a window 1000 pixels high the
// title is at 350 and the button at 530. The note's row stays reserved when there is no note, so
// the button does not jump when one appears.
bool browser_wait(Canvas& canvas, const Input& input, std::string_view address,
                  const std::optional<std::string>& note) {
    const float y0 = canvas.size().z * 0.35f;
    ui::clear(canvas);
    ui::title(canvas, y0);
    ui::text(canvas, "Finish signing in in your browser.", y0 + 60.0f, 30, draw::palette::white);
    ui::text(canvas, address, y0 + 100.0f, 22, draw::palette::grey);
    if (note) ui::text(canvas, *note, y0 + 140.0f, 24, draw::palette::message_red);
    const bool cancel = ui::button(canvas, input, "Cancel", y0 + 180.0f, false);
    ui::text(canvas, "If the page cannot finish, Cancel: you can practise, or choose another server.", y0 + 290.0f, 22,
             draw::palette::grey);
    return cancel;
}

}  // namespace vb::menus
