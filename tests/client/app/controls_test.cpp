// Controls and text entry: the keys behind each play control, and the typing rules of the
// username and room-code fields.
#include "client/app/controls.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace vb {
namespace {

Input holding(std::initializer_list<Key> keys) {
    Input input;
    for (const Key key : keys) input.hold(key);
    return input;
}

TEST(Controls, MoveKeysMakeTheAxis) {
    struct Case {
        std::initializer_list<Key> held;
        MoveAxis axis;
    };
    const Case cases[] = {
        {{}, {0, 0}},
        {{Key::D}, {1, 0}},
        {{Key::A}, {-1, 0}},
        {{Key::W}, {0, 1}},
        {{Key::S}, {0, -1}},
        {{Key::D, Key::A}, {0, 0}},
        {{Key::W, Key::S}, {0, 0}},
        {{Key::W, Key::D}, {1, 1}},  // the consumer scales a diagonal to unit length
        {{Key::S, Key::A}, {-1, -1}},
        {{Key::W, Key::A, Key::D}, {0, 1}},
        {{Key::Up, Key::Right, Key::Left, Key::Down}, {0, 0}},  // arrows do not move
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_controls(holding(c.held), {}).move_axis, c.axis) << c.axis.x << ", " << c.axis.y;
    }
}

TEST(Controls, SprintFireReloadAndAim) {
    struct Case {
        std::string name;
        Input input;
        bool sprint, fire_held, fire_pressed, reload;
    };
    Input left_shift = holding({Key::LeftShift});
    Input right_shift = holding({Key::RightShift});
    Input control = holding({Key::LeftControl});
    Input pressing_fire;
    pressing_fire.mouse_held = true;
    pressing_fire.mouse_pressed = true;
    Input holding_fire;
    holding_fire.mouse_held = true;
    Input pressing_reload;
    pressing_reload.press(Key::R);
    const Input holding_reload = holding({Key::R});

    const Case cases[] = {
        {"left shift sprints", left_shift, true, false, false, false},
        {"right shift sprints", right_shift, true, false, false, false},
        {"control does not", control, false, false, false, false},
        {"the button going down fires and is held", pressing_fire, false, true, true, false},
        {"a held button keeps firing", holding_fire, false, true, false, false},
        {"pressing R reloads", pressing_reload, false, false, false, true},
        {"holding R reloads no more", holding_reload, false, false, false, false},
    };
    for (const Case& c : cases) {
        const InputState state = read_controls(c.input, {12.5f, -3.0f});
        EXPECT_EQ(state.sprint, c.sprint) << c.name;
        EXPECT_EQ(state.fire_held, c.fire_held) << c.name;
        EXPECT_EQ(state.fire_pressed, c.fire_pressed) << c.name;
        EXPECT_EQ(state.reload, c.reload) << c.name;
        EXPECT_EQ(state.aim_at, (Vec2{12.5f, -3.0f})) << c.name;
    }
}

std::string typed_name(std::string field, std::u32string chars, std::size_t max = 16) {
    for (const char32_t c : chars) text_input::type_char(field, c, max);
    return field;
}

std::string typed_code(std::string field, std::u32string chars) {
    for (const char32_t c : chars) text_input::type_code_char(field, c);
    return field;
}

TEST(TextInput, UsernameField) {
    struct Case {
        std::string start;
        std::u32string typed;
        std::string result;
    };
    const Case cases[] = {
        {"", U"Ace_99", "Ace_99"},
        {"", U"a", "a"},  // short names are the server's to refuse
        {"Jo", U" -.!", "Jo"},
        {"Jo", U"\u00e9\u00df\u4e2d", "Jo"},  // letters outside ASCII
        {"Jo", U"\b", "J"},
        {"", U"\b", ""},
        {"abc", U"\b\b\bx", "x"},
        {"abcdefghijklmnop", U"q", "abcdefghijklmnop"},  // the 17th character
        {"abcdefghijklmno", U"pq", "abcdefghijklmnop"},
        {"abcdefghijklmnop", U"\bZ", "abcdefghijklmnoZ"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(typed_name(c.start, c.typed), c.result) << c.start;
    }
    EXPECT_EQ(typed_name("", U"abcdef", 4), "abcd");
}

TEST(TextInput, RoomCodeField) {
    struct Case {
        std::string start;
        std::u32string typed;
        std::string result;
    };
    const Case cases[] = {
        {"", U"abc123", "ABC123"}, {"ABC123", U"x", "ABC123"},  // a seventh character
        {"AB", U"- _", "AB"},      {"AB", U"\u00e9", "AB"},      {"", U"zZ09", "ZZ09"}, {"AB", U"\b", "A"},
        {"", U"\b", ""},           {"ABC123", U"\bq", "ABC12Q"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(typed_code(c.start, c.typed), c.result) << c.start;
    }
}

// One Backspace press removes one character, whether or not the platform also delivered a
// backspace character in the typed text.
TEST(TextInput, OneBackspacePressRemovesOneCharacter) {
    struct Case {
        std::string name;
        std::u32string typed;
        bool backspace_pressed;
        std::string name_result;
        std::string code_result;
    };
    const Case cases[] = {
        {"key press only", U"", true, "abc", "ABC"},
        {"key press with a backspace character", U"\b", true, "abc", "ABC"},
        {"typed text then the press", U"x", true, "abcd", "ABCD"},
        {"a stray backspace character without the press", U"\b", false, "abcd", "ABCD"},
        {"typing only", U"yz", false, "abcdyz", "ABCDYZ"},
    };
    for (const Case& c : cases) {
        Input input;
        input.typed = c.typed;
        if (c.backspace_pressed) input.press(Key::Backspace);

        std::string name = "abcd";
        text_input::type_name_input(name, input, text_input::username_length);
        EXPECT_EQ(name, c.name_result) << c.name;

        std::string code = "ABCD";
        text_input::type_code_input(code, input);
        EXPECT_EQ(code, c.code_result) << c.name;
    }
}

}  // namespace
}  // namespace vb
