// The first screen's layout: everything in the middle hangs from the title's baseline at 35%
// of the window height; the row of small buttons sits 40 pixels above the bottom edge.
#include "client/draw/palette.hpp"
#include "client/menus/screens.hpp"
#include "client/menus/ui.hpp"
#include "core/text.hpp"

namespace vb::menus {
namespace {

constexpr float row_button_width = 200.0f;
constexpr float row_button_height = 52.0f;
constexpr float row_gap = 20.0f;
constexpr float row_margin = 40.0f;

}  // namespace

// The middle part is built first, moving `next` down past each button, then the bottom row, which
// is placed from the window's lower edge instead.
FirstChoice sign_in(Canvas& canvas, const Input& input, const FirstScreen& shown) {
    const Vec2 window = canvas.size();
    const float y0 = window.z * 0.35f;
    ui::clear(canvas);
    ui::title(canvas, y0);
    ui::text(canvas, "4v4 Volbrand. Fourteen guns, one pan.", y0 + 60.0f, 30, draw::palette::grey);

    FirstChoice choice = FirstChoice::None;
    // Keeps the first choice made in a frame, so the order of the calls below is the order of
    // precedence. The button is an argument, drawn before `pick` runs, so an earlier choice does
    // not stop later buttons from being drawn.
    const auto pick = [&](bool clicked, FirstChoice made) {
        if (clicked && choice == FirstChoice::None) choice = made;
    };
    // The buttons stack from here down, 80 pixels apart; the error goes under the last one.
    float next = y0 + 130.0f;
    // A problem replaces the ways in altogether, even if `google` or `name` is set.
    if (shown.problem) {
        ui::text(canvas, *shown.problem, y0 + 120.0f, 28, draw::palette::message_red);
        // Starts 20 pixels lower than the usual stack to leave room for the problem's line above
        // the button.
        next = y0 + 150.0f;
        pick(ui::button(canvas, input, "Retry", next, true), FirstChoice::Retry);
        next += 80.0f;
    } else {
        if (shown.google) {
            pick(ui::button(canvas, input, "Sign in with Google", next, true), FirstChoice::Google);
            next += 80.0f;
        }
        if (shown.name) {
            pick(ui::button(canvas, input, "Play as...", next, true), FirstChoice::PlayAs);
            next += 80.0f;
        }
        // `asking` matters only while no way in is offered. The line takes up one button's step,
        // so an error still falls below it.
        if (!shown.google && !shown.name) {
            const std::string_view line = shown.asking ? "Asking the server how to sign in..."
                                                       : "This server offers no sign-in this game can use.";
            ui::text(canvas, line, y0 + 150.0f, 26, draw::palette::grey);
            next += 80.0f;
        }
    }
    // With both ways in shown, `next` has reached y0 + 290 and the error's baseline is y0 + 330;
    // with one it is y0 + 250.
    if (!shown.error.empty()) ui::text(canvas, shown.error, next + 40.0f, 26, draw::palette::message_red);

    const float row_top = window.z - row_margin - row_button_height;
    // Three buttons and two gaps make 640 pixels, so in a window 1280 wide the row starts at 320
    // and its buttons at 320, 540 and 760.
    const float row_left = (window.x - (3.0f * row_button_width + 2.0f * row_gap)) / 2.0f;
    ui::text(canvas, cat("Server: ", shown.server), row_top - 22.0f, 20, draw::palette::grey);
    const auto row_button = [&](std::string_view label, int place) {
        const float left = row_left + static_cast<float>(place) * (row_button_width + row_gap);
        return ui::small_button(canvas, input, label, left, row_top, row_button_width, row_button_height);
    };
    pick(row_button("Practice", 0), FirstChoice::Practice);
    pick(row_button("Server...", 1), FirstChoice::Server);
    pick(row_button("Quit", 2), FirstChoice::Quit);
    return choice;
}

// The strip is sized from the measured text, with 8 pixels to spare on either side, and runs from
// 34 to 6 pixels above the window's bottom edge.
void not_encrypted(Canvas& canvas) {
    constexpr float size = 18.0f;
    constexpr std::string_view mark = "not encrypted";
    const float width = canvas.measure_text(mark, size);
    const float bottom = canvas.size().z - 12.0f;
    canvas.rect(8.0f, bottom - 22.0f, width + 16.0f, 28.0f, Color{0.0f, 0.0f, 0.0f, 0.55f});
    canvas.text(mark, 16.0f, bottom - 2.0f, size, draw::palette::message_red);
}

}  // namespace vb::menus
