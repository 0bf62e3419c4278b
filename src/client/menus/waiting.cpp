// The waiting screen (the title at 35% of the window height and one grey line at half), and
// the strip that says a match is waiting for the server.
#include "client/draw/palette.hpp"
#include "client/menus/screens.hpp"
#include "client/menus/ui.hpp"

namespace vb::menus {

void waiting(Canvas& canvas, std::string_view line) {
    ui::clear(canvas);
    ui::title(canvas, canvas.size().z * 0.35f);
    ui::text(canvas, line, canvas.size().z * 0.5f, 30, draw::palette::grey);
}

void connection_problem(Canvas& canvas) {
    const Vec2 size = canvas.size();
    canvas.set_screen_space();
    const float y = size.z / 3.0f;
    canvas.rect(0.0f, y - 40.0f, size.x, 64.0f, draw::palette::panel);
    ui::text(canvas, "Connection problem...", y + 2.0f, 30, draw::palette::white);
}

}  // namespace vb::menus
