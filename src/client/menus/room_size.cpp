// The room-size screen's layout: everything hangs from the title's baseline at 22% of the
// window height; one button per size, 80 pixels apart.
#include "client/draw/palette.hpp"
#include "client/menus/screens.hpp"
#include "client/menus/ui.hpp"
#include "core/text.hpp"

namespace vb::menus {

RoomSizeChoice room_size(Canvas& canvas, const Input& input) {
    const float y0 = canvas.size().z * 0.22f;
    ui::clear(canvas);
    ui::title(canvas, y0);
    ui::text(canvas, "How big is the room?", y0 + 60.0f, 32, draw::palette::white);
    RoomSizeChoice choice;
    for (std::uint64_t n = 2; n <= 4; ++n) {
        const float y = y0 + 110.0f + 80.0f * static_cast<float>(n - 2);
        if (ui::button(canvas, input, cat(n, " v ", n), y, true) && !choice.per_team) choice.per_team = n;
    }
    const bool back = ui::button(canvas, input, "Back", y0 + 360.0f, false);
    choice.back = back || input.was_pressed(Key::Escape);
    return choice;
}

}  // namespace vb::menus
