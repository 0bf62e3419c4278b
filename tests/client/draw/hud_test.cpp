// The in-match HUD read back from a recording canvas. Most cases use a 1600 x 1080 window,
// where the UI scale is exactly 1 and every length is its plain number of pixels.
#include "client/draw/hud.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "client/draw/gun_art.hpp"
#include "client/draw/stencil.hpp"
#include "core/text.hpp"
#include "platform/recording_canvas.hpp"

namespace vb::draw {
namespace {

// Record comparisons use exact equality for colours, so these values must match those the HUD
// draws with to the last digit.
constexpr Color white{1.0f, 1.0f, 1.0f, 1.0f};
constexpr Color gold{0.98f, 0.78f, 0.18f, 1.0f};
constexpr Color slate{0.27f, 0.28f, 0.32f, 1.0f};
constexpr Color orange{0.97f, 0.52f, 0.16f, 1.0f};
constexpr Color ink{0.05f, 0.055f, 0.07f, 1.0f};
constexpr Color team_red{0.93f, 0.30f, 0.32f, 1.0f};
constexpr Color ping_green{0.4f, 0.9f, 0.45f, 1.0f};

// Both 1600 / 1600 and 1080 / 1080 give 1, so positions in the tests can be added up without
// scaling.
constexpr Vec2 unit_window{1600.0f, 1080.0f};
// The weapon panel's origin in the unit window: (1600 - 22 - 540, 1080 - 22 - 178).
constexpr Vec2 panel{1038.0f, 880.0f};

// The tolerance is a fixed thousandth of a pixel, enough for float rounding in sums of positions.
// A value that is not a number is near nothing, so such a result fails its test.
bool near(float a, float b) { return std::fabs(a - b) < 1e-3f; }
bool near(Vec2 a, Vec2 b) { return near(a.x, b.x) && near(a.z, b.z); }

// Compares shape, colour and geometry, but not the string or size of a text record. Colours must
// match exactly, while lengths may differ by the tolerance of near.
bool same(const Drawn& a, const Drawn& b) {
    if (a.shape != b.shape || a.color != b.color || !near(a.at, b.at) || !near(a.extent, b.extent) ||
        !near(a.radius, b.radius)) {
        return false;
    }
    for (std::size_t i = 0; i < a.points.size(); ++i) {
        if (!near(a.points[i], b.points[i])) return false;
    }
    return true;
}

// Whether everything recorded in `part` was drawn, in the same order and back to back,
// somewhere in `whole`.
bool draws(const RecordingCanvas& whole, const RecordingCanvas& part) {
    const auto& w = whole.drawn();
    const auto& p = part.drawn();
    // An empty part is refused, so an expected drawing that records nothing cannot count as found.
    // A part longer than the whole can be dismissed at once.
    if (p.empty() || p.size() > w.size()) return false;
    // Tries every starting position. The bound is written as a sum because the sizes are unsigned
    // and a subtraction could wrap.
    for (std::size_t start = 0; start + p.size() <= w.size(); ++start) {
        std::size_t i = 0;
        while (i < p.size() && same(w[start + i], p[i])) ++i;
        // The inner loop stopped either at a mismatch or after the last record, and only the
        // latter is a match.
        if (i == p.size()) return true;
    }
    return false;
}

// Draws the same text on a scratch canvas and looks for that run of records in the frame, so the
// tests need no knowledge of how a glyph is built. It also ties down position, size and colour
// together.
bool draws_stencil(const RecordingCanvas& whole, const std::string& text, float x, float y, float size, Color color) {
    RecordingCanvas expected(whole.size());
    stencil::draw(expected, text, x, y, size, color);
    return draws(whole, expected);
}

// Works like draws_stencil. The run holds the gun's shadow pass as well as its colours, so a match
// requires the same box, turn and opacity in both.
bool draws_gun(const RecordingCanvas& whole, const std::string& name, Category category, gun_art::Box box, Color tint,
               float angle, float alpha) {
    RecordingCanvas expected(whole.size());
    gun_art::draw(expected, name, category, box, tint, angle, alpha);
    return draws(whole, expected);
}

// A practice-like frame with a full chain and the local player present.
view::Scene base_scene() {
    // Score, ping, feed and reload are left at their defaults, and each test sets only what it is
    // about. The chain has 15 slots, from which the counter takes its "/15".
    view::Scene scene;
    scene.weapon = "UMP45";
    scene.category = Category::Smg;
    scene.mode = FireMode::Auto;
    scene.ammo = 25;
    scene.magazine = 25;
    scene.chain = {Category::Smg,          Category::Smg,          Category::Smg,     Category::AssaultRifle,
                   Category::AssaultRifle, Category::AssaultRifle, Category::Dmr,     Category::Dmr,
                   Category::Sniper,       Category::Shotgun,      Category::Shotgun, Category::Pistol,
                   Category::Pistol,       Category::Pistol,       Category::Melee};
    scene.next_weapon = view::NextWeapon{"Vector", Category::Smg};
    scene.half_size = {20.0f, 30.0f};
    // The local player has to be present, because without one the health display falls to 0.
    view::Body me;
    me.side = view::Side::Me;
    scene.me = me;
    return scene;
}

view::Scoreboard board(std::uint64_t first_to, float time_left) {
    view::Scoreboard score;
    score.first_to = first_to;
    score.time_left = time_left;
    return score;
}

// The swap state comes in by reference, so a test can draw several frames and let a weapon change
// run between them. The time is passed in as well, which makes animations repeatable.
RecordingCanvas draw_hud(const view::Scene& scene, hud::GunSwap& swap, double now = 10.0, Vec2 window = unit_window,
                         view::Effects effects = {}) {
    RecordingCanvas canvas(window);
    Input input;
    input.window = window;
    input.time = now;
    // Lies outside the window, so no button counts as hovered and turns gold.
    input.mouse = {-100.0f, -100.0f};
    hud::draw(canvas, scene, effects, swap, input);
    return canvas;
}

// Starts with an empty swap state, so the weapon counts as the first one ever seen and is drawn at
// rest.
RecordingCanvas draw_hud(const view::Scene& scene) {
    hud::GunSwap swap;
    return draw_hud(scene, swap);
}

// The scale is the smaller of width / 1600 and height / 1080, held between 0.5 and 1.6. For 1280 x
// 800 these are 0.8 and about 0.741, so the height decides; for 1000 x 1080 it is the width with
// 0.625.
TEST(HudScale, FollowsTheTighterSideWithinItsBounds) {
    struct Case {
        Vec2 window;
        float scale;
    };
    const Case cases[] = {
        {{3200.0f, 2160.0f}, 1.6f},                                               // 2.0 either way, clamped
        {{800.0f, 400.0f}, 0.5f},                                                 // 0.37 by height, clamped
        {{1600.0f, 1080.0f}, 1.0f},       {{1280.0f, 800.0f}, 800.0f / 1080.0f},  // height is tighter
        {{1000.0f, 1080.0f}, 0.625f},                                             // width is tighter
        {{1600.0f, std::nanf("")}, 1.0f},                                         // no height quotient: the width's
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(hud::ui_scale(c.window), c.scale) << c.window.x << " x " << c.window.z;
    }
}

// Rounding up keeps the clock from showing 0:00 while time remains: 0.2 s still reads 0:01. A
// negative time is held at zero.
TEST(HudClock, RoundsUpToWholeSecondsAndTurnsGoldInTheLastHalfMinute) {
    struct Case {
        float time_left;
        const char* shown;
        Color color;
    };
    // 125.5 s rounds up to 126, which is 2 minutes and 6 seconds. The pair 30.0 and 30.01 marks
    // the colour change: the first shows 0:30 in gold, the second 0:31 in white.
    const Case cases[] = {
        {30.0f, "0:30", gold}, {30.01f, "0:31", white}, {125.5f, "2:06", white},  {0.2f, "0:01", gold},
        {0.0f, "0:00", gold},  {-4.0f, "0:00", gold},   {600.0f, "10:00", white},
    };
    for (const Case& c : cases) {
        view::Scene scene = base_scene();
        scene.score = board(15, c.time_left);
        const RecordingCanvas canvas = draw_hud(scene);
        // The clock is centred on the middle of the window, so its left edge depends on the width
        // of the text shown.
        const float x = 800.0f - stencil::width(c.shown, 28.0f) / 2.0f;
        EXPECT_TRUE(draws_stencil(canvas, c.shown, x, 29.2f, 28.0f, c.color)) << c.time_left;
        const auto texts = canvas.texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "FIRST TO 15"), texts.end());
    }
}

TEST(HudStrip, PracticeShowsItsTagInsteadOfTheScore) {
    const RecordingCanvas canvas = draw_hud(base_scene());
    const auto texts = canvas.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "PRACTICE"), 2);  // shadow and text
    // The absence matters as much as the tag: "YOU" belongs to the score rows, which need a score
    // that practice does not have.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "YOU"), 0);
}

// The score rows: one pip per kill short of the goal on each side, then a pan icon.
TEST(HudPips, OnePipPerSlotBeforeThePan) {
    struct Case {
        std::uint64_t first_to;
        std::uint32_t best_red;
        // Counts both sides together. A goal of 15 gives 14 pips a side, so 28; a goal of 1 leaves
        // only the two pans.
        std::size_t pips;
        Color you_icon;
    };
    const Case cases[] = {
        {1, 0, 0, slate},
        {1, 1, 0, gold},
        {15, 3, 2 * 14, slate},
        {15, 15, 2 * 14, gold},
    };
    // The rows' top: 13.2 + 62 + 9.
    constexpr float row_top = 84.2f;
    for (const Case& c : cases) {
        view::Scene scene = base_scene();
        scene.score = board(c.first_to, 100.0f);
        // The first entry belongs to Red, which is the local player's team here, and the second to
        // the opponents.
        scene.score->top_kills = {c.best_red, 0};
        const RecordingCanvas canvas = draw_hud(scene);
        std::size_t pips = 0;
        for (const Drawn& d : canvas.of(Shape::Quad)) {
            // The pips are recognised by height alone: corner 0 is at the top of the row and
            // corner 2 is 9 pixels lower. Quads elsewhere in the HUD do not share both values.
            if (near(d.points[0].z, row_top) && near(d.points[2].z, row_top + 9.0f)) ++pips;
        }
        EXPECT_EQ(pips, c.pips) << c.first_to;

        std::vector<Drawn> icons;
        for (const Drawn& d : canvas.of(Shape::Circle)) {
            // Picks one circle from each pan icon by its radius, so two icons give exactly two
            // entries.
            if (near(d.radius, 6.048f)) icons.push_back(d);
        }
        ASSERT_EQ(icons.size(), 2u) << c.first_to;
        // YOU (Red here) ends at bi + 0.36D = 540 + 187.2; its icon sits 15.2 inside.
        EXPECT_TRUE(near(icons[0].at, {727.2f - 15.2f, row_top + 4.5f}));
        // The pan turns gold only once the best count reaches the goal: 3 of 15 leaves it slate,
        // 15 of 15 lights it.
        EXPECT_EQ(icons[0].color, c.you_icon);
        EXPECT_EQ(icons[1].color, slate);  // the enemy's best has no kills
    }
}

// Unlit bars are still drawn, in slate, so each of the four has to be found before its colour is
// judged.
TEST(HudPing, BarsLightByQuality) {
    struct Case {
        std::uint32_t ping;
        Color lit;
        int lit_bars;
    };
    // The rows sit on both sides of two limits: 60 still lights four bars and 61 three, 120 still
    // three and 121 two. A ping of 201 leaves a single red bar.
    const Case cases[] = {
        {60, ping_green, 4}, {61, gold, 3}, {120, gold, 3}, {121, Color{1.0f, 0.55f, 0.2f, 1.0f}, 2},
        {201, team_red, 1},
    };
    // Panel left 800 - 65, top 1080 - 43.2; bars from left + 16, bottoms at top + 22.
    constexpr float heights[] = {4.0f, 7.5f, 11.0f, 14.5f};
    for (const Case& c : cases) {
        view::Scene scene = base_scene();
        scene.ping_ms = c.ping;
        const RecordingCanvas canvas = draw_hud(scene);
        for (int j = 0; j < 4; ++j) {
            // The first bar starts at 800 - 65 + 16 = 751, and each further one is 6 pixels to the
            // right, which leaves a gap of 2 between bars 4 pixels wide.
            const float x = 751.0f + 6.0f * static_cast<float>(j);
            const auto rects = canvas.of(Shape::Rect);
            const auto bar = std::find_if(rects.begin(), rects.end(), [&](const Drawn& d) {
                // The bars share a bottom edge at 1080 - 43.2 + 22 = 1058.8, so a taller bar
                // starts higher up.
                return near(d.at, {x, 1058.8f - heights[j]}) && near(d.extent, {4.0f, heights[j]});
            });
            ASSERT_NE(bar, rects.end()) << c.ping << " bar " << j;
            EXPECT_EQ(bar->color, j < c.lit_bars ? c.lit : slate) << c.ping << " bar " << j;
        }
        const auto texts = canvas.texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), cat(c.ping, " ms")), texts.end());
    }
    const auto quiet = draw_hud(base_scene()).texts();  // practice: no ping, no panel
    // Looks for the ending instead of a number, so a panel showing any ping at all would be
    // noticed.
    EXPECT_TRUE(std::none_of(quiet.begin(), quiet.end(), [](const std::string& t) { return t.ends_with(" ms"); }));
}

// The icons stop at 40 however large the magazine is: with 50 of 60 loaded, all 40 are gold. The
// count turns red between 8 and 7 rounds of 30.
TEST(HudAmmo, LoadedCountAndRoundIcons) {
    struct Case {
        std::uint32_t ammo;
        std::uint32_t magazine;
        Color count_color;
        std::size_t icons;
        std::size_t gold_icons;
    };
    const Case cases[] = {
        {8, 30, white, 30, 8},      {7, 30, team_red, 30, 7}, {50, 60, white, 40, 40},
        {10, 60, team_red, 40, 10}, {0, 30, team_red, 30, 0},
    };
    // Icons have their tip top at P.y + 112.
    constexpr float tip_top = panel.z + 112.0f;
    for (const Case& c : cases) {
        view::Scene scene = base_scene();
        scene.ammo = c.ammo;
        scene.magazine = c.magazine;
        const RecordingCanvas canvas = draw_hud(scene);

        const std::string magazine = cat("/", c.magazine);
        // The text is laid out from the right: "/30" ends at 518 inside the panel, so its left
        // edge moves with its width.
        const float magazine_left = panel.x + 518.0f - stencil::width(magazine, 20.0f);
        EXPECT_TRUE(draws_stencil(canvas, magazine, magazine_left, panel.z + 82.0f, 20.0f, white));
        const std::string count = cat(c.ammo);
        // The loaded count ends 8 pixels before the slash, so it depends on the width of both
        // texts.
        const float count_left = magazine_left - 8.0f - stencil::width(count, 50.0f);
        EXPECT_TRUE(draws_stencil(canvas, count, count_left, panel.z + 52.0f, 50.0f, c.count_color))
            << c.ammo << "/" << c.magazine;

        std::size_t icons = 0;
        std::size_t gold_icons = 0;
        for (const Drawn& d : canvas.of(Shape::Triangle)) {
            // Corner 1 is the tip of a round. Triangles with that corner at another height belong
            // to something else and are skipped.
            if (!near(d.points[1].z, tip_top)) continue;
            ++icons;
            if (d.color == gold) ++gold_icons;
        }
        EXPECT_EQ(icons, c.icons) << c.ammo << "/" << c.magazine;
        EXPECT_EQ(gold_icons, c.gold_icons) << c.ammo << "/" << c.magazine;
    }
}

// The rows remove one condition after another. The first is melee, swapping and reloading at once
// and must show only "ONE MORE KILL"; the second drops melee, and the third the swap.
TEST(HudStatus, FirstMatchingStateWins) {
    struct Case {
        FireMode mode;
        bool swapping;
        std::optional<float> reload;
        const char* status;  // empty: the ammunition is shown
    };
    const Case cases[] = {
        {FireMode::Melee, true, 0.5f, "ONE MORE KILL"},
        {FireMode::Auto, true, 0.5f, "DRAWING"},
        {FireMode::Semi, false, 0.5f, "RELOADING"},
        {FireMode::Auto, false, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        view::Scene scene = base_scene();
        scene.mode = c.mode;
        scene.swapping = c.swapping;
        scene.reload_progress = c.reload;
        const auto texts = draw_hud(scene).texts();
        for (const char* status : {"ONE MORE KILL", "DRAWING", "RELOADING"}) {
            // The left side becomes a std::string so that the characters are compared and not two
            // pointers. A shown status is counted twice, once for its shadow; the empty status of
            // the last row matches none, so all three counts must be 0.
            EXPECT_EQ(std::count(texts.begin(), texts.end(), status), std::string(status) == c.status ? 2 : 0)
                << c.status << " / " << status;
        }
    }
}

// One swap state is carried through all the frames, because a change is noticed by comparing the
// scene with what was drawn before. The frames must therefore stay in this order.
TEST(HudWeaponChange, FirstWeaponStillThenChangesAnimateForTheirDuration) {
    // At scale 1 the box starts at (1066, 914) and measures 290 x 104. A resting gun is drawn into
    // exactly this box with no turn and full opacity.
    const gun_art::Box held_box{panel.x + 28.0f, panel.z + 34.0f, 290.0f, 104.0f};
    hud::GunSwap swap;
    view::Scene scene = base_scene();

    // The first weapon ever seen: drawn at rest although its clock just started.
    RecordingCanvas canvas = draw_hud(scene, swap, 10.0);
    // Nothing was held before, so there is no old gun to animate away.
    EXPECT_FALSE(swap.previous.has_value());
    EXPECT_TRUE(draws_gun(canvas, "UMP45", Category::Smg, held_box, orange, 0.0f, 1.0f));

    // A change at t = 20: the old gun falls away at full alpha at first.
    scene.weapon = "AKM";
    scene.category = Category::AssaultRifle;
    canvas = draw_hud(scene, swap, 20.0);
    // Checked before the name is read through it, since an empty optional has no value to look at.
    ASSERT_TRUE(swap.previous.has_value());
    EXPECT_EQ(swap.previous->name, "UMP45");
    EXPECT_TRUE(draws_gun(canvas, "UMP45", Category::Smg, held_box, orange, 0.0f, 1.0f));
    // In the very first frame of a change the new gun may not yet be at rest in the box, or it
    // would appear at once instead of moving in.
    EXPECT_FALSE(draws_gun(canvas, "AKM", Category::AssaultRifle, held_box, orange, 0.0f, 1.0f));

    // Halfway through the old gun is half faded; after 0.45 s the new one rests in the box.
    canvas = draw_hud(scene, swap, 20.225);
    // Halfway through, the old gun has moved 7.5 pixels left and 12.5 down, is turned by 0.125
    // radians and has an opacity of 0.5.
    const gun_art::Box falling{held_box.left - 7.5f, held_box.top + 12.5f, 290.0f, 104.0f};
    EXPECT_TRUE(draws_gun(canvas, "UMP45", Category::Smg, falling, orange, 0.125f, 0.5f));
    canvas = draw_hud(scene, swap, 20.5);
    EXPECT_TRUE(draws_gun(canvas, "AKM", Category::AssaultRifle, held_box, orange, 0.0f, 1.0f));
    // Finding the new gun does not prove that the old one is gone. An equal number of quads in a
    // frame long after the change shows that nothing of it is still drawn.
    EXPECT_EQ(canvas.of(Shape::Quad).size(), draw_hud(scene, swap, 30.0).of(Shape::Quad).size());
}

// The edges belong to the buttons, so a mouse exactly on 1526 or 1578 counts. Each square is 52
// wide with a gap of 12: EXIT starts at 1600 - 22 - 52 = 1526 and PAUSE at 1526 - 12 - 52 = 1462.
// At half scale all these lengths halve too.
TEST(HudTopButtons, HitTestsFollowTheScaledSquares) {
    struct Case {
        Vec2 window;
        Vec2 mouse;
        bool over;
        std::optional<hud::TopButton> clicked;
    };
    using hud::TopButton;
    // At scale 1 EXIT spans x 1526..1578, PAUSE 1462..1514, both y 22..74.
    // At scale 0.5 (800 x 400) EXIT spans x 763..789, PAUSE 731..757, both y 11..37.
    const Case cases[] = {
        {unit_window, {1526.0f, 22.0f}, true, TopButton::Exit},
        {unit_window, {1578.0f, 74.0f}, true, TopButton::Exit},
        {unit_window, {1462.0f, 50.0f}, true, TopButton::Pause},
        {unit_window, {1514.0f, 74.0f}, true, TopButton::Pause},
        {unit_window, {1520.0f, 50.0f}, false, std::nullopt},  // the gap between them
        {unit_window, {1540.0f, 75.0f}, false, std::nullopt},  // just below
        {unit_window, {1579.0f, 30.0f}, false, std::nullopt},  // just right of EXIT
        {{800.0f, 400.0f}, {770.0f, 20.0f}, true, TopButton::Exit},
        {{800.0f, 400.0f}, {740.0f, 36.0f}, true, TopButton::Pause},
        {{800.0f, 400.0f}, {740.0f, 38.0f}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        Input input;
        input.window = c.window;
        input.mouse = c.mouse;
        EXPECT_EQ(hud::over_top_buttons(input), c.over) << c.mouse.x << ", " << c.mouse.z;
        // The press flag is still unset here, so hovering alone must not count as a click, even
        // for the rows that lie on a button.
        EXPECT_EQ(hud::top_button_clicked(input), std::nullopt) << "no press, no click";
        // Pressed and held are set together, as in the first frame of a real press.
        input.mouse_pressed = true;
        input.mouse_held = true;
        EXPECT_EQ(hud::top_button_clicked(input), c.clicked) << c.mouse.x << ", " << c.mouse.z;
    }
}

TEST(HudTopButtons, HoveredButtonTurnsGold) {
    RecordingCanvas canvas(unit_window);
    Input input;
    input.window = unit_window;
    input.mouse = {1550.0f, 40.0f};  // over EXIT
    hud::GunSwap swap;
    hud::draw(canvas, base_scene(), view::Effects{}, swap, input);
    const auto rects = canvas.of(Shape::Rect);
    // Finds a button's background by its left edge, the top at 22 and the size 52 x 52. The
    // iterators point into rects, so that list has to stay alive and unchanged while they are
    // used.
    const auto square = [&](float x) {
        return std::find_if(rects.begin(), rects.end(), [&](const Drawn& d) {
            return near(d.at, {x, 22.0f}) && near(d.extent, {52.0f, 52.0f});
        });
    };
    // Both squares must exist before their colours are read, since the end iterator may not be
    // dereferenced.
    ASSERT_NE(square(1526.0f), rects.end());
    ASSERT_NE(square(1462.0f), rects.end());
    EXPECT_EQ(square(1526.0f)->color, gold);
    // The other button keeps its dark, partly transparent fill, so the hover affects one square
    // only.
    EXPECT_EQ(square(1462.0f)->color, (Color{0.05f, 0.055f, 0.07f, 0.82f}));
}

// The number is a percentage held at 100, so 1.7 shows "100". The colour changes at the limits
// themselves: 0.51 is white and 0.5 gold, while 0.25 is already red.
TEST(HudHealth, NumberAndColourFollowTheLocalPlayer) {
    struct Case {
        std::optional<float> health;  // absent: no `me`
        const char* number;
        Color color;
    };
    const Case cases[] = {
        {1.0f, "100", white},    {0.51f, "51", white}, {0.5f, "50", gold},
        {0.25f, "25", team_red}, {1.7f, "100", white}, {std::nullopt, "0", team_red},
    };
    for (const Case& c : cases) {
        view::Scene scene = base_scene();
        if (c.health) {
            scene.me->health = *c.health;
        } else {
            // A missing local player has to read as no health, "0" in red, and must not be
            // dereferenced by the HUD.
            scene.me.reset();
        }
        const RecordingCanvas canvas = draw_hud(scene);
        // cy = 1080 - 52; the number is right-aligned at 422 with its top at cy - 13.
        const float x = 422.0f - stencil::width(c.number, 26.0f);
        EXPECT_TRUE(draws_stencil(canvas, c.number, x, 1015.0f, 26.0f, c.color)) << c.number;
    }
}

// The list holds the oldest entry first, and the HUD walks it backwards: the second entry, "cy"
// and "dee", is drawn first and on top.
TEST(HudFeed, NewestLineOnTopWithNamesColouredBySide) {
    view::Scene scene = base_scene();
    scene.feed = {{"ann", "bob", view::Side::Me, view::Side::Enemy},
                  {"cy", "dee", view::Side::Enemy, view::Side::Ally}};
    const RecordingCanvas canvas = draw_hud(scene);
    std::vector<Drawn> names;
    for (const Drawn& d : canvas.of(Shape::Text)) {
        // Keeps only the four names, so any other text in the frame does not shift the indices
        // used below.
        if (d.text == "ann" || d.text == "bob" || d.text == "cy" || d.text == "dee") {
            names.push_back(d);
        }
    }
    // Most other HUD texts are recorded twice because of their shadow; exactly four records show
    // that names are drawn once.
    ASSERT_EQ(names.size(), 4u);  // no shadows
    EXPECT_EQ(names[0].text, "cy");
    EXPECT_EQ(names[0].color, (Color{1.0f, 0.45f, 0.45f, 1.0f}));
    EXPECT_EQ(names[1].color, (Color{0.35f, 0.72f, 0.98f, 1.0f}));
    EXPECT_EQ(names[2].text, "ann");
    EXPECT_EQ(names[2].color, orange);
    // Row 0 baseline 108 + 0.72 x 27; row 1 32 lower. Names at 19 px measure 9.5 a letter:
    // row 1 is 12 + 28.5 + 38 + 28.5 + 12 = 119 wide, so "ann" starts at 1578 - 119 + 12.
    EXPECT_TRUE(near(names[0].at.z, 127.44f));
    EXPECT_TRUE(near(names[2].at, {1471.0f, 159.44f}));
    // The second name follows the first after the 38 pixels between them: 1471 + 28.5 + 38 =
    // 1537.5.
    EXPECT_TRUE(near(names[3].at.x, 1471.0f + 28.5f + 38.0f));
}

TEST(HudHazardStripes, StripeEveryTwoHeightsWhileItFits) {
    RecordingCanvas canvas;
    // The bar covers x from 10 to 110 and y from 20 to 30. With a height of 10, stripes repeat
    // every 20 pixels.
    hud::hazard_stripes(canvas, 10.0f, 20.0f, 100.0f, 10.0f);
    const auto fill = canvas.of(Shape::Rect);
    ASSERT_EQ(fill.size(), 1u);
    EXPECT_EQ(fill[0].color, gold);
    const auto stripes = canvas.of(Shape::Quad);
    // Lower-left corners at 15, 35, 55, 75; the next would reach 95 + 20 > 110.
    ASSERT_EQ(stripes.size(), 4u);
    for (std::size_t i = 0; i < stripes.size(); ++i) {
        const float left = 15.0f + 20.0f * static_cast<float>(i);
        EXPECT_EQ(stripes[i].color, ink);
        // Corner 3 is the lower left, and corners 0 and 1 are the upper left and right. The top is
        // shifted right by one height, so a stripe starting at 15 reaches 35 at the top; that is
        // why the fit is judged by left + 20.
        EXPECT_TRUE(near(stripes[i].points[3], {left, 30.0f}));
        EXPECT_TRUE(near(stripes[i].points[0], {left + 10.0f, 20.0f}));
        EXPECT_TRUE(near(stripes[i].points[1], {left + 20.0f, 20.0f}));
    }
}

// Both lines are centred on x = 800, so their left edges show whether the measured width was used.
TEST(HudCentreLines, HeadlineAndBanner) {
    view::Scene scene = base_scene();
    scene.banner = "RESPAWN IN 3";
    view::Effects effects;
    effects.headline = view::Headline{"DOUBLE", std::nullopt};
    hud::GunSwap swap;
    const RecordingCanvas canvas = draw_hud(scene, swap, 10.0, unit_window, effects);
    std::vector<Drawn> lines;
    for (const Drawn& d : canvas.of(Shape::Text)) {
        // The shadow copies have the same text in ink, so leaving that colour out keeps one record
        // for each line.
        if ((d.text == "DOUBLE" || d.text == "RESPAWN IN 3") && d.color != ink) lines.push_back(d);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].color, gold);
    // A letter measures half the text size, so "DOUBLE" is 6 x 23 = 138 wide and starts 69 left of
    // the middle.
    EXPECT_TRUE(near(lines[0].at, {800.0f - 69.0f, 259.2f}));  // 6 letters at 46
    EXPECT_EQ(lines[1].color, white);
    // The spaces count as letters: 12 x 15 = 180, and half of that is 90.
    EXPECT_TRUE(near(lines[1].at, {800.0f - 90.0f, 309.2f}));  // 12 letters at 30
}

// The slot index alone equals the number of slots done, as it starts at 0. It cannot pass 14, so
// the finished chain needs its own flag to bring the counter from 14/15 to 15/15.
TEST(HudChain, CounterAndMarksCountTheSlotsDone) {
    struct Case {
        std::uint64_t slot;
        bool done;
        std::string counter;
        std::size_t white_marks;
    };
    const Case cases[] = {
        {0, false, "0/15", 0},
        {7, false, "7/15", 7},
        {14, false, "14/15", 14},  // holding the pan
        {14, true, "15/15", 15},   // the pan kill made
    };
    for (const Case& c : cases) {
        view::Scene scene = base_scene();
        scene.slot = c.slot;
        scene.chain_done = c.done;
        const RecordingCanvas canvas = draw_hud(scene);
        EXPECT_TRUE(draws_stencil(canvas, c.counter, panel.x + 34.0f, panel.z + 149.0f, 16.0f, white)) << c.counter;
        // The marks: 9 high with their top at P.y + 152 (the pan's icon is a circle).
        std::size_t whites = 0;
        for (const Drawn& d : canvas.of(Shape::Quad)) {
            // A mark is recognised by its top and bottom edges, and only white ones are counted,
            // so slots still to come do not add to the total.
            if (near(d.points[0].z, panel.z + 152.0f) && near(d.points[2].z, panel.z + 161.0f) && d.color == white) {
                ++whites;
            }
        }
        for (const Drawn& d : canvas.of(Shape::Circle)) {
            // The last slot is drawn as a pan, so its mark is found by the circle's radius. With
            // the chain done, 14 quads and this circle make the 15.
            if (near(d.radius, 5.4f) && d.color == white) ++whites;
        }
        EXPECT_EQ(whites, c.white_marks) << c.counter;
    }
}

}  // namespace
}  // namespace vb::draw
