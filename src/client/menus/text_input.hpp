// Text entry for the menus' fields: `text_input` types characters into the username,
// room-code, password and server-address fields by their own rules.
#pragma once

#include <cstddef>
#include <string>

#include "platform/input.hpp"

namespace vb::menus::text_input {

// The character that removes a field's last character.
inline constexpr char32_t backspace = 8;

// The longest username.
inline constexpr std::size_t username_length = 16;
// The length of a room code.
inline constexpr std::size_t code_length = 6;

// Username field: backspace removes the last character; an ASCII letter, digit or
// underscore is appended while the field is shorter than `max_length`; everything else is
// ignored.
void type_char(std::string& field, char32_t c, std::size_t max_length);

// Room-code field: backspace removes the last character; a capital letter or digit is
// appended, and a small letter as its capital, while the field is shorter than 6;
// everything else is ignored.
void type_code_char(std::string& field, char32_t c);

// Types one frame's input into a username field: the typed characters in order, then one
// removal for a press of the Backspace key. Backspace characters in the typed text are
// skipped, since some platforms deliver one along with the key press; this way one press
// removes exactly one character.
void type_name_input(std::string& field, const Input& input, std::size_t max_length);

// The same for a room-code field.
void type_code_input(std::string& field, const Input& input);

// The longest password, in bytes of UTF-8, and the longest server address.
inline constexpr std::size_t password_bytes = 128;
inline constexpr std::size_t address_length = 256;

// A password field: any character but a control character is appended as UTF-8 while the
// field stays within `password_bytes`; Backspace removes the last whole character.
void type_password_input(std::string& field, const Input& input);

// A server-address field: printable ASCII but the space, up to `address_length`.
void type_address_input(std::string& field, const Input& input);

}  // namespace vb::menus::text_input
