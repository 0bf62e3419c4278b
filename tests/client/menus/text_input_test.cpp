// Text entry: the typing rules of the username, room-code, password and address fields.
#include "client/menus/text_input.hpp"

#include <gtest/gtest.h>

#include <optional>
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

// A frame's typing, then a Backspace press when `backspace` is set.
Input frame_typing(std::u32string typed, bool backspace = false) {
    Input input;
    input.typed = std::move(typed);
    if (backspace) input.press(Key::Backspace);
    return input;
}

TEST(TextInput, PasswordAndAddressFields) {
    struct Case {
        const char* name;
        std::string start;
        std::u32string typed;
        bool backspace;
        std::string password;
        std::optional<std::string> address;  // absent: no address starts that way
    };
    const Case cases[] = {
        {"printable text", "", U"a b:C/9", false, "a b:C/9", "ab:C/9"},  // an address has no spaces
        {"letters beyond ASCII", "p", U"\u00e9\u4e2d", false, "p\u00e9\u4e2d", "p"},
        {"control characters", "p", U"\t\r\n\x7f\x85", false, "p", "p"},
        {"backspace removes a whole character", "p\u00e9\u4e2d", U"", true, "p\u00e9", std::nullopt},
        {"backspace on nothing", "", U"", true, "", ""},
    };
    for (const Case& c : cases) {
        std::string password = c.start;
        type_password_input(password, frame_typing(c.typed, c.backspace));
        EXPECT_EQ(password, c.password) << c.name;
        if (c.address) {
            std::string address = c.start;
            type_address_input(address, frame_typing(c.typed, c.backspace));
            EXPECT_EQ(address, c.address) << c.name;
        }
    }
    // The limits: bytes of UTF-8 for the password, so a character never goes in half.
    std::string password(password_bytes - 1, 'x');
    type_password_input(password, frame_typing(U"\u00e9y"));
    EXPECT_EQ(password, std::string(password_bytes - 1, 'x') + "y");
    std::string address(address_length, 'a');
    type_address_input(address, frame_typing(U"b"));
    EXPECT_EQ(address.size(), address_length);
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
