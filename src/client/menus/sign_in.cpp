// The sign-in screen's layout: everything hangs from the title's baseline at 35% of the
// window height.
#include "client/menus/screens.hpp"

#include "client/draw/palette.hpp"
#include "client/menus/ui.hpp"

namespace vb::menus {

bool sign_in(Canvas& canvas, const Input& input, std::string_view error) {
    const float y0 = canvas.size().z * 0.35f;
    ui::clear(canvas);
    ui::title(canvas, y0);
    ui::text(canvas, "4v4 Volbrand. Fourteen guns, one pan.", y0 + 60.0f, 30, draw::palette::grey);
    const bool clicked = ui::button(canvas, input, "Sign in with Google", y0 + 130.0f, true);
    if (!error.empty()) ui::text(canvas, error, y0 + 250.0f, 26, draw::palette::message_red);
    return clicked;
}

}  // namespace vb::menus
