// The pause overlay read back from a recording canvas: what each state shows and which
// click answers what. In the 1280 x 800 window the panel's top is 160, so B = 234 and the
// buttons span x 430..850.
#include "client/menus/screens.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/recording_canvas.hpp"

namespace vb::menus {
namespace {

// Drives pause_menu with hand-made input and checks both of its results: the shapes left on the
// canvas and the MenuAnswer it returns. Each case gets a canvas of its own, so nothing drawn for
// one state can satisfy a check on another. The tests share these colours, click_at to build a
// frame's mouse and shows to look for a line. Positions are literal pixels for one window size, so
// moving the panel or a button means working the numbers out again.
constexpr Color gold{0.98f, 0.78f, 0.18f, 1.0f};
constexpr Color ink{0.05f, 0.055f, 0.07f, 1.0f};
constexpr Color dim{0.0f, 0.0f, 0.0f, 0.62f};

// A press counts as held too, as in the first frame of a click; with pressed false the mouse
// merely rests at (x, y).
Input click_at(float x, float y, bool pressed) {
    Input input;
    input.mouse = {x, y};
    input.mouse_pressed = pressed;
    input.mouse_held = pressed;
    return input;
}

// Compares whole lines, not parts of them. That is what lets the online pause state hide "Leave"
// while it shows "Leave the match".
bool shows(const RecordingCanvas& canvas, const std::string& text) {
    const auto texts = canvas.texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(PauseMenu, EachStateShowsItsLines) {
    struct Case {
        MenuState menu;
        bool online;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
        // The panel's top stays at 160 and the height alone differs, so the bottom is at 490 for
        // Confirm and 680 for Paused.
        float panel_height;
    };
    const Case cases[] = {
        {MenuState::Confirm,
         false,
         {"Leave practice?", "Leave", "Stay"},
         {"Leave the match?", "Your team plays on a player short", "PAUSED"},
         330.0f},
        {MenuState::Confirm,
         true,
         {"Leave the match?", "Your team plays on a player short", "Leave", "Stay"},
         {"Leave practice?", "PAUSED"},
         330.0f},
        {MenuState::Paused,
         false,
         {"PAUSED", "Resume", "Back to the menu", "Move", "W A S D", "Left click", "Esc"},
         {"Leave the match", "The match keeps going while you are here"},
         520.0f},
        {MenuState::Paused,
         true,
         {"PAUSED", "Resume", "Leave the match", "The match keeps going while you are here", "Reload", "R"},
         {"Back to the menu", "Leave"},
         520.0f},
    };
    for (const Case& c : cases) {
        RecordingCanvas canvas({1280.0f, 800.0f});
        // The mouse waits at (0, 0), well left of the buttons' span, so neither a hover nor a
        // click plays a part here.
        pause_menu(canvas, click_at(0.0f, 0.0f, false), c.menu, c.online);
        for (const std::string& text : c.shown) EXPECT_TRUE(shows(canvas, text)) << text;
        for (const std::string& text : c.hidden) EXPECT_FALSE(shows(canvas, text)) << text;

        const auto rects = canvas.of(Shape::Rect);
        // The checks below index the first three rectangles, so a shorter list has to stop the
        // test here. Their order is the layering: the dim over the window, the panel on it, then
        // the stripes on the panel.
        ASSERT_GE(rects.size(), 3u);
        EXPECT_EQ(rects[0].color, dim);
        EXPECT_EQ(rects[0].extent, (Vec2{1280.0f, 800.0f}));
        EXPECT_EQ(rects[1].color, ink);
        // 360 is (1280 - 560) / 2, the panel centred across the window.
        EXPECT_EQ(rects[1].at, (Vec2{360.0f, 160.0f}));
        EXPECT_EQ(rects[1].extent, (Vec2{560.0f, c.panel_height}));
        EXPECT_EQ(rects[2].color, gold);  // the stripes' ground along the panel's top
        EXPECT_EQ(rects[2].extent, (Vec2{560.0f, 10.0f}));
    }
}

TEST(PauseMenu, ControlsSitInFourColumns) {
    RecordingCanvas canvas({1280.0f, 800.0f});
    pause_menu(canvas, click_at(0.0f, 0.0f, false), MenuState::Paused, false);
    struct Cell {
        const char* text;
        float x;  // L = 640 - 200 = 440, then +90, +220, +310
        // Three rows 34 pixels apart: 504, 538 and 572.
        float baseline;
        bool grey;
    };
    const Cell cells[] = {
        {"Move", 440.0f, 504.0f, true},   {"W A S D", 530.0f, 504.0f, false}, {"Sprint", 660.0f, 504.0f, true},
        {"Shift", 750.0f, 504.0f, false}, {"Aim", 440.0f, 538.0f, true},      {"Left click", 750.0f, 538.0f, false},
        {"Reload", 440.0f, 572.0f, true}, {"Esc", 750.0f, 572.0f, false},
    };
    const auto texts = canvas.of(Shape::Text);
    for (const Cell& cell : cells) {
        // Takes the first text that matches, so a cell's words must not turn up earlier in the
        // overlay.
        const auto found =
            std::find_if(texts.begin(), texts.end(), [&](const Drawn& d) { return d.text == cell.text; });
        ASSERT_NE(found, texts.end()) << cell.text;
        EXPECT_EQ(found->at, (Vec2{cell.x, cell.baseline})) << cell.text;
        EXPECT_EQ(found->size, 22.0f);
        EXPECT_EQ(found->color, cell.grey ? (Color{0.66f, 0.67f, 0.71f, 1.0f}) : (Color{1.0f, 1.0f, 1.0f, 1.0f}))
            << cell.text;
    }
}

TEST(PauseMenu, AnswersOnlyOnTheFrameOfAClick) {
    struct Case {
        MenuState menu;
        bool online;
        // Height of the click; x stays at 640, the middle of the buttons. They are 64 high, so the
        // Confirm pair covers 314 to 378 and 394 to 458: 378 still hits Leave on its bottom edge,
        // and 380 falls in the gap. Likewise 448 is the bottom edge of the second Paused button
        // and 500 lies below both.
        float y;
        bool pressed;
        MenuAnswer answer;
    };
    // Confirm: "Leave" at top B + 80 = 314, "Stay" at 394. Paused: "Resume" at 304, the
    // second button at 384.
    const Case cases[] = {
        {MenuState::Confirm, false, 314.0f, true, MenuAnswer::Leave},
        {MenuState::Confirm, true, 378.0f, true, MenuAnswer::Leave},
        {MenuState::Confirm, true, 394.0f, true, MenuAnswer::Resume},
        {MenuState::Confirm, false, 420.0f, false, MenuAnswer::None},  // hovering only
        {MenuState::Confirm, false, 380.0f, true, MenuAnswer::None},   // between the buttons
        {MenuState::Paused, false, 304.0f, true, MenuAnswer::Resume},
        {MenuState::Paused, true, 400.0f, true, MenuAnswer::Leave},
        {MenuState::Paused, false, 448.0f, true, MenuAnswer::Leave},
        {MenuState::Paused, true, 500.0f, true, MenuAnswer::None},
        {MenuState::Off, false, 304.0f, true, MenuAnswer::None},
    };
    for (const Case& c : cases) {
        RecordingCanvas canvas({1280.0f, 800.0f});
        EXPECT_EQ(pause_menu(canvas, click_at(640.0f, c.y, c.pressed), c.menu, c.online), c.answer)
            << static_cast<int>(c.menu) << " online " << c.online << " y " << c.y;
        // Off neither draws nor answers, though its press at 304 would hit Resume in the Paused
        // state.
        if (c.menu == MenuState::Off) {
            EXPECT_TRUE(canvas.drawn().empty());
        }
    }
}

}  // namespace
}  // namespace vb::menus
