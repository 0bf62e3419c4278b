// The results table.
#include "client/menus/results_screen.hpp"

#include <algorithm>
#include <string>

#include "client/draw/hud.hpp"
#include "client/draw/palette.hpp"
#include "client/menus/ui.hpp"
#include "core/text.hpp"

namespace vb::hud {
namespace {

// Draws one frame of the results from top to bottom and returns whether the player wants to go
// back. A running `y` carries the layout: it starts under the column heads, advances with each row
// and each change of team, and its last row decides where the button goes. The helpers only place
// centred text and choose colours, and nothing is kept between frames.
constexpr float title_size = 88.0f;
constexpr float head_size = 20.0f;
constexpr float row_text_size = 26.0f;
constexpr float streak_size = 18.0f;
constexpr float row_height = 56.0f;
// Exceeds `row_height` by 6, which is the blank strip between neighbouring rows.
constexpr float row_step = 62.0f;
constexpr float team_gap = 14.0f;
constexpr float stripe_width = 6.0f;
constexpr float name_inset = 24.0f;
// Baselines within a row: the name alone, the name raised above a streak line, the streak.
constexpr float name_baseline = 34.72f;
constexpr float raised_name_baseline = 26.88f;
constexpr float streak_baseline = 47.6f;
// The column centres of K, D, A and K/D as fractions of the table width.
constexpr float columns[] = {0.58f, 0.69f, 0.80f, 0.92f};

void centred_on(Canvas& canvas, std::string_view text, float centre, float baseline, float size, Color colour) {
    // Text is placed by its left edge, so half the measured width is taken off: a text 100 wide
    // centred on 400 starts at 350.
    canvas.text(text, centre - canvas.measure_text(text, size) / 2.0f, baseline, size, colour);
}

Color title_colour(std::string_view title) {
    // The match is exact, capitals included; any other title is white.
    if (title == "VICTORY") return palette::team_blue;
    if (title == "DEFEAT") return palette::team_red;
    return palette::white;
}

Color name_colour(Side side) {
    switch (side) {
        case Side::Me:
            return palette::orange;
        case Side::Ally:
            return palette::mate_blue;
        case Side::Enemy:
            break;
    }
    // Reached by `Enemy` through the break, and by a value outside the listed cases.
    return palette::feed_red;
}

}  // namespace

bool results_screen(Canvas& canvas, const Input& input, std::string_view title, std::span<const StatRow> rows) {
    const Vec2 window = canvas.size();
    canvas.set_screen_space();
    ui::clear(canvas);

    // The margin is the total for both sides: a window 800 wide gives a table of 760, and from 900
    // upwards it stays at 860.
    const float tw = std::min(window.x - results_table_margin, results_table_width);
    const float x = (window.x - tw) / 2.0f;
    const float y0 = 0.1f * window.z;
    hazard_stripes(canvas, x, y0, tw, 10.0f);

    centred_on(canvas, title, window.x / 2.0f, y0 + 100.0f, title_size, title_colour(title));

    const float heads_y = y0 + 160.0f;
    canvas.text("PLAYER", x + name_inset, heads_y, head_size, palette::grey);
    const std::string_view heads[] = {"K", "D", "A", "K/D"};
    for (std::size_t c = 0; c < 4; ++c) {
        centred_on(canvas, heads[c], x + columns[c] * tw, heads_y, head_size, palette::grey);
    }

    float y = y0 + 176.0f;
    float last_top = y;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const StatRow& row = rows[i];
        const bool enemy = row.side == Side::Enemy;
        // `Me` and `Ally` count as one team here. The gap is added wherever neighbouring rows
        // differ, so it appears once only if the rows arrive grouped by team.
        if (i > 0 && enemy != (rows[i - 1].side == Side::Enemy)) y += team_gap;

        canvas.rect(x, y, tw, row_height, palette::panel);
        canvas.rect(x, y, stripe_width, row_height, enemy ? palette::team_red : palette::team_blue);

        const std::string name = row.side == Side::Me ? cat(row.name, " (you)") : row.name;
        canvas.text(name, x + name_inset, y + (row.streak ? raised_name_baseline : name_baseline), row_text_size,
                    name_colour(row.side));
        if (row.streak) {
            canvas.text(cat(*row.streak, " KILL STREAK"), x + name_inset, y + streak_baseline, streak_size,
                        palette::gold);
        }

        // The order has to match `heads` and `columns`, which are read with the same index.
        const std::string cells[] = {cat(row.kills), cat(row.deaths), cat(row.assists), row.ratio};
        for (std::size_t c = 0; c < 4; ++c) {
            // The figures keep the plain baseline even when a streak line raises the name.
            centred_on(canvas, cells[c], x + columns[c] * tw, y + name_baseline, row_text_size, palette::white);
        }
        last_top = y;
        y += row_step;
    }

    // With two rows of one team, `last_top` is `y0` + 238 and the button starts at `y0` + 330.
    // With no rows it starts at `y0` + 206, just under the heads.
    const float button_top = (rows.empty() ? y0 + 176.0f : last_top + row_step) + 30.0f;
    const bool back = ui::button(canvas, input, "Back to the room", button_top, true);
    return back || input.was_pressed(Key::Enter);
}

}  // namespace vb::hud
