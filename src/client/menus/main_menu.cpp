// The main menu's layout: everything hangs from the title's baseline at 22% of the window
// height.
#include "client/draw/palette.hpp"
#include "client/menus/screens.hpp"
#include "client/menus/ui.hpp"
#include "core/text.hpp"

namespace vb::menus {
namespace {

constexpr float corner_width = 150.0f;
constexpr float corner_height = 44.0f;
constexpr float corner_margin = 20.0f;

// "Settings" in a small plain box in the top-right corner, clear of the centred column at
// every window width; true on the frame the left button goes down over it.
bool settings_button(Canvas& canvas, const Input& input) {
    const float left = canvas.size().x - corner_margin - corner_width;
    return ui::small_button(canvas, input, "Settings", left, corner_margin, corner_width, corner_height);
}

}  // namespace

MenuChoice main_menu(Canvas& canvas, const Input& input, std::string_view username,
                     const std::optional<std::string>& message) {
    const float y0 = canvas.size().z * 0.22f;
    ui::clear(canvas);
    ui::title(canvas, y0);
    ui::text(canvas, cat("Signed in as ", username), y0 + 60.0f, 30, draw::palette::grey);
    const bool create = ui::button(canvas, input, "Create a room", y0 + 110.0f, true);
    const bool join = ui::button(canvas, input, "Join with a code", y0 + 190.0f, true);
    const bool practise = ui::button(canvas, input, "Practice", y0 + 270.0f, false);
    const bool sign_out = ui::button(canvas, input, "Sign out", y0 + 350.0f, false);
    if (message) ui::text(canvas, *message, y0 + 460.0f, 26, draw::palette::message_red);
    const bool settings = settings_button(canvas, input);

    if (create) return MenuChoice::CreateRoom;
    if (join) return MenuChoice::JoinRoom;
    if (practise) return MenuChoice::Practice;
    if (settings) return MenuChoice::Settings;
    if (sign_out) return MenuChoice::SignOut;
    return MenuChoice::None;
}

}  // namespace vb::menus
