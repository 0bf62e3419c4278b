// The two text fields' typing rules.
#include "client/menus/text_input.hpp"

namespace vb::menus::text_input {
namespace {

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

void remove_last(std::string& field) {
    if (!field.empty()) field.pop_back();
}

}  // namespace

// Both fields hold ASCII only, so one character is one byte and pop_back removes it whole.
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

}  // namespace vb::menus::text_input
