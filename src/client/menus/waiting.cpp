// The waiting screen: the title at 35% of the window height and one grey line at half.
#include "client/draw/palette.hpp"
#include "client/menus/screens.hpp"
#include "client/menus/ui.hpp"

namespace vb::menus {

void waiting(Canvas& canvas, std::string_view line) {
    ui::clear(canvas);
    ui::title(canvas, canvas.size().z * 0.35f);
    ui::text(canvas, line, canvas.size().z * 0.5f, 30, draw::palette::grey);
}

}  // namespace vb::menus
