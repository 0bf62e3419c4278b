// The pause overlay: a dimmed frame, a striped panel, and the menu or the confirmation.
#include "client/menus/screens.hpp"

#include <string_view>

#include "client/draw/hud.hpp"
#include "client/draw/palette.hpp"
#include "client/menus/ui.hpp"

namespace vb::menus {
namespace {

// Draws one frame of the overlay on top of what the canvas already holds and turns the frame's
// input into an answer. The window size gives the panel's top-left corner, the corner gives the
// baseline `b`, and the headings, buttons and controls hang from those. The caller passes the menu
// state in each frame and has to act on the answer, since nothing here changes that state.
constexpr Color dim{0.0f, 0.0f, 0.0f, 0.62f};
constexpr float panel_width = 560.0f;
constexpr float stripe_height = 10.0f;

// A line of text with its left edge at `x` and its baseline at `y`.
void text_at(Canvas& canvas, std::string_view text, float x, float y, Color colour) {
    canvas.text(text, x, y, 22.0f, colour);
}

// The controls in three rows of two pairs: name (grey), keys (white), name, keys.
void draw_controls(Canvas& canvas, float b) {
    struct Row {
        std::string_view cells[4];
    };
    constexpr Row rows[] = {
        {{"Move", "W A S D", "Sprint", "Shift"}},
        {{"Aim", "Mouse", "Fire", "Left click"}},
        {{"Reload", "R", "Pause", "Esc"}},
    };
    constexpr float baselines[] = {270.0f, 304.0f, 338.0f};
    constexpr float columns[] = {0.0f, 90.0f, 220.0f, 310.0f};
    // Starts the block 200 pixels left of the window's centre: in a window 1000 wide, `l` is 300
    // and the last column begins at 610.
    const float l = canvas.size().x / 2.0f - 200.0f;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Even cells are names and odd cells are keys, so the colour follows from the column's
            // parity.
            text_at(canvas, rows[r].cells[c], l + columns[c], b + baselines[r],
                    c % 2 == 0 ? draw::palette::grey : draw::palette::white);
        }
    }
}

// "Settings" in a small plain box in the panel's top-right corner, under the stripes.
bool settings_corner(Canvas& canvas, const Input& input, float panel_left, float panel_top) {
    constexpr float w = 130.0f, h = 38.0f, margin = 16.0f;
    const float x = panel_left + panel_width - margin - w;
    // Clears the stripes as well as the margin, which puts the box 26 pixels below the panel's
    // top.
    const float y = panel_top + stripe_height + margin;
    const Vec2 m = input.mouse;
    // The edges count as inside. The test uses the same x, y, w and h as the rectangle drawn
    // below, so the clickable area and the visible box stay matched.
    const bool hover = m.x >= x && m.x <= x + w && m.z >= y && m.z <= y + h;
    canvas.rect(x, y, w, h, hover ? ui::plain_hover : ui::plain_fill);
    ui::text_at(canvas, "Settings", x + w / 2.0f, y + 27.0f, 22, draw::palette::white);
    return hover && input.mouse_pressed;
}

}  // namespace

MenuAnswer pause_menu(Canvas& canvas, const Input& input, MenuState menu, bool online) {
    // These two states leave before the canvas is touched, so neither dims the frame.
    if (menu == MenuState::Off || menu == MenuState::Settings) return MenuAnswer::None;
    const Vec2 window = canvas.size();
    canvas.set_screen_space();
    canvas.rect(0.0f, 0.0f, window.x, window.z, dim);

    const bool confirm = menu == MenuState::Confirm;
    const float left = (window.x - panel_width) / 2.0f;
    const float top = 0.2f * window.z;
    // The confirmation has less to hold: its lower button starts at `top` + 234, while the menu's
    // last controls row has its baseline at `top` + 412.
    canvas.rect(left, top, panel_width, confirm ? 330.0f : 520.0f, draw::palette::ink);
    draw::hud::hazard_stripes(canvas, left, top, panel_width, stripe_height);

    const float b = top + 74.0f;
    if (confirm) {
        if (online) {
            ui::text(canvas, "Leave the match?", b, 40, draw::palette::white);
            ui::text(canvas, "Your team plays on a player short", b + 38.0f, 22, draw::palette::grey);
        } else {
            ui::text(canvas, "Leave practice?", b, 40, draw::palette::white);
        }
        const bool leave = ui::button(canvas, input, "Leave", b + 80.0f, true);
        // Both buttons are drawn before either result is acted on; returning right after the first
        // would leave "Stay" out of the frame in which "Leave" is clicked.
        const bool stay = ui::button(canvas, input, "Stay", b + 160.0f, false);
        if (leave) return MenuAnswer::Leave;
        if (stay) return MenuAnswer::Resume;
        return MenuAnswer::None;
    }

    ui::text(canvas, "PAUSED", b, 44, draw::palette::white);
    if (online) {
        ui::text(canvas, "The match keeps going while you are here", b + 36.0f, 22, draw::palette::grey);
    }
    const bool resume = ui::button(canvas, input, "Resume", b + 70.0f, true);
    const bool leave = ui::button(canvas, input, online ? "Leave the match" : "Back to the menu", b + 150.0f, false);
    const bool settings = settings_corner(canvas, input, left, top);
    draw_controls(canvas, b);
    // The answers are tested only once everything is drawn, and the order settles which one wins
    // if several are true.
    if (resume) return MenuAnswer::Resume;
    if (settings) return MenuAnswer::Settings;
    if (leave) return MenuAnswer::Leave;
    return MenuAnswer::None;
}

}  // namespace vb::menus
