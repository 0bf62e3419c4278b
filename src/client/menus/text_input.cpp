// The two text fields' typing rules.
#include "client/menus/text_input.hpp"

#include "core/utf8.hpp"

namespace vb::menus::text_input {
namespace {

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

void remove_last(std::string& field) {
    if (!field.empty()) field.pop_back();
}

// Removes the last whole UTF-8 character: its continuation bytes, then its lead byte.
void remove_last_character(std::string& field) {
    while (!field.empty() && (static_cast<unsigned char>(field.back()) & 0xC0) == 0x80) field.pop_back();
    remove_last(field);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// One frame's typing through `add`, then one removal for a press of Backspace (see
// type_name_input for why backspace characters in the text are skipped).
template <typename Add, typename Remove>
void type_frame(std::string& field, const Input& input, Add add, Remove remove) {
    for (const char32_t c : input.typed) {
        if (c != backspace) add(field, c);
    }
    if (input.was_pressed(Key::Backspace)) remove(field);
}

}  // namespace

// The username and code fields hold ASCII only, so one character is one byte and pop_back removes it whole.
void type_char(std::string& field, char32_t c, std::size_t max_length) {
    if (c == backspace) {
        remove_last(field);
        return;
    }
    if (!is_ascii_letter(c) && !is_digit(c) && c != U'_') return;
    if (field.size() < max_length) field.push_back(static_cast<char>(c));
}

void type_code_char(std::string& field, char32_t c) {
    if (c == backspace) {
        remove_last(field);
        return;
    }
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    if (!(c >= U'A' && c <= U'Z') && !is_digit(c)) return;
    if (field.size() < code_length) field.push_back(static_cast<char>(c));
}

void type_name_input(std::string& field, const Input& input, std::size_t max_length) {
    for (const char32_t c : input.typed) {
        if (c != backspace) type_char(field, c, max_length);
    }
    if (input.was_pressed(Key::Backspace)) type_char(field, backspace, max_length);
}

void type_code_input(std::string& field, const Input& input) {
    for (const char32_t c : input.typed) {
        if (c != backspace) type_code_char(field, c);
    }
    if (input.was_pressed(Key::Backspace)) type_code_char(field, backspace);
}

void type_password_input(std::string& field, const Input& input) {
    const auto add = [](std::string& text, char32_t c) {
        if (is_control(c) || !utf8::is_scalar(c)) return;
        std::string encoded;
        utf8::append(encoded, c);
        if (text.size() + encoded.size() <= password_bytes) text += encoded;
    };
    type_frame(field, input, add, remove_last_character);
}

void type_address_input(std::string& field, const Input& input) {
    const auto add = [](std::string& text, char32_t c) {
        if (c > U' ' && c < 0x7F && text.size() < address_length) text.push_back(static_cast<char>(c));
    };
    type_frame(field, input, add, remove_last);
}

}  // namespace vb::menus::text_input
