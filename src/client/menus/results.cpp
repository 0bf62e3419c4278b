// The results table.
#include "client/menus/screens.hpp"

#include <algorithm>
#include <string>

#include "client/draw/hud.hpp"
#include "client/draw/palette.hpp"
#include "client/menus/ui.hpp"
#include "core/text.hpp"

namespace vb::menus {
namespace {

constexpr float title_size = 88.0f;
constexpr float head_size = 20.0f;
constexpr float row_text_size = 26.0f;
constexpr float streak_size = 18.0f;
constexpr float row_height = 56.0f;
constexpr float row_step = 62.0f;
constexpr float team_gap = 14.0f;
constexpr float stripe_width = 6.0f;
constexpr float name_inset = 24.0f;
// Baselines within a row: the name alone, the name raised above a streak line, the streak.
constexpr float name_baseline = 34.72f;
constexpr float raised_name_baseline = 26.88f;
constexpr float streak_baseline = 47.6f;
// The space kept under the button, and the most the layout above it is ever squeezed.
constexpr float bottom_margin = 24.0f;
constexpr float min_squeeze = 0.5f;
// The column centres of K, D, A and K/D as fractions of the table width.
constexpr float columns[] = {0.58f, 0.69f, 0.80f, 0.92f};

void centred_on(Canvas& canvas, std::string_view text, float centre, float baseline, float size, Color colour) {
    canvas.text(text, centre - canvas.measure_text(text, size) / 2.0f, baseline, size, colour);
}

Color title_colour(std::string_view title) {
    if (title == "VICTORY") return draw::palette::team_blue;
    if (title == "DEFEAT") return draw::palette::team_red;
    return draw::palette::white;
}

Color name_colour(view::Side side) {
    switch (side) {
        case view::Side::Me:
            return draw::palette::orange;
        case view::Side::Ally:
            return draw::palette::mate_blue;
        case view::Side::Enemy:
            break;
    }
    return draw::palette::feed_red;
}

// The rows' height in all before squeezing: a step per row and a gap between the teams.
float rows_span(std::span<const view::StatRow> rows) {
    float span = 0.0f;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        span += row_step;
        if (i > 0 && (rows[i].side == view::Side::Enemy) != (rows[i - 1].side == view::Side::Enemy)) span += team_gap;
    }
    return span;
}

// The column heads with their baseline at `heads_y`, then the rows from 16k below; every
// height and text size times `k`. Returns where the row after the last would start.
float table(Canvas& canvas, std::span<const view::StatRow> rows, float x, float tw, float heads_y, float k) {
    canvas.text("PLAYER", x + name_inset, heads_y, head_size * k, draw::palette::grey);
    const std::string_view heads[] = {"K", "D", "A", "K/D"};
    for (std::size_t c = 0; c < 4; ++c) {
        centred_on(canvas, heads[c], x + columns[c] * tw, heads_y, head_size * k, draw::palette::grey);
    }

    float y = heads_y + 16.0f * k;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const view::StatRow& row = rows[i];
        const bool enemy = row.side == view::Side::Enemy;
        if (i > 0 && enemy != (rows[i - 1].side == view::Side::Enemy)) y += team_gap * k;

        canvas.rect(x, y, tw, row_height * k, draw::palette::panel);
        canvas.rect(x, y, stripe_width, row_height * k, enemy ? draw::palette::team_red : draw::palette::team_blue);

        const std::string name = row.side == view::Side::Me ? cat(row.name, " (you)") : row.name;
        canvas.text(name, x + name_inset, y + (row.streak ? raised_name_baseline : name_baseline) * k,
                    row_text_size * k, name_colour(row.side));
        if (row.streak) {
            canvas.text(cat(*row.streak, " KILL STREAK"), x + name_inset, y + streak_baseline * k, streak_size * k,
                        draw::palette::gold);
        }

        const std::string cells[] = {cat(row.kills), cat(row.deaths), cat(row.assists), row.ratio};
        for (std::size_t c = 0; c < 4; ++c) {
            centred_on(canvas, cells[c], x + columns[c] * tw, y + name_baseline * k, row_text_size * k,
                       draw::palette::white);
        }
        y += row_step * k;
    }
    return y;
}

}  // namespace

bool results(Canvas& canvas, const Input& input, std::string_view title, std::span<const view::StatRow> rows) {
    const Vec2 window = canvas.size();
    canvas.set_screen_space();
    ui::clear(canvas);

    // Everything above the button shrinks in height, text included, when the rows would push
    // the button out of the window; the button keeps its size and a margin under it.
    const float natural = 0.1f * window.z + 176.0f + rows_span(rows) + 30.0f;  // down to the button's top
    const float limit = window.z - ui::widget_height - bottom_margin;
    const float k = natural > limit ? std::max(min_squeeze, limit / natural) : 1.0f;

    const float tw = std::min(window.x - results_table_margin, results_table_width);
    const float x = (window.x - tw) / 2.0f;
    const float y0 = 0.1f * window.z * k;
    draw::hud::hazard_stripes(canvas, x, y0, tw, 10.0f * k);
    centred_on(canvas, title, window.x / 2.0f, y0 + 100.0f * k, title_size * k, title_colour(title));
    const float after_rows = table(canvas, rows, x, tw, y0 + 160.0f * k, k);

    const bool back = ui::button(canvas, input, "Back to the room", after_rows + 30.0f * k, true);
    return back || input.was_pressed(Key::Enter);
}

void scoreboard(Canvas& canvas, std::span<const view::StatRow> rows) {
    const Vec2 window = canvas.size();
    canvas.set_screen_space();
    const float tw = std::min(window.x - results_table_margin, results_table_width);
    const float x = (window.x - tw) / 2.0f;

    // Heading, heads and rows centred in the window, squeezed to fit like the results.
    const float natural = 60.0f + 36.0f + rows_span(rows);
    const float limit = window.z - 2.0f * bottom_margin;
    const float k = natural > limit ? std::max(min_squeeze, limit / natural) : 1.0f;
    const float top = std::max(bottom_margin, (window.z - natural * k) / 2.0f);
    canvas.rect(x - 16.0f, top - 16.0f * k, tw + 32.0f, natural * k + 32.0f * k, draw::palette::panel);
    centred_on(canvas, "SCOREBOARD", window.x / 2.0f, top + 40.0f * k, 32.0f * k, draw::palette::white);
    table(canvas, rows, x, tw, top + 76.0f * k, k);
}

}  // namespace vb::menus
