// The window layer's per-frame bookkeeping, driven with synthetic events and times (no
// display needed): the Input built from events, the frame clock, and when a screenshot is due.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/app/startup.hpp"
#include "platform/window.hpp"

namespace vb::app {
namespace {

using platform::FrameClock;
using platform::InputTracker;

// An SFML event is a union whose type says which member is valid, so the type and the matching
// member are set together. Starting from a zeroed event leaves the modifier flags off.
sf::Event key_event(sf::Event::EventType type, sf::Keyboard::Key code) {
    sf::Event e{};
    e.type = type;
    e.key.code = code;
    return e;
}
sf::Event press(sf::Keyboard::Key code) { return key_event(sf::Event::KeyPressed, code); }
sf::Event release(sf::Keyboard::Key code) { return key_event(sf::Event::KeyReleased, code); }

// Button events carry their own position, which the tracker is expected to take over even when no
// move event came first.
sf::Event button(sf::Event::EventType type, sf::Mouse::Button which, int x, int y) {
    sf::Event e{};
    e.type = type;
    e.mouseButton.button = which;
    e.mouseButton.x = x;
    e.mouseButton.y = y;
    return e;
}
sf::Event left_down(int x, int y) { return button(sf::Event::MouseButtonPressed, sf::Mouse::Left, x, y); }
sf::Event left_up(int x, int y) { return button(sf::Event::MouseButtonReleased, sf::Mouse::Left, x, y); }

sf::Event moved(int x, int y) {
    sf::Event e{};
    e.type = sf::Event::MouseMoved;
    e.mouseMove.x = x;
    e.mouseMove.y = y;
    return e;
}

sf::Event typed(sf::Uint32 code) {
    sf::Event e{};
    e.type = sf::Event::TextEntered;
    e.text.unicode = code;
    return e;
}

// For events that are fully described by their type, such as losing the focus.
sf::Event simple(sf::Event::EventType type) {
    sf::Event e{};
    e.type = type;
    return e;
}

// Feeds one frame's events and returns the Input it ends with.
Input frame(InputTracker& tracker, const std::vector<sf::Event>& events) {
    // Starting the frame comes before its events, because it drops the previous frame's presses
    // and typed text while held keys stay. The Input is returned by value, so a test can keep it
    // while the tracker moves on.
    tracker.begin_frame(0.0, 0.016f, {1280.0f, 800.0f});
    for (const sf::Event& e : events) tracker.take(e);
    return tracker.input();
}

TEST(InputTracker, KeysAreHeldFromPressToReleaseAndPressedForOneFrame) {
    InputTracker tracker;
    // One tracker runs through the whole test, so later steps rely on earlier ones: the left Shift
    // pressed here must still be down two frames later, after W is released.
    Input in = frame(tracker, {press(sf::Keyboard::W), press(sf::Keyboard::LShift)});
    EXPECT_TRUE(in.was_pressed(Key::W));
    EXPECT_TRUE(in.is_held(Key::W));
    EXPECT_TRUE(in.is_held(Key::LeftShift));
    EXPECT_FALSE(in.is_held(Key::RightShift));

    in = frame(tracker, {});
    EXPECT_FALSE(in.was_pressed(Key::W));
    EXPECT_TRUE(in.is_held(Key::W));

    in = frame(tracker, {release(sf::Keyboard::W)});
    EXPECT_FALSE(in.is_held(Key::W));
    EXPECT_TRUE(in.is_held(Key::LeftShift));

    // Down and up within one frame still counts as a press.
    in = frame(tracker, {press(sf::Keyboard::R), release(sf::Keyboard::R)});
    EXPECT_TRUE(in.was_pressed(Key::R));
    EXPECT_FALSE(in.is_held(Key::R));

    // A repeated press event for a key already down is no new press.
    frame(tracker, {press(sf::Keyboard::Enter)});
    in = frame(tracker, {press(sf::Keyboard::Enter)});
    EXPECT_FALSE(in.was_pressed(Key::Enter));
    EXPECT_TRUE(in.is_held(Key::Enter));
}

TEST(InputTracker, LosingTheFocusLetsGoOfEverything) {
    InputTracker tracker;
    frame(tracker, {press(sf::Keyboard::D), left_down(5, 5)});
    // No release events are sent. A key let go while another window has the focus may never be
    // reported, and it would otherwise stay down.
    const Input in = frame(tracker, {simple(sf::Event::LostFocus)});
    EXPECT_FALSE(in.is_held(Key::D));
    EXPECT_FALSE(in.mouse_held);
}

TEST(InputTracker, TheLeftButtonIsPressedOnlyOnTheFrameItGoesDown) {
    struct Step {
        std::vector<sf::Event> events;
        bool pressed;
        bool held;
        Vec2 mouse;
    };
    // The steps share one tracker and depend on their order: the third sees the button still held
    // from the second. In the fifth, down and up in one frame give pressed without held, and the
    // position is that of the last event, (7, 8). The right button moves the position but sets
    // neither flag.
    const Step steps[] = {
        {{moved(10, 20)}, false, false, {10.0f, 20.0f}},
        {{left_down(11, 21)}, true, true, {11.0f, 21.0f}},
        {{moved(300, 200)}, false, true, {300.0f, 200.0f}},
        {{left_up(301, 201)}, false, false, {301.0f, 201.0f}},
        {{left_down(5, 6), left_up(7, 8)}, true, false, {7.0f, 8.0f}},
        {{button(sf::Event::MouseButtonPressed, sf::Mouse::Right, 9, 9)}, false, false, {9.0f, 9.0f}},
    };
    InputTracker tracker;
    int i = 0;
    for (const Step& s : steps) {
        const Input in = frame(tracker, s.events);
        EXPECT_EQ(in.mouse_pressed, s.pressed) << "step " << i;
        EXPECT_EQ(in.mouse_held, s.held) << "step " << i;
        EXPECT_EQ(in.mouse, s.mouse) << "step " << i;
        ++i;
    }
}

TEST(InputTracker, TypedTextKeepsPrintableCharactersOfThisFrameOnly) {
    InputTracker tracker;
    // Mixes control codes with characters from outside ASCII. The text is UTF-32, so 0x1F600 stays
    // a single element, and the space, code 32, is the lowest code kept here.
    Input in = frame(tracker, {typed('a'), typed(8), typed('B'), typed(13), typed(0xE9), typed(0x1F600), typed(27),
                               typed(127), typed(' ')});
    // Backspace (8), Enter (13), Escape (27) and Delete (127) arrive as key presses instead.
    EXPECT_EQ(in.typed, U"aB\u00E9\U0001F600 ");
    in = frame(tracker, {});
    EXPECT_EQ(in.typed, U"");
}

TEST(InputTracker, FrameValuesAndTheWindowSize) {
    InputTracker tracker;
    // The frame starts with one window size and the resize event arrives during it, so the later
    // 1600 by 900 must win within the same frame while the time values stay as given.
    tracker.begin_frame(2.5, 0.02f, {1280.0f, 800.0f});
    sf::Event resized{};
    resized.type = sf::Event::Resized;
    resized.size.width = 1600;
    resized.size.height = 900;
    tracker.take(resized);
    EXPECT_DOUBLE_EQ(tracker.input().time, 2.5);
    EXPECT_FLOAT_EQ(tracker.input().frame_time, 0.02f);
    EXPECT_EQ(tracker.input().window, (Vec2{1600.0f, 900.0f}));
}

TEST(KeyFromSfml, MapsTheGamesKeysAndNothingElse) {
    struct Case {
        sf::Keyboard::Key sfml;
        std::optional<Key> game;
    };
    // The last three rows are keys the game has no counterpart for, and they must give an empty
    // result instead of some fallback key.
    const Case cases[] = {
        {sf::Keyboard::A, Key::A},
        {sf::Keyboard::Z, Key::Z},
        {sf::Keyboard::Num0, Key::Num0},
        {sf::Keyboard::Num9, Key::Num9},
        {sf::Keyboard::Enter, Key::Enter},
        {sf::Keyboard::Backspace, Key::Backspace},
        {sf::Keyboard::Escape, Key::Escape},
        {sf::Keyboard::LShift, Key::LeftShift},
        {sf::Keyboard::RShift, Key::RightShift},
        {sf::Keyboard::RControl, Key::RightControl},
        {sf::Keyboard::Down, Key::Down},
        {sf::Keyboard::F12, Key::F12},
        {sf::Keyboard::Numpad5, std::nullopt},
        {sf::Keyboard::F13, std::nullopt},
        {sf::Keyboard::Unknown, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::key_from_sfml(c.sfml), c.game) << static_cast<int>(c.sfml);
    }
    // Every game key has exactly one SFML key.
    std::vector<int> seen(static_cast<std::size_t>(Key::Count), 0);
    // Walks the SFML codes from 0 up, while Unknown is negative and so is covered by the table
    // above.
    for (int k = 0; k < sf::Keyboard::KeyCount; ++k) {
        if (const auto key = platform::key_from_sfml(static_cast<sf::Keyboard::Key>(k))) {
            ++seen[static_cast<std::size_t>(*key)];
        }
    }
    // A count of 0 means a game key that can't be reached, and 2 means that two SFML keys share
    // one. A key added to the enum without a mapping fails here.
    for (std::size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], 1) << "key " << k;
}

TEST(FrameClock, FrameTimeAndFramesPerSecondOverTheLastSecond) {
    FrameClock clock;
    EXPECT_EQ(clock.fps(), 0);
    clock.tick(0.004);
    // The first tick is measured from time zero, so its frame time is the whole 0.004.
    EXPECT_FLOAT_EQ(clock.frame_time(), 0.004f);
    EXPECT_EQ(clock.fps(), 0);  // one frame says nothing about a rate

    // Frames every 1/50 s for two seconds.
    for (int i = 1; i <= 100; ++i) clock.tick(0.004 + i * 0.02);
    // The last tick is at 0.004 + 100 * 0.02 = 2.004, since each tick takes an absolute time and
    // not a step.
    EXPECT_DOUBLE_EQ(clock.time(), 2.004);
    // The frame time is a difference of two rounded times, so it is compared with a small
    // tolerance.
    EXPECT_NEAR(clock.frame_time(), 0.02f, 1e-6f);
    // A hundred frames have passed by now, but the last second holds just 1 / 0.02 = 50 of them.
    EXPECT_EQ(clock.fps(), 50);

    // Slower frames replace the older ones within a second.
    for (int i = 1; i <= 10; ++i) clock.tick(2.004 + i * 0.1);
    // The clock now stands at 3.004, so the last of the fast frames, at 2.004, is a full second
    // old. Ten steps of 0.1 s remain to be counted.
    EXPECT_EQ(clock.fps(), 10);
}

TEST(ScreenshotDue, OnlyWithAPathAndOnceTheDelayHasPassed) {
    LaunchOptions none;
    // The time is far beyond the default delay, so the missing path alone must hold the screenshot
    // back.
    EXPECT_FALSE(screenshot_due(none, 100.0));

    LaunchOptions shot;
    shot.screenshot = "out.png";
    // Together with the next check this fixes the limit as inclusive: 1.999 is too early and
    // exactly 2.0 is due.
    EXPECT_FALSE(screenshot_due(shot, 1.999));
    EXPECT_TRUE(screenshot_due(shot, 2.0));  // the default delay

    shot.after = 0.0;
    // With no delay the screenshot is due at time zero, which a strict "later than" comparison
    // would miss.
    EXPECT_TRUE(screenshot_due(shot, 0.0));
    shot.after = 0.5;
    EXPECT_FALSE(screenshot_due(shot, 0.49));
    EXPECT_TRUE(screenshot_due(shot, 0.51));
}

}  // namespace
}  // namespace vb::app
