// The settings screen: a heading, one row per setting (its name on the left; on the right
// its value between "<" and ">", which step it back and forth; a click on the value itself
// steps it forward, going round for the choices that are not volumes), and "Back". Rows hang
// from a top that centres the whole in windows taller than the least (600).
#include <algorithm>
#include <string>

#include "client/draw/palette.hpp"
#include "client/menus/screens.hpp"
#include "client/menus/ui.hpp"
#include "core/text.hpp"

namespace vb::menus {
namespace {

constexpr float layout_height = 600.0f;
constexpr float row_height = 56.0f;
constexpr float box_height = 42.0f;
constexpr float arrow_width = 44.0f;
constexpr float value_width = 300.0f;  // from the "<" box's left edge to the ">" box's right
constexpr float label_left = -320.0f;  // from the window's middle
constexpr float value_left = 20.0f;
constexpr int volume_step = 10;

bool inside(const Input& input, float x, float y, float w, float h) {
    return input.mouse.x >= x && input.mouse.x <= x + w && input.mouse.z >= y && input.mouse.z <= y + h;
}

// A small box; true on the frame the left button goes down over it.
bool box(Canvas& canvas, const Input& input, float x, float y, float w, std::string_view label) {
    const bool hover = inside(input, x, y, w, box_height);
    canvas.rect(x, y, w, box_height, hover ? ui::plain_hover : ui::plain_fill);
    if (!label.empty()) ui::text_at(canvas, label, x + w / 2.0f, y + 30.0f, 26, draw::palette::white);
    return hover && input.mouse_pressed;
}

// One row: -1 when "<" was clicked, +1 for ">" or the value, 0 otherwise.
int row(Canvas& canvas, const Input& input, float top, std::string_view name, std::string_view value) {
    const float middle = canvas.size().x / 2.0f;
    canvas.text(name, middle + label_left, top + 30.0f, 26.0f, draw::palette::grey);
    const float left = middle + value_left;
    const float inner = value_width - 2.0f * arrow_width - 8.0f;
    const bool back = box(canvas, input, left, top, arrow_width, "<");
    const bool on_value = box(canvas, input, left + arrow_width + 4.0f, top, inner, "");
    ui::text_at(canvas, value, left + value_width / 2.0f, top + 30.0f, 26, draw::palette::white);
    const bool forward = box(canvas, input, left + value_width - arrow_width, top, arrow_width, ">");
    if (back) return -1;
    if (forward || on_value) return 1;
    return 0;
}

std::string percent(int volume) { return cat(volume, "%"); }

int step_volume(int volume, int step) { return std::clamp(volume + step * volume_step, 0, settings::max_volume); }

settings::FrameLimit step_limit(settings::FrameLimit limit, int step) {
    constexpr int count = static_cast<int>(std::size(settings::frame_limits));
    const int at =
        static_cast<int>(std::ranges::find(settings::frame_limits, limit) - std::begin(settings::frame_limits));
    return settings::frame_limits[((at + step) % count + count) % count];
}

std::string_view on_off(bool on) { return on ? "On" : "Off"; }

}  // namespace

SettingsChoice settings_menu(Canvas& canvas, const Input& input, settings::Settings& chosen) {
    ui::clear(canvas);
    const float top = std::max(0.0f, (canvas.size().z - layout_height) / 2.0f);
    ui::text(canvas, "SETTINGS", top + 70.0f, 44, draw::palette::white);

    const settings::Settings before = chosen;
    float y = top + 110.0f;
    if (const int step = row(canvas, input, y, "Master volume", percent(chosen.master_volume))) {
        chosen.master_volume = step_volume(chosen.master_volume, step);
    }
    y += row_height;
    if (const int step = row(canvas, input, y, "Effects volume", percent(chosen.effects_volume))) {
        chosen.effects_volume = step_volume(chosen.effects_volume, step);
    }
    y += row_height;
    if (row(canvas, input, y, "Display", chosen.fullscreen ? "Fullscreen" : "Windowed") != 0) {
        chosen.fullscreen = !chosen.fullscreen;
    }
    y += row_height;
    if (const int step = row(canvas, input, y, "Frame rate", settings::label(chosen.frame_limit))) {
        chosen.frame_limit = step_limit(chosen.frame_limit, step);
    }
    y += row_height;
    if (row(canvas, input, y, "Show frame rate", on_off(chosen.show_frame_rate)) != 0) {
        chosen.show_frame_rate = !chosen.show_frame_rate;
    }
    y += row_height;
    if (row(canvas, input, y, "Show ping", on_off(chosen.show_ping)) != 0) chosen.show_ping = !chosen.show_ping;

    const bool back = ui::button(canvas, input, "Back", top + 470.0f, true) || input.was_pressed(Key::Escape);
    return {chosen != before, back};
}

}  // namespace vb::menus
