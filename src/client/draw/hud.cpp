// The in-match HUD, drawn element by element in a fixed order over the finished world.
#include "client/draw/hud.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "client/draw/gun_art.hpp"
#include "client/draw/palette.hpp"
#include "client/draw/stencil.hpp"
#include "core/map.hpp"
#include "core/text.hpp"

namespace vb::draw::hud {
namespace {

constexpr Color bracket_white{1.0f, 1.0f, 1.0f, 0.85f};
// Own colours for two of the four ping tiers: good applies up to 60 ms and poor from 121 to 200
// ms. The tiers between and above them take palette colours.
constexpr Color ping_good{0.4f, 0.9f, 0.45f, 1.0f};
constexpr Color ping_poor{1.0f, 0.55f, 0.2f, 1.0f};

// The most pips a score row draws; a chain is far shorter, this only bounds a bad value.
constexpr std::uint64_t pip_limit = 256;
// Caps the row of round icons in draw_ammo. Each icon gives up 2s of the 200s row to its gap, so
// the icon width would reach zero at 100 icons; at 40 it is still 3s.
constexpr std::uint32_t round_icon_limit = 40;

// Top buttons, in units of s.
constexpr float button_side = 52.0f;
constexpr float button_margin = 22.0f;
constexpr float button_gap = 12.0f;

// A box in window pixels. Vec2 names its second component z, so z is compared with y here. All
// four edges count as inside.
struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;

    bool contains(Vec2 p) const { return x <= p.x && p.x <= x + w && y <= p.z && p.z <= y + h; }
};

// Painting, hover and click tests share this rectangle and pause_button's, so a change here moves
// the picture and the hit area together. In a 1600 by 1080 window s is 1 and the box spans x 1526
// to 1578 and y 22 to 74.
Rect exit_button(Vec2 window, float s) {
    return {window.x - (button_margin + button_side) * s, button_margin * s, button_side * s, button_side * s};
}

// Sits one gap to the left of the exit button: with s = 1 in a window 1600 wide it spans x 1462 to
// 1514, leaving 12 pixels before EXIT at 1526. The gap means no point lies in both boxes.
Rect pause_button(Vec2 window, float s) {
    return {window.x - (button_margin + 2.0f * button_side + button_gap) * s, button_margin * s, button_side * s,
            button_side * s};
}

// The pixel size handed to the text layer: rounded, or truncated for the few labels that
// want it, clamped to 0..65535.
float font_pixels(float size, bool truncate = false) {
    // At scale 1.25 a 15-unit label is 18.75 pixels: rounding gives 19, truncating 18.
    const float whole = truncate ? std::trunc(size) : std::round(size);
    return std::clamp(whole, 0.0f, 65535.0f);
}

// Text with an ink shadow under it; (x, y) is the left end of the baseline.
void shadowed(Canvas& canvas, std::string_view text, float x, float y, float size, Color color, bool truncate = false) {
    // The shadow offset follows the unrounded size and never drops under one pixel, so small text
    // still gets a visible edge; a size of 28 gives 2 pixels. The ink goes first because the
    // coloured text has to cover it.
    const float pixels = font_pixels(size, truncate);
    const float o = std::max(size / 14.0f, 1.0f);
    canvas.text(text, x + o, y + o, pixels, palette::ink);
    canvas.text(text, x, y, pixels, color);
}

// Takes the same size and truncate flag as shadowed(), because a width measured at another pixel
// size would put aligned text off its mark.
float measured(Canvas& canvas, std::string_view text, float size, bool truncate = false) {
    return canvas.measure_text(text, font_pixels(size, truncate));
}

// The shadow is left out of the measured width, so the coloured text is what gets centred and the
// ink hangs over to the right.
void centred(Canvas& canvas, std::string_view text, float centre, float y, float size, Color color) {
    shadowed(canvas, text, centre - measured(canvas, text, size) / 2.0f, y, size, color);
}

void right_aligned(Canvas& canvas, std::string_view text, float right, float y, float size, Color color) {
    shadowed(canvas, text, right - measured(canvas, text, size), y, size, color);
}

// A parallelogram leaning right for slant k >= 0 (top edge x + k .. x + w, bottom x ..
// x + w - k) and left for k < 0 (top x .. x + w + k, bottom x - k .. x + w).
void slanted(Canvas& canvas, float x, float y, float w, float h, float k, Color color) {
    // Both forms stay within x .. x + w, and the horizontal edges are w - |k| long. For x = 0, w =
    // 10, k = 3 the top runs 3 to 10 and the bottom 0 to 7; with k = -3 these swap. A slant of
    // zero takes the first branch and gives a plain rectangle.
    if (k >= 0.0f) {
        canvas.quad({{{x + k, y}, {x + w, y}, {x + w - k, y + h}, {x, y + h}}}, color);
    } else {
        canvas.quad({{{x, y}, {x + w + k, y}, {x + w, y + h}, {x - k, y + h}}}, color);
    }
}

// A frying pan: a handle 1.8r long on the facing side and a disc of radius r.
void pan_icon(Canvas& canvas, Vec2 centre, float r, bool facing_left, Color color) {
    // The handle starts under the disc, so less than its full length shows: 1.2r sticks out when
    // facing left and 0.8r when facing right.
    const float handle_left = facing_left ? centre.x - 2.2f * r : centre.x;
    canvas.rect(handle_left, centre.z - 0.22f * r, 1.8f * r, 0.44f * r, color);
    canvas.circle(centre, r, color);
}

Color side_color(view::Side side) {
    switch (side) {
        case view::Side::Me:
            return palette::orange;
        case view::Side::Ally:
            return palette::mate_blue;
        case view::Side::Enemy:
            return palette::feed_red;
    }
    // Reached only by a value outside the enumeration, which is then coloured as an enemy. With no
    // default label in the switch, a compiler can warn when a new side is added but not handled.
    return palette::feed_red;
}

// Changes ASCII letters only. The bytes of multi-byte UTF-8 characters fall outside a..z and pass
// through unchanged.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return out;
}

// The match clock as minutes and two-digit seconds, counting whole seconds up.
std::string clock_text(float time_left) {
    std::uint32_t n = 0;
    // Zero, negative and NaN times fail this test and read 0:00. Rounding up means 0:00 appears
    // only once time has run out: 0.1 gives 0:01 and 59.2 gives 1:00. The cap is applied in
    // double, which holds 4294967295 exactly; float would round it up past the range of the
    // integer.
    if (time_left > 0.0f) {
        n = static_cast<std::uint32_t>(std::min(std::ceil(static_cast<double>(time_left)), 4294967295.0));
    }
    const std::uint32_t seconds = n % 60;
    return cat(n / 60, ":", seconds < 10 ? "0" : "", seconds);
}

// Draws the arena floor, its pieces, brackets, north marker and friendly players at the upper
// left. The world origin lands on c, and world x and z map to screen x and y without a flip, so
// smaller z is further up.
void draw_minimap(Canvas& canvas, const view::Scene& scene, float s) {
    const Vec2 c{108.0f * s, 172.0f * s};
    const Vec2 half = scene.half_size;
    // One scale for both axes keeps the arena's proportions: the tighter axis decides, filling 86%
    // of a 172s by 300s area. With s = 1 and half sizes 20 and 30 the candidates are 147.92 / 40 =
    // 3.698 and 258 / 60 = 4.3, so k is 3.698 pixels per world unit.
    const float k = std::min(172.0f * s * 0.86f / (2.0f * half.x), 300.0f * s * 0.86f / (2.0f * half.z));
    const auto map = [&](Vec2 p) { return c + p * k; };

    const Vec2 floor_min = c - half * k;
    const Vec2 floor_size = half * (2.0f * k);
    canvas.rect(floor_min.x + 5.0f * s, floor_min.z + 5.0f * s, floor_size.x, floor_size.z, palette::panel);
    canvas.rect(floor_min.x, floor_min.z, floor_size.x, floor_size.z, palette::map_floor);

    for (const Piece& piece : scene.pieces) {
        // The remainder keeps the index inside the colour table whatever value the kind holds.
        const Color fill =
            palette::piece_colors[static_cast<std::size_t>(piece.kind) % palette::piece_colors.size()].fill;
        // Pads are drawn much fainter than the other kinds, so the floor shows through them.
        const float fade = piece.kind == PieceKind::Pad ? 0.45f : 0.95f;
        std::array<Vec2, 4> corners = piece.footprint();
        for (Vec2& p : corners) p = map(p);
        canvas.quad(corners, fill.with_alpha(fill.a * fade));
    }

    // Corner brackets around the floor grown by 6s: two arms meeting at each corner.
    const float arm = 16.0f * s;
    const float thick = 2.5f * s;
    const float x0 = floor_min.x - 6.0f * s;
    const float y0 = floor_min.z - 6.0f * s;
    const float x1 = floor_min.x + floor_size.x + 6.0f * s;
    const float y1 = floor_min.z + floor_size.z + 6.0f * s;
    // Arms at the right and bottom are measured back from x1 and y1, so all the brackets lie
    // inside the grown rectangle.
    canvas.rect(x0, y0, arm, thick, bracket_white);
    canvas.rect(x0, y0, thick, arm, bracket_white);
    canvas.rect(x1 - arm, y0, arm, thick, bracket_white);
    canvas.rect(x1 - thick, y0, thick, arm, bracket_white);
    canvas.rect(x0, y1 - thick, arm, thick, bracket_white);
    canvas.rect(x0, y1 - arm, thick, arm, bracket_white);
    canvas.rect(x1 - arm, y1 - thick, arm, thick, bracket_white);
    canvas.rect(x1 - thick, y1 - arm, thick, arm, bracket_white);

    // North marker.
    const float mid = floor_min.x + floor_size.x / 2.0f;
    const float top = floor_min.z;
    canvas.triangle({mid, top - 13.0f * s}, {mid - 5.0f * s, top - 5.0f * s}, {mid + 5.0f * s, top - 5.0f * s},
                    palette::gold);

    // Team-mates and the local player; enemies never show.
    for (const view::Body& body : scene.bodies) {
        if (body.side != view::Side::Ally) continue;
        const Vec2 p = map(body.position);
        canvas.circle(p, 5.0f * s, palette::ink);
        canvas.circle(p, 3.5f * s, palette::mate_blue);
    }
    // Drawn after the team-mates so the local player stays on top of them. The discs go over the
    // triangle's base and leave only its point showing; for an aim of length 1 that point is 2.4e
    // from the centre, or 13.2 pixels at s = 1. `across` is the aim turned a quarter turn and
    // gives the base its width.
    if (scene.me) {
        const Vec2 p = map(scene.me->position);
        const Vec2 aim = scene.me->aim;
        const Vec2 across{-aim.z, aim.x};
        const float e = 5.5f * s;
        canvas.triangle(p + aim * (2.4f * e), p + across * (1.1f * e), p - across * (1.1f * e), palette::orange);
        canvas.circle(p, e + 1.5f, palette::ink);
        canvas.circle(p, e, palette::orange);
    }
}

// A score block's row of pips ending in a pan icon.
void draw_pips(Canvas& canvas, const view::Scoreboard& score, float left, float bw, bool mine, std::uint32_t top_kills,
               Color fill, float s) {
    // The pips stand for all kills but the last, and the pan stands for that one. Raising the goal
    // to at least 1 keeps goal - 1 from wrapping round when first_to is 0.
    const std::uint64_t goal = std::max<std::uint64_t>(score.first_to, 1);
    const std::uint64_t n = std::min(goal - 1, pip_limit);
    const float g = 3.15f * s;
    const float nf = static_cast<float>(n);
    // Shares out what is left after 8s of padding at each end, 14.4s for the pan and one gap per
    // pip. With s = 1, bw = 187.2 and first_to = 10 there are 9 pips of (187.2 - 16 - 14.4 -
    // 28.35) / 9, about 14.3 pixels. The divisor is at least 1 so that a row without pips doesn't
    // divide by zero.
    const float w = (bw - 16.0f * s - 14.4f * s - nf * g) / std::max(nf, 1.0f);
    const float row_top = 13.2f * s + 62.0f * s + 9.0f * s;
    const float right = left + bw;
    for (std::uint64_t i = 0; i < n; ++i) {
        const float fi = static_cast<float>(i);
        const Color color = top_kills > i ? fill : palette::panel;
        // The rows mirror each other: the player's fills from the left and the enemy's from the
        // right, both towards the clock, with the pan at the inner end.
        if (mine) {
            slanted(canvas, left + 8.0f * s + fi * (w + g), row_top, w, 9.0f * s, 4.5f * s, color);
        } else {
            slanted(canvas, right - 8.0f * s - w - fi * (w + g), row_top, w, 9.0f * s, -4.5f * s, color);
        }
    }
    const Color icon = top_kills >= goal ? palette::gold : palette::slate;
    const float icon_x = mine ? right - 8.0f * s - 7.2f * s : left + 8.0f * s + 7.2f * s;
    pan_icon(canvas, {icon_x, row_top + 4.5f * s}, 6.048f * s, mine, icon);
}

void draw_score_strip(Canvas& canvas, const view::Scene& scene, float s) {
    const float window_w = canvas.size().x;
    const float d = 520.0f * s;
    // The strip is d wide and centred, and bi is its left edge. Its widths are shares of d: a 0.36
    // block, 0.28 for the clock and another 0.36 block.
    const float bi = (window_w - d) / 2.0f;

    if (!scene.score) {
        slanted(canvas, bi + 0.3f * d, 13.2f * s, 0.4f * d, 44.0f * s, 14.0f * s, palette::panel);
        centred(canvas, "PRACTICE", window_w / 2.0f, 42.2f * s, 22.0f * s, palette::gold);
        return;
    }
    const view::Scoreboard& score = *scene.score;

    // The clock's panel is 9s wider than its gap on each side and is painted before the blocks,
    // which then cover the overlap so that no gap shows along the slanted edges.
    slanted(canvas, bi + 0.36f * d - 9.0f * s, 19.2f * s, 0.28f * d + 18.0f * s, 48.0f * s, -10.8f * s, palette::panel);
    const std::string clock = clock_text(score.time_left);
    const float clock_size = 28.0f * s;
    // The clock text rounds up, so the change to gold at 30 seconds falls exactly when the text
    // becomes 0:30.
    stencil::draw(canvas, clock, window_w / 2.0f - stencil::width(clock, clock_size) / 2.0f, 19.2f * s + 10.0f * s,
                  clock_size, score.time_left <= 30.0f ? palette::gold : palette::white);

    centred(canvas, cat("FIRST TO ", score.first_to), window_w / 2.0f, 85.2f * s, 15.0f * s, palette::grey);

    const float bw = 0.36f * d;
    // Indexes team_kills and top_kills. The player's own side is always the left, blue block,
    // whichever team they are on; only the index changes.
    const std::size_t mine = score.team == Team::Blue ? 1 : 0;
    const std::size_t theirs = 1 - mine;
    struct Block {
        float left;
        float slant;
        Color fill;
        std::string_view label;
        std::size_t team;
        bool mine;
    };
    const Block blocks[] = {
        {bi, 18.0f * s, palette::team_blue, "YOU", mine, true},
        {bi + 0.64f * d, -18.0f * s, palette::team_red, "ENEMY", theirs, false},
    };
    for (const Block& block : blocks) {
        slanted(canvas, block.left, 13.2f * s, bw, 62.0f * s, block.slant, block.fill);
        const std::string kills = cat(score.team_kills[block.team]);
        const float kills_size = 40.0f * s;
        stencil::draw(canvas, kills, block.left + bw / 2.0f - stencil::width(kills, kills_size) / 2.0f, 24.2f * s,
                      kills_size, palette::ink);
        const float baseline = 13.2f * s + 62.0f * s - 8.0f * s;
        if (block.mine) {
            shadowed(canvas, block.label, block.left + 16.0f * s, baseline, 19.0f * s, palette::ink);
        } else {
            right_aligned(canvas, block.label, block.left + bw - 16.0f * s, baseline, 19.0f * s, palette::ink);
        }
        draw_pips(canvas, score, block.left, bw, block.mine, score.top_kills[block.team], block.fill, s);
    }
}

void draw_top_buttons(Canvas& canvas, const Input& input, float s) {
    const Vec2 window = canvas.size();
    // The unit for both icons is a tenth of the button's side, and their parts are placed from the
    // button's centre, so the icons scale with the button.
    const float i = 5.2f * s;
    struct Button {
        Rect box;
        std::string_view label;
        bool exit;
    };
    const Button buttons[] = {
        {pause_button(window, s), "PAUSE", false},
        {exit_button(window, s), "EXIT", true},
    };
    for (const Button& button : buttons) {
        const Rect& b = button.box;
        const bool hover = b.contains(input.mouse);
        canvas.rect(b.x, b.y, b.w, b.h, hover ? palette::gold : palette::panel);
        const Color icon = hover ? palette::ink : palette::white;
        const float cx = b.x + b.w / 2.0f;
        const float cy = b.y + b.h / 2.0f;
        if (button.exit) {
            // Three bars make a door frame open to the right; the shaft and the triangle are an
            // arrow leaving through it.
            canvas.rect(cx - 3.0f * i, cy - 3.0f * i, 3.4f * i, 0.8f * i, icon);
            canvas.rect(cx - 3.0f * i, cy + 2.2f * i, 3.4f * i, 0.8f * i, icon);
            canvas.rect(cx - 3.0f * i, cy - 3.0f * i, 0.8f * i, 6.0f * i, icon);
            canvas.rect(cx - 1.2f * i, cy - 0.45f * i, 3.0f * i, 0.9f * i, icon);
            canvas.triangle({cx + 3.4f * i, cy}, {cx + 1.6f * i, cy - 1.7f * i}, {cx + 1.6f * i, cy + 1.7f * i}, icon);
        } else {
            canvas.rect(cx - 2.2f * i, cy - 2.5f * i, 1.5f * i, 5.0f * i, icon);
            canvas.rect(cx + 0.7f * i, cy - 2.5f * i, 1.5f * i, 5.0f * i, icon);
        }
        centred(canvas, button.label, cx, b.y + b.h + 18.0f * s, 14.0f * s, palette::grey);
    }
}

void draw_feed(Canvas& canvas, const view::Scene& scene, float s) {
    const float size = 19.0f * s;
    // Measuring and drawing both use this one rounded size. The rows are laid out from the
    // measured widths, so two sizes would make the names run into the icon or leave uneven gaps.
    const float pixels = font_pixels(size);
    const float row_h = 27.0f * s;
    const std::size_t count = scene.feed.size();
    for (std::size_t i = 0; i < count; ++i) {
        const view::FeedLine& line = scene.feed[count - 1 - i];  // newest at the top
        // Rows are 32s apart and 27s high, which leaves 5s between them. The first starts at 108s,
        // below the top buttons' labels.
        const float top = 108.0f * s + 32.0f * s * static_cast<float>(i);
        if (line.notice) {
            // "NAME left", "NAME is back": the name in its side's colour, the words in grey.
            const float name_w = canvas.measure_text(line.killer, pixels);
            const float notice_w = canvas.measure_text(*line.notice, pixels);
            const float width = 12.0f * s + name_w + 8.0f * s + notice_w + 12.0f * s;
            const float left = canvas.size().x - 22.0f * s - width;
            slanted(canvas, left, top, width, row_h, 8.0f * s, palette::panel);
            const float baseline = top + 0.72f * row_h;
            canvas.text(line.killer, left + 12.0f * s, baseline, pixels, side_color(line.killer_side));
            canvas.text(*line.notice, left + 12.0f * s + name_w + 8.0f * s, baseline, pixels, palette::grey);
            continue;
        }
        const float killer_w = canvas.measure_text(line.killer, pixels);
        const float victim_w = canvas.measure_text(line.victim, pixels);
        // Padding, killer, gap, 18s for the skull, gap, victim, padding. The right edge is fixed
        // 22s from the window's edge, so longer names push the row out to the left. The positions
        // below walk through the same sum, and a changed part has to change in both places.
        const float width = 12.0f * s + killer_w + 10.0f * s + 18.0f * s + 10.0f * s + victim_w + 12.0f * s;
        const float left = canvas.size().x - 22.0f * s - width;
        slanted(canvas, left, top, width, row_h, 8.0f * s, palette::panel);

        const float baseline = top + 0.72f * row_h;
        canvas.text(line.killer, left + 12.0f * s, baseline, pixels, side_color(line.killer_side));

        // The skull's centre is 9s into its 18s slot, so the victim's name starts 19s further on:
        // the other 9s and the 10s gap.
        const float skull_x = left + 12.0f * s + killer_w + 10.0f * s + 9.0f * s;
        const Vec2 skull{skull_x, top + 13.5f * s - 1.35f * s};
        canvas.circle(skull, 7.2f * s, palette::white);
        canvas.rect(skull_x - 4.05f * s, top + 13.5f * s + 2.7f * s, 8.1f * s, 4.95f * s, palette::white);
        canvas.circle({skull_x - 2.97f * s, skull.z}, 2.16f * s, palette::ink);
        canvas.circle({skull_x + 2.97f * s, skull.z}, 2.16f * s, palette::ink);

        canvas.text(line.victim, skull_x + 19.0f * s, baseline, pixels, side_color(line.victim_side));
    }
}

void draw_health(Canvas& canvas, const view::Scene& scene, float s) {
    // Health is a fraction from 0 to 1. Without a local player the bar is shown empty, with a red
    // 0.
    const float h = scene.me ? std::clamp(scene.me->health, 0.0f, 1.0f) : 0.0f;
    const float cy = canvas.size().z - 52.0f * s;

    // The cross: both bars on ink first, so the outline never crosses the other bar.
    const float arm = 26.0f * s;
    const float bar = arm / 3.0f;
    const Rect bars[] = {
        {35.0f * s - arm / 2.0f, cy - bar / 2.0f, arm, bar},
        {35.0f * s - bar / 2.0f, cy - arm / 2.0f, bar, arm},
    };
    for (const Rect& r : bars) canvas.rect(r.x - 2.0f, r.y - 2.0f, r.w + 4.0f, r.h + 4.0f, palette::ink);
    for (const Rect& r : bars) canvas.rect(r.x, r.y, r.w, r.h, palette::white);

    // The limits belong to the lower colour: exactly 0.5 is gold and exactly 0.25 is red.
    const Color color = h > 0.5f ? palette::white : h > 0.25f ? palette::gold : palette::team_red;

    const float size = 26.0f * s;
    const std::string number = cat(static_cast<int>(std::lround(100.0f * h)));
    // The number's right edge stays at 422s, so it grows to the left as digits are added.
    const float number_x = 422.0f * s - stencil::width(number, size);
    const float o = std::max(size / 14.0f, 1.0f);
    stencil::draw(canvas, number, number_x + o, cy - 13.0f * s + o, size, palette::ink);
    stencil::draw(canvas, number, number_x, cy - 13.0f * s, size, color);

    const float gap = 5.0f * s;
    // The bar ends before the width of "100" rather than that of the current number, so the
    // segments keep their size as health drops to two digits or one. The 45s taken off below is
    // the nine gaps of 5s between ten segments.
    const float right = 422.0f * s - stencil::width("100", size) - 16.0f * s;
    const float seg_w = (right - 64.0f * s - 45.0f * s) / 10.0f;
    const float top = cy - 11.0f * s;
    for (int i = 0; i < 10; ++i) {
        const float x = 64.0f * s + static_cast<float>(i) * (seg_w + gap);
        slanted(canvas, x, top, seg_w, 22.0f * s, 7.0f * s, palette::panel);
        // Each segment covers a tenth. At h = 0.57 the product is 5.7, so segments 0 to 4 are
        // full, segment 5 is 70% wide and the rest stay empty.
        const float fill = std::clamp(10.0f * h - static_cast<float>(i), 0.0f, 1.0f);
        if (fill > 0.0f) slanted(canvas, x, top, seg_w * fill, 22.0f * s, 7.0f * s, color);
    }
}

gun_art::Box moved(gun_art::Box box, float dx, float dy) {
    return {box.left + dx, box.top + dy, box.width, box.height};
}

// t isn't clamped: values above 1 carry the box past `to`, which the weapon swap uses for its
// overshoot.
gun_art::Box between(gun_art::Box from, gun_art::Box to, float t) {
    return {from.left + (to.left - from.left) * t, from.top + (to.top - from.top) * t,
            from.width + (to.width - from.width) * t, from.height + (to.height - from.height) * t};
}

// The loaded count, the magazine size and one round icon per magazine slot.
void draw_ammo(Canvas& canvas, const view::Scene& scene, Vec2 p, float s) {
    const float right = p.x + 518.0f * s;
    const float count_size = 50.0f * s;
    const float count_top = p.z + 52.0f * s;
    const float bottom = count_top + count_size;

    const std::string magazine = cat("/", scene.magazine);
    const float magazine_size = 20.0f * s;
    // The texts are laid out from the right: first the magazine size, then the loaded count 8s to
    // its left. Both end at the same bottom line despite their different sizes.
    const float magazine_left = right - stencil::width(magazine, magazine_size);
    stencil::draw(canvas, magazine, magazine_left, bottom - magazine_size, magazine_size, palette::white);

    const std::string ammo = cat(scene.ammo);
    const float ammo_left = magazine_left - 8.0f * s - stencil::width(ammo, count_size);
    const float o = std::max(count_size / 14.0f, 1.0f);
    // White while more than a quarter of the magazine is loaded: of 30 rounds, 8 is white (30 <
    // 32) and 7 is red (30 > 28). The 64-bit product can't wrap for a large count.
    const bool plenty = static_cast<std::uint64_t>(scene.magazine) < 4 * static_cast<std::uint64_t>(scene.ammo);
    stencil::draw(canvas, ammo, ammo_left + o, count_top + o, count_size, palette::ink);
    stencil::draw(canvas, ammo, ammo_left, count_top, count_size, plenty ? palette::white : palette::team_red);

    const std::uint32_t n = std::min(scene.magazine, round_icon_limit);
    // Leaves before the division by nf below; a weapon with no magazine gets the numbers but no
    // icons.
    if (n == 0) return;
    const float nf = static_cast<float>(n);
    // Icons share 200s, less a 2s gap each, and are at most 4s wide. With 30 slots the share is
    // 4.67s, capped to 4s; with 40 it is 3s. The row is right-aligned, so small magazines leave
    // the space at the left.
    const float w = std::min((200.0f * s - 2.0f * s * nf) / nf, 4.0f * s);
    const float gap = 2.0f * s;
    const float tip_top = p.z + 112.0f * s;
    const float tip = 0.9f * w;
    const float left = right - (nf * w + (nf - 1.0f) * gap);
    for (std::uint32_t i = 0; i < n; ++i) {
        const float x = left + static_cast<float>(i) * (w + gap);
        // Loaded rounds fill from the left and spent ones show at the right. For a magazine above
        // the icon limit the row stays full until fewer rounds than icons are loaded.
        const Color color = i < scene.ammo ? palette::gold : palette::slate;
        canvas.triangle({x, tip_top + tip}, {x + w / 2.0f, tip_top}, {x + w, tip_top + tip}, color);
        canvas.rect(x, tip_top + tip, w, 13.0f * s - tip, color);
    }
}

void draw_weapon_panel(Canvas& canvas, const view::Scene& scene, const view::Effects& effects, GunSwap& swap,
                       double now, float s) {
    const Vec2 window = canvas.size();
    const Vec2 p{window.x - 22.0f * s - 540.0f * s, window.z - 22.0f * s - 178.0f * s};

    slanted(canvas, p.x, p.z + 10.0f * s, 540.0f * s, 168.0f * s, 26.0f * s, palette::panel);
    hazard_stripes(canvas, p.x + 30.0f * s, p.z + 10.0f * s, 0.42f * 540.0f * s, 6.0f * s);

    // Has to come before animating() and progress() are read, so that a change of weapon starts
    // its animation in this same frame, at progress 0.
    swap.track({scene.weapon, scene.category}, now);

    // b is the held gun's place and v the smaller place of the next weapon. A swap moves the new
    // gun from v to b.
    const gun_art::Box b{p.x + 28.0f * s, p.z + 34.0f * s, 290.0f * s, 104.0f * s};
    const gun_art::Box v{p.x + 352.0f * s, p.z + 130.0f * s, 100.0f * s, 40.0f * s};
    const bool animating = swap.animating(now);
    const float c = static_cast<float>(swap.progress(now));
    if (animating) {
        // The old gun slides left and down from its place, turns clockwise and fades out. Squaring
        // c makes the movement start slowly. animating() is true only when `previous` has a value,
        // which allows the access here.
        const float c2 = c * c;
        gun_art::draw(canvas, swap.previous->name, swap.previous->category, moved(b, -30.0f * s * c2, 50.0f * s * c2),
                      palette::orange, 0.5f * c2, 1.0f - c);
        // An ease-out with overshoot: 0 at c = 0, about 1.09 at c = 0.5 and 1 again at c = 1. The
        // new gun therefore grows slightly past its place and settles back, and its tilt goes from
        // -0.35 radians through a small positive angle to 0. Its alpha starts at 0.3, not at
        // nothing.
        const float u = c - 1.0f;
        const float eased = 1.0f + 2.70158f * u * u * u + 1.70158f * u * u;
        gun_art::draw(canvas, scene.weapon, scene.category, between(v, b, eased), palette::orange,
                      (1.0f - eased) * -0.35f, std::min(0.7f * c + 0.3f, 1.0f));
    } else {
        // Recoil: the kick pushes the gun back towards its butt, and the negative angle turns it
        // anticlockwise so the muzzle rises. A kick of 0 leaves it at rest in b.
        gun_art::draw(canvas, scene.weapon, scene.category, moved(b, -60.0f * s * effects.kick, 0.0f), palette::orange,
                      -0.6f * effects.kick, 1.0f);
    }

    const float right = p.x + 518.0f * s;
    right_aligned(canvas, upper(scene.weapon), right, p.z + 44.0f * s, 24.0f * s, palette::white);

    const float status = p.z + 98.0f * s;
    const float status_size = 18.0f * s;
    // The states share one area, so the first that applies wins: melee, then drawing, then
    // reloading, and the ammunition only when none of them holds.
    if (scene.mode == FireMode::Melee) {
        right_aligned(canvas, "ONE MORE KILL", right, status, status_size, palette::gold);
    } else if (scene.swapping) {
        right_aligned(canvas, "DRAWING", right, status, status_size, palette::grey);
    } else if (scene.reload_progress) {
        right_aligned(canvas, "RELOADING", right, status, status_size, palette::gold);
        const float bar_x = p.x + 358.0f * s;
        const float bar_top = status + 10.0f * s;
        slanted(canvas, bar_x, bar_top, 160.0f * s, 8.0f * s, 4.0f * s, palette::slate);
        const float done = std::clamp(*scene.reload_progress, 0.0f, 1.0f);
        slanted(canvas, bar_x, bar_top, 160.0f * s * done, 8.0f * s, 4.0f * s, palette::gold);
    } else {
        draw_ammo(canvas, scene, p, s);
    }

    const float label_x = p.x + 312.0f * s;
    const float label_y = v.top + v.height / 2.0f + 5.0f * s;
    if (!scene.next_weapon) {
        shadowed(canvas, "PAN KILL WINS", label_x, label_y, 16.0f * s, palette::gold);
    } else {
        shadowed(canvas, "NEXT", label_x, label_y, 15.0f * s, palette::grey, true);
        // The gun that stood here is on its way to the held place during a swap, so its successor
        // fades in with the same progress.
        gun_art::draw(canvas, scene.next_weapon->name, scene.next_weapon->category, v, palette::slate, 0.0f,
                      animating ? c : 1.0f);
    }

    // Slots done: the slot's index, or the whole chain once its last kill is made.
    const std::uint64_t done = scene.chain_done ? scene.chain.size() : scene.slot;
    const std::string counter = cat(done, "/", scene.chain.size());
    const float counter_size = 16.0f * s;
    const float counter_x = p.x + 34.0f * s;
    stencil::draw(canvas, counter, counter_x, p.z + 149.0f * s, counter_size, palette::white);
    const float marks_x = counter_x + stencil::width(counter, counter_size) + 12.0f * s;
    const float mark_top = p.z + 152.0f * s;
    for (std::size_t j = 0; j < scene.chain.size(); ++j) {
        const Color color = j < done ? palette::white : j == done ? palette::orange : palette::slate;
        const float left = marks_x + 14.0f * s * static_cast<float>(j);
        if (scene.chain[j] == Category::Melee) {
            pan_icon(canvas, {left + 6.6f * s, mark_top + 4.5f * s}, 5.4f * s, true, color);
        } else {
            slanted(canvas, left, mark_top, 11.0f * s, 9.0f * s, 3.0f * s, color);
        }
    }
}

void draw_ping(Canvas& canvas, std::uint32_t ping, float s) {
    const Vec2 window = canvas.size();
    const float left = window.x / 2.0f - 65.0f * s;
    const float top = window.z - 43.2f * s;
    slanted(canvas, left, top, 130.0f * s, 30.0f * s, 8.0f * s, palette::panel);

    const Color quality = ping <= 60    ? ping_good
                          : ping <= 120 ? palette::gold
                          : ping <= 200 ? ping_poor
                                        : palette::team_red;
    constexpr float heights[] = {4.0f, 7.5f, 11.0f, 14.5f};
    // The limits match those of the colour above, so bars and colour agree: 90 ms gives gold and
    // three bars. The first bar is lit at any ping.
    const bool lit[] = {true, ping <= 200, ping <= 120, ping <= 60};
    const float bottom = top + 22.0f * s;
    for (int j = 0; j < 4; ++j) {
        const float h = heights[j] * s;
        canvas.rect(left + 16.0f * s + 6.0f * s * static_cast<float>(j), bottom - h, 4.0f * s, h,
                    lit[j] ? quality : palette::slate);
    }
    shadowed(canvas, cat(ping, " ms"), left + 48.0f * s, bottom - s, 18.0f * s, palette::white, true);
}

}  // namespace

// Adds the frame before dropping those more than a second old. The new entry has age 0 and stops
// the loop, so the queue isn't emptied while front() is being read.
void FrameRate::tick(double now) {
    starts_.push_back(now);
    while (now - starts_.front() > 1.0) starts_.pop_front();
}

int FrameRate::fps() const {
    if (starts_.size() < 2) return 0;
    const double span = starts_.back() - starts_.front();
    if (span <= 0.0) return 0;
    // Counts the intervals, one fewer than the starts: 61 starts across one second make 60 fps.
    // The checks above turn away a single start and starts at the same instant, which have no
    // rate.
    return static_cast<int>(std::lround(static_cast<double>(starts_.size() - 1) / span));
}

void frame_rate(Canvas& canvas, int fps) {
    canvas.set_screen_space();
    const float s = ui_scale(canvas.size());
    shadowed(canvas, cat(fps, " fps"), 22.0f * s, 30.0f * s, 18.0f * s, palette::white);
}

// Meant to be called each frame with the gun on show; an unchanged gun returns at once and leaves
// a running animation alone. A change in the middle of a swap restarts it, with the gun that was
// coming in now going out.
void GunSwap::track(const ShownGun& held, double now) {
    if (current == held) return;
    // The very first weapon has nothing to animate from.
    if (current) {
        previous = std::move(current);
        started = now;
    }
    current = held;
}

// 0 at the swap and 1 after `duration`, but it keeps growing afterwards, so callers use it
// together with animating(). The lower bound covers a `now` earlier than the start.
double GunSwap::progress(double now) const { return std::max((now - started) / duration, 0.0); }

// `previous` stays set when a swap is over; it is the progress test that ends the animation.
bool GunSwap::animating(double now) const { return previous.has_value() && progress(now) <= 1.0; }

// Fits a 1600 by 1080 layout by the tighter axis: 1280 by 720 gives min(0.667, 0.8) = 0.667, and
// 3840 by 2160 gives 2, held to 1.6. std::min returns its first argument when either is NaN, so
// only a NaN height needs its own test; a NaN width already leaves the height's scale.
float ui_scale(Vec2 window) {
    const float by_height = window.z / 1080.0f;
    const float by_width = window.x / 1600.0f;
    const float scale = std::isnan(by_height) ? by_width : std::min(by_height, by_width);
    return std::clamp(scale, 0.5f, 1.6f);
}

bool over_top_buttons(const Input& input) {
    const float s = ui_scale(input.window);
    return pause_button(input.window, s).contains(input.mouse) || exit_button(input.window, s).contains(input.mouse);
}

// Works from input.window while the painting uses canvas.size(), so the two have to agree for
// clicks to land on the buttons as drawn.
std::optional<TopButton> top_button_clicked(const Input& input) {
    if (!input.mouse_pressed) return std::nullopt;
    const float s = ui_scale(input.window);
    if (pause_button(input.window, s).contains(input.mouse)) return TopButton::Pause;
    if (exit_button(input.window, s).contains(input.mouse)) return TopButton::Exit;
    return std::nullopt;
}

void hazard_stripes(Canvas& canvas, float x, float y, float w, float h) {
    canvas.rect(x, y, w, h, palette::gold);
    // Without this the loop might not end: a zero height never moves `left` forward, and an
    // infinite or NaN right edge is never passed.
    if (!(h > 0.0f) || !std::isfinite(x + w)) return;
    for (int j = 0;; ++j) {
        // A stripe is 2h wide including its slant and they repeat every 2h, which leaves gold
        // bands of equal width between the ink. Only stripes that fit whole are drawn: h = 6 and w
        // = 226.8 give 18.
        const float left = x + h / 2.0f + 2.0f * h * static_cast<float>(j);
        if (left + 2.0f * h > x + w) break;
        slanted(canvas, left, y, 2.0f * h, h, h, palette::ink);
    }
}

// Changes gun_swap through the weapon panel, with input.time as its clock, so successive frames
// need the same object and the same time base.
void draw(Canvas& canvas, const view::Scene& scene, const view::Effects& effects, GunSwap& gun_swap,
          const Input& input) {
    canvas.set_screen_space();
    const Vec2 window = canvas.size();
    const float s = ui_scale(window);

    draw_minimap(canvas, scene, s);
    draw_score_strip(canvas, scene, s);
    draw_top_buttons(canvas, input, s);
    draw_feed(canvas, scene, s);
    draw_health(canvas, scene, s);
    draw_weapon_panel(canvas, scene, effects, gun_swap, input.time, s);
    if (scene.ping_ms) draw_ping(canvas, *scene.ping_ms, s);
    if (effects.headline) {
        centred(canvas, effects.headline->text, window.x / 2.0f, 0.24f * window.z, 46.0f * s, palette::gold);
    }
    if (scene.banner) {
        // Placed 50s under the headline's baseline so that both can be on screen together.
        centred(canvas, *scene.banner, window.x / 2.0f, 0.24f * window.z + 50.0f * s, 30.0f * s, palette::white);
    }
}

}  // namespace vb::draw::hud
