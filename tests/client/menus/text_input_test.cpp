// Text entry: the typing rules of the username and room-code fields.
#include "client/menus/text_input.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vb::menus::text_input {
namespace {

std::string typed_name(std::string field, std::u32string chars, std::size_t max = 16) {
    for (const char32_t c : chars) type_char(field, c, max);
    return field;
}

std::string typed_code(std::string field, std::u32string chars) {
    for (const char32_t c : chars) type_code_char(field, c);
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
        type_name_input(name, input, username_length);
        EXPECT_EQ(name, c.name_result) << c.name;

        std::string code = "ABCD";
        type_code_input(code, input);
        EXPECT_EQ(code, c.code_result) << c.name;
    }
}

}  // namespace
}  // namespace vb::menus::text_input
