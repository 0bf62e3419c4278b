// Menu widgets and the sign-in screen, read back from a recording canvas (where every
// character measures half the text size).
#include "client/menus/ui.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "client/menus/screens.hpp"
#include "platform/recording_canvas.hpp"

namespace vb::menus {
namespace {

// Calls the menu widgets and three whole screens, sign_in, play_as and server_address, with
// hand-made input and compares what they drew and answered with literal values. Drawing and
// answering happen in one call: the same frame's input decides the hover colour, the typing and
// the choice returned. What lasts from frame to frame, such as the typed name and the focused box,
// lives in the form the caller passes in, so the steps of the form test depend on their order. The
// colours are spelled out here instead of being read from the palette, so a new shade has to be
// entered here too.
constexpr Color white{1.0f, 1.0f, 1.0f, 1.0f};
constexpr Color black{0.0f, 0.0f, 0.0f, 1.0f};
constexpr Color orange{0.97f, 0.52f, 0.16f, 1.0f};
constexpr Color orange_hover{1.0f, 0.63f, 0.3f, 1.0f};
constexpr Color plain{0.13f, 0.14f, 0.17f, 1.0f};
constexpr Color plain_hover{0.2f, 0.21f, 0.25f, 1.0f};
constexpr Color grey{0.66f, 0.67f, 0.71f, 1.0f};
constexpr Color message_red{1.0f, 0.45f, 0.45f, 1.0f};
constexpr Color background{0.06f, 0.07f, 0.09f, 1.0f};

// A press implies held. Passing held alone stands for a button that went down in an earlier frame.
Input mouse_at(float x, float y, bool pressed = false, bool held = false) {
    Input input;
    input.mouse = {x, y};
    input.mouse_pressed = pressed;
    input.mouse_held = held || pressed;
    return input;
}

TEST(UiClear, FillsWithTheBackground) {
    RecordingCanvas canvas;
    ui::clear(canvas);
    ASSERT_EQ(canvas.drawn().size(), 1u);
    EXPECT_EQ(canvas.drawn()[0].shape, Shape::Clear);
    EXPECT_EQ(canvas.drawn()[0].color, background);
}

TEST(UiText, CentresByMeasuredWidthWithItsBaselineAtY) {
    struct Case {
        const char* text;
        std::uint16_t size;
        float window_width;
        float left;  // (window width - characters x size / 2) / 2
    };
    const Case cases[] = {
        {"PAUSE", 20, 1280.0f, 615.0f},    // 50 wide
        {"Sign in", 30, 1280.0f, 587.5f},  // 105 wide
        {"", 40, 1000.0f, 500.0f},
        {"a wider line than the window", 100, 800.0f, -300.0f},  // 1400 wide
        {"\xC3\xA9t\xC3\xA9", 10, 101.0f, 43.0f},                // three code points, 15 wide
    };
    for (const Case& c : cases) {
        RecordingCanvas canvas({c.window_width, 600.0f});
        ui::text(canvas, c.text, 123.5f, c.size, grey);
        const auto texts = canvas.of(Shape::Text);
        // Even the empty string leaves one record, placed at the window's centre.
        ASSERT_EQ(texts.size(), 1u) << c.text;
        EXPECT_EQ(texts[0].text, c.text);
        // A line wider than its window is neither shrunk nor pushed back in: (800 - 1400) / 2
        // starts it at -300. The accented case has five bytes but three characters, so measuring
        // by bytes would give 38 instead of 43.
        EXPECT_FLOAT_EQ(texts[0].at.x, c.left) << c.text;
        EXPECT_FLOAT_EQ(texts[0].at.z, 123.5f) << c.text;
        EXPECT_FLOAT_EQ(texts[0].size, static_cast<float>(c.size)) << c.text;
        EXPECT_EQ(texts[0].color, grey) << c.text;
    }
}

TEST(UiTitle, TwoRunsCentredTogetherWithNoGap) {
    // 300 is less than the pair's 384, so there the title starts at -42 and runs off both sides.
    for (const float width : {1280.0f, 300.0f}) {
        RecordingCanvas canvas({width, 800.0f});
        ui::title(canvas, 280.0f);
        const auto texts = canvas.of(Shape::Text);
        ASSERT_EQ(texts.size(), 2u);
        // Each run is four characters: 4 x 48 = 192 wide; the pair is 384 wide.
        const float left = (width - 384.0f) / 2.0f;
        EXPECT_EQ(texts[0].text, "VOLB");
        EXPECT_EQ(texts[0].color, white);
        EXPECT_FLOAT_EQ(texts[0].at.x, left);
        EXPECT_EQ(texts[1].text, "RAND");
        EXPECT_EQ(texts[1].color, orange);
        // The second run starts where the first one's measured width ends, so the two colours read
        // as one word.
        EXPECT_FLOAT_EQ(texts[1].at.x, left + 192.0f);
        for (const Drawn& t : texts) {
            EXPECT_FLOAT_EQ(t.size, 96.0f);
            EXPECT_FLOAT_EQ(t.at.z, 280.0f);
        }
    }
}

TEST(UiButton, BoxFillAndLabelByKindAndHover) {
    // Window 1280 wide: the box's left edge is at 430. Mouse at (640, 330) is over a box
    // with its top at 300; (10, 10) is not.
    struct Case {
        // Picks the pair of fills and the label's colour; hover then changes the fill but not the
        // label.
        bool primary;
        bool hover;
        Color fill;
        Color label;
    };
    const Case cases[] = {
        {true, false, orange, black},
        {true, true, orange_hover, black},
        {false, false, plain, white},
        {false, true, plain_hover, white},
    };
    for (const Case& c : cases) {
        RecordingCanvas canvas;
        const Input input = c.hover ? mouse_at(640.0f, 330.0f) : mouse_at(10.0f, 10.0f);
        // Hovering changes the fill but answers false, as no press comes with it.
        EXPECT_FALSE(ui::button(canvas, input, "Create room", 300.0f, c.primary));

        const auto rects = canvas.of(Shape::Rect);
        ASSERT_EQ(rects.size(), 1u);
        // 430 is (1280 - 420) / 2, the box centred across the window.
        EXPECT_EQ(rects[0].at, (Vec2{430.0f, 300.0f}));
        EXPECT_EQ(rects[0].extent, (Vec2{420.0f, 64.0f}));
        EXPECT_EQ(rects[0].color, c.fill) << c.primary << c.hover;

        const auto texts = canvas.of(Shape::Text);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, "Create room");
        // 11 characters at 30: 165 wide, centred in the box.
        EXPECT_FLOAT_EQ(texts[0].at.x, 430.0f + (420.0f - 165.0f) / 2.0f);
        // The baseline is 41 pixels below the box's top, whatever the label says. Tests of whole
        // screens use that distance to work back from a label to its button.
        EXPECT_FLOAT_EQ(texts[0].at.z, 341.0f);
        EXPECT_FLOAT_EQ(texts[0].size, 30.0f);
        EXPECT_EQ(texts[0].color, c.label);

        // The label is drawn over the box.
        EXPECT_EQ(canvas.drawn().front().shape, Shape::Rect);
    }
}

TEST(UiButton, ClicksOnlyOnAPressOverTheBoxEdgesIncluded) {
    // Box from (430, 300) to (850, 364) in a 1280-wide window.
    struct Case {
        const char* what;
        Input input;
        bool clicked;
    };
    const Case cases[] = {
        {"press in the middle", mouse_at(640.0f, 332.0f, true), true},
        {"press on the top left corner", mouse_at(430.0f, 300.0f, true), true},
        {"press on the bottom right corner", mouse_at(850.0f, 364.0f, true), true},
        {"press on the left edge", mouse_at(430.0f, 340.0f, true), true},
        {"press just left of the box", mouse_at(429.9f, 340.0f, true), false},
        {"press just right of the box", mouse_at(850.1f, 340.0f, true), false},
        {"press just above the box", mouse_at(640.0f, 299.9f, true), false},
        {"press just below the box", mouse_at(640.0f, 364.1f, true), false},
        {"held over the box, pressed earlier", mouse_at(640.0f, 332.0f, false, true), false},
        {"over the box, no button", mouse_at(640.0f, 332.0f), false},
    };
    for (const Case& c : cases) {
        RecordingCanvas canvas;
        // Both ends of the box count: x from 430 to 430 + 420 and y from 300 to 300 + 64, while a
        // tenth of a pixel outside is a miss. A mouse button still held from an earlier frame
        // doesn't click, so one press can't also set off a button that appears under the mouse
        // afterwards.
        EXPECT_EQ(ui::button(canvas, c.input, "Go", 300.0f, false), c.clicked) << c.what;
    }
}

TEST(UiButton, AWindowNarrowerThanTheBoxPutsItsLeftEdgeOffScreen) {
    RecordingCanvas canvas({300.0f, 600.0f});
    // (300 - 420) / 2 = -60: the box keeps its width and stays centred instead of shrinking to
    // fit.
    EXPECT_FLOAT_EQ(ui::widget_left(canvas), -60.0f);
    // The edge at -60 still counts for a press.
    EXPECT_TRUE(ui::button(canvas, mouse_at(-60.0f, 10.0f, true), "Go", 10.0f, true));
    EXPECT_EQ(canvas.of(Shape::Rect)[0].at, (Vec2{-60.0f, 10.0f}));
}

TEST(UiTextBox, FillOutlineAndTextInOrder) {
    RecordingCanvas canvas;
    // At time 0 the cursor is in its lit half, which is why the expected text ends in an
    // underscore.
    ui::text_box(canvas, "ABC123", 400.0f, 0.0);

    const auto& drawn = canvas.drawn();
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0].shape, Shape::Rect);
    EXPECT_EQ(drawn[0].color, plain);
    EXPECT_EQ(drawn[0].at, (Vec2{430.0f, 400.0f}));
    EXPECT_EQ(drawn[0].extent, (Vec2{420.0f, 64.0f}));

    // The outline follows the fill on the same rectangle; in the other order the fill would paint
    // over it.
    EXPECT_EQ(drawn[1].shape, Shape::RectLines);
    EXPECT_EQ(drawn[1].color, orange);
    EXPECT_EQ(drawn[1].at, (Vec2{430.0f, 400.0f}));
    EXPECT_EQ(drawn[1].extent, (Vec2{420.0f, 64.0f}));
    EXPECT_FLOAT_EQ(drawn[1].thickness, 3.0f);

    EXPECT_EQ(drawn[2].shape, Shape::Text);
    EXPECT_EQ(drawn[2].text, "ABC123_");
    EXPECT_EQ(drawn[2].color, white);
    EXPECT_FLOAT_EQ(drawn[2].size, 32.0f);
    // 18 pixels in from the box's left edge and 42 down from its top.
    EXPECT_EQ(drawn[2].at, (Vec2{448.0f, 442.0f}));
}

TEST(UiTextBox, TheCursorBlinksOnceASecondHalfOnHalfOff) {
    struct Case {
        // The fraction of the second decides: below 0.5 an underscore is shown, from 0.5 on a
        // space. So 1.7 is blank and 10.25 is lit.
        double time;
        const char* shown;  // for an empty value: the cursor alone, at the text's left edge
    };
    const Case cases[] = {
        {0.0, "_"}, {0.49, "_"}, {0.5, " "}, {0.99, " "}, {1.0, "_"}, {1.7, " "}, {10.25, "_"}, {10.75, " "},
    };
    for (const Case& c : cases) {
        RecordingCanvas canvas;
        ui::text_box(canvas, "", 0.0f, c.time);
        const auto texts = canvas.of(Shape::Text);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, c.shown) << c.time;
        // The text is set from the left and not centred, so it doesn't shift as the cursor blinks.
        EXPECT_FLOAT_EQ(texts[0].at.x, 448.0f);
    }
}

// Wants a match with a whole text, so "**_" is not found inside a longer run of stars.
bool shows(const RecordingCanvas& canvas, std::string_view text) {
    const std::vector<std::string> texts = canvas.texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The first screen with the provider's sign-in alone, as the service always offered it.
FirstScreen google_only(std::string_view error = "") {
    FirstScreen shown;
    shown.google = true;
    // Shown on the line under the ways in, after "Server: ".
    shown.server = "https://play.example";
    shown.error = error;
    return shown;
}

TEST(SignInScreen, TitleTaglineButtonAndErrorHangFromThirtyFivePercent) {
    RecordingCanvas canvas({1280.0f, 800.0f});
    EXPECT_EQ(sign_in(canvas, mouse_at(0.0f, 0.0f), google_only("the server is away")), FirstChoice::None);

    // y0 = 280.
    const auto& drawn = canvas.drawn();
    // The server line and the bottom row come after these seven records, so the list is checked
    // for a minimum and not an exact size.
    ASSERT_GE(drawn.size(), 7u);
    EXPECT_EQ(drawn[0].shape, Shape::Clear);
    EXPECT_EQ(drawn[0].color, background);
    EXPECT_EQ(drawn[1].text, "VOLB");
    EXPECT_EQ(drawn[2].text, "RAND");
    // 280 is 0.35 × 800. The rest hangs from it at fixed distances: the tagline 60 below, the
    // button's top 130 and the error 250.
    EXPECT_FLOAT_EQ(drawn[1].at.z, 280.0f);

    EXPECT_EQ(drawn[3].text, "4v4 Volbrand. Fourteen guns, one pan.");
    EXPECT_EQ(drawn[3].color, grey);
    EXPECT_FLOAT_EQ(drawn[3].size, 30.0f);
    EXPECT_FLOAT_EQ(drawn[3].at.z, 340.0f);

    EXPECT_EQ(drawn[4].shape, Shape::Rect);
    EXPECT_EQ(drawn[4].color, orange);  // primary, not under the mouse
    EXPECT_EQ(drawn[4].at, (Vec2{430.0f, 410.0f}));
    EXPECT_EQ(drawn[5].text, "Sign in with Google");

    EXPECT_EQ(drawn[6].text, "the server is away");
    EXPECT_EQ(drawn[6].color, message_red);
    EXPECT_FLOAT_EQ(drawn[6].size, 26.0f);
    EXPECT_FLOAT_EQ(drawn[6].at.z, 530.0f);
}

TEST(SignInScreen, NoErrorLineWithoutAnErrorAndTheButtonReportsItsClick) {
    RecordingCanvas canvas({1000.0f, 1000.0f});
    // y0 = 350, the button spans 480..544 vertically and 290..710 across.
    EXPECT_EQ(sign_in(canvas, mouse_at(500.0f, 500.0f, true), google_only()), FirstChoice::Google);
    const std::vector<std::string> texts = canvas.texts();
    // Comparing the full list is what proves the error line absent: nothing stands between the
    // button's label and the server line.
    EXPECT_EQ(texts,
              (std::vector<std::string>{"VOLB", "RAND", "4v4 Volbrand. Fourteen guns, one pan.", "Sign in with Google",
                                        "Server: https://play.example", "Practice", "Server...", "Quit"}));
    // The mouse that clicks is also over the box, hence the hover shade.
    EXPECT_EQ(canvas.of(Shape::Rect)[0].color, orange_hover);
}

// Every state of the first screen: what it says, and what a click on each button answers.
TEST(SignInScreen, EachStateOffersItsWaysInAndTheRowIsAlwaysThere) {
    struct Case {
        const char* name;
        FirstScreen shown;
        std::vector<std::string> middle;  // the texts between the tagline and the server line
    };
    // google and name can be set together, and each adds its own button. The asking and
    // unreachable states below are given neither, so their message stands where the buttons would
    // be.
    FirstScreen both = google_only();
    both.name = true;
    FirstScreen name_only;
    name_only.name = true;
    FirstScreen asking;
    asking.asking = true;
    FirstScreen unreachable;
    unreachable.problem = "Cannot reach the server at http://10.0.0.9:24650";
    // Left at its defaults: no way in, no question under way and no problem. The screen takes that
    // as a server whose offers this game can't use.
    FirstScreen nothing_usable;
    const Case cases[] = {
        {"both ways in", both, {"Sign in with Google", "Play as..."}},
        {"name alone", name_only, {"Play as..."}},
        {"still asking", asking, {"Asking the server how to sign in..."}},
        {"unreachable", unreachable, {"Cannot reach the server at http://10.0.0.9:24650", "Retry"}},
        {"nothing this build can use", nothing_usable, {"This server offers no sign-in this game can use."}},
    };
    const std::vector<std::string> row = {"Practice", "Server...", "Quit"};
    for (const Case& c : cases) {
        RecordingCanvas canvas({1280.0f, 800.0f});
        ASSERT_EQ(sign_in(canvas, mouse_at(0.0f, 0.0f), c.shown), FirstChoice::None) << c.name;
        std::vector<std::string> texts = canvas.texts();
        // Three texts precede the middle, the two title runs and the tagline; the server line and
        // the row of three follow it. The size must be right before the iterators below are built,
        // or they could run past the end.
        ASSERT_EQ(texts.size(), 3u + c.middle.size() + 1u + row.size()) << c.name;
        EXPECT_EQ(std::vector<std::string>(texts.begin() + 3, texts.begin() + 3 + c.middle.size()), c.middle) << c.name;
        EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()), row) << c.name;

        // Each button answers a click at its label.
        for (const Drawn& d : canvas.of(Shape::Text)) {
            // The click points come from the labels just drawn, so the check follows the layout if
            // it moves. Texts missing from this table, such as the title, are passed over.
            const std::pair<std::string_view, FirstChoice> buttons[] = {{"Sign in with Google", FirstChoice::Google},
                                                                        {"Play as...", FirstChoice::PlayAs},
                                                                        {"Retry", FirstChoice::Retry},
                                                                        {"Practice", FirstChoice::Practice},
                                                                        {"Server...", FirstChoice::Server},
                                                                        {"Quit", FirstChoice::Quit}};
            for (const auto& [label, choice] : buttons) {
                if (d.text != label) continue;
                RecordingCanvas again({1280.0f, 800.0f});
                // 4 pixels right of the label's start and 8 above its baseline is a point on the
                // label itself, well inside its button.
                EXPECT_EQ(sign_in(again, mouse_at(d.at.x + 4.0f, d.at.z - 8.0f, true), c.shown), choice)
                    << c.name << ": " << label;
            }
        }
    }
}

// "Play as...": the typing goes to the box clicked or tabbed to, the password shows as stars,
// and only a complete form is submitted.
TEST(PlayAsForm, TypingFocusAndSubmitting) {
    RecordingCanvas canvas({1280.0f, 800.0f});
    // One form goes through the sequence and each call is one frame, so later steps rely on what
    // earlier ones typed.
    NameForm form;
    Input typing;
    typing.typed = U"ann";
    // A new form starts on the name box, so the first typing lands there. Of the two flags, the
    // first says that the server wants a password and the second that an answer is pending.
    EXPECT_EQ(play_as(canvas, typing, form, true, false, std::nullopt), FormChoice::None);
    EXPECT_EQ(form.name, "ann");

    Input tab;
    tab.press(Key::Tab);
    // Tab and typing share a frame. The focus moves before the characters are handed out, so they
    // land in the password.
    tab.typed = U"p\u00e9";
    play_as(canvas, tab, form, true, false, std::nullopt);
    EXPECT_TRUE(form.on_password);
    EXPECT_EQ(form.password, "p\u00e9");
    // The accented letter takes two bytes, so counting bytes would show three stars.
    EXPECT_TRUE(shows(canvas, "**_"));  // one star a character, and the cursor

    // A click on the name box brings the typing back to it.
    canvas.forget();
    play_as(canvas, mouse_at(640.0f, 224.0f + 122.0f + 30.0f, true), form, true, false, std::nullopt);
    EXPECT_FALSE(form.on_password);

    Input enter;
    enter.press(Key::Enter);
    EXPECT_EQ(play_as(canvas, enter, form, true, false, std::nullopt), FormChoice::Submit);
    // The same complete form is refused while an answer is pending, so a second Enter can't send
    // it again.
    EXPECT_EQ(play_as(canvas, enter, form, true, true, std::nullopt), FormChoice::None);  // pending
    // A name, an empty password and the focus on the password box.
    NameForm no_password{"ann", "", true};
    EXPECT_EQ(play_as(canvas, enter, no_password, true, false, std::nullopt), FormChoice::None);
    // A server without a password takes the name alone, and shows one box.
    canvas.forget();
    EXPECT_EQ(play_as(canvas, enter, no_password, false, false, std::nullopt), FormChoice::Submit);
    // The focus has to leave a box that is no longer shown, or the typing would go where the
    // player can't see it.
    EXPECT_FALSE(no_password.on_password);
    // Tells something because the records were dropped before the last call; what earlier frames
    // drew for the password is gone.
    EXPECT_FALSE(shows(canvas, "The server's password"));
    Input escape;
    escape.press(Key::Escape);
    // Escape goes back even though this form is complete and could be submitted.
    EXPECT_EQ(play_as(canvas, escape, form, true, false, std::nullopt), FormChoice::Back);
}

TEST(ServerForm, AnAddressTooLongForTheBoxShowsItsEnd) {
    RecordingCanvas canvas({1280.0f, 800.0f});
    // 7 + 80 + 14 = 101 characters, more than the box can show.
    std::string address = "http://" + std::string(80, 'a') + ".example:24650";
    Input none;
    none.time = 0.75;  // the cursor's blank half
    EXPECT_EQ(server_address(canvas, none, address, std::nullopt), FormChoice::None);
    bool found = false;
    for (const Drawn& d : canvas.of(Shape::Text)) {
        // The leading dots mark the shortened text. Its start is cut and its end kept, because the
        // end is where typing goes on.
        if (!d.text.starts_with("...")) continue;
        found = true;
        EXPECT_TRUE(d.text.ends_with(".example:24650 ")) << d.text;
        // 36 is the 18-pixel margin taken on both sides. The dots and the cursor's place count
        // towards the width as well.
        EXPECT_LE(canvas.measure_text(d.text, d.size), ui::wide_box_width - 36.0f) << d.text;
    }
    // Without this the test would pass when no shortened text was drawn, since the loop would
    // check nothing.
    EXPECT_TRUE(found);
    Input enter;
    enter.press(Key::Enter);
    // An address too long to show in full can still be submitted, while the empty one below is
    // refused.
    EXPECT_EQ(server_address(canvas, enter, address, std::nullopt), FormChoice::Submit);
    std::string empty;
    EXPECT_EQ(server_address(canvas, enter, empty, std::nullopt), FormChoice::None);
}

}  // namespace
}  // namespace vb::menus
