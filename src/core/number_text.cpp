// Shortest round-trip decimal text of 32-bit floats.
#include "core/number_text.hpp"

#include <charconv>
#include <cmath>
#include <concepts>
#include <string_view>

namespace vb {

namespace {

// Lays out `value` for both float and double, so digits and thresholds follow the value's own
// type. It must be finite, because the parsing below relies on an 'e' in the scientific text.
template <std::floating_point F>
void append_shortest_of(std::string& out, F value, ExponentForm form) {
    // The scientific form gives the shortest round-trip digits and the decimal exponent,
    // "d.ddde±XX"; the text is then laid out from those digits by hand.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));

    const std::size_t e_at = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e_at);
    std::string_view exponent_text = scientific.substr(e_at + 1);

    const bool negative = mantissa.front() == '-';
    if (negative) mantissa.remove_prefix(1);

    std::string digits;  // the significant digits, without the point
    for (const char c : mantissa) {
        if (c != '.') digits += c;
    }
    // `std::from_chars` accepts a minus but no plus, so "+16" would fail to parse and leave the
    // exponent at 0.
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    int exponent = 0;  // value = d.ddd × 10^exponent
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    if (negative) out += '-';
    const F magnitude = std::fabs(value);
    // Zero is kept out of the exponent form; its single digit "0" with exponent 0 then comes out
    // as "0.0".
    const bool exponent_form = (magnitude != F(0) && magnitude < F(0.0001)) || magnitude >= F(1e16);

    if (exponent_form) {
        out += digits.front();
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        } else if (form == ExponentForm::with_point) {
            out += ".0";
        }
        out += 'e';
        // Printing the parsed integer drops the padding of the scientific text: "1.5e-05" becomes
        // "1.5e-5".
        out += std::to_string(exponent);
    } else if (exponent >= 0) {
        // Digits that belong before the point. 1500 has digits "15" and exponent 3, so whole is 4
        // and two zeros are padded before ".0"; 12.5 has "125" and exponent 1, so it splits after
        // two digits.
        const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out += digits;
            out.append(whole - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, whole);
            out += '.';
            out.append(digits, whole);
        }
    } else {
        out += "0.";
        // The point already stands for one step of the exponent: 0.00015 has digits "15" and
        // exponent -4, so three zeros go between.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
}

}  // namespace

void append_shortest(std::string& out, float value, ExponentForm form) { append_shortest_of(out, value, form); }

void append_shortest(std::string& out, double value, ExponentForm form) { append_shortest_of(out, value, form); }

std::string shortest_f32(float value) {
    // Non-finite values must leave here, before `append_shortest`, which takes finite ones only.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0.0f ? "-inf" : "inf";
    std::string text;
    append_shortest(text, value, ExponentForm::bare);
    return text;
}

std::string fixed_f32(float value, int decimals) {
    if (!std::isfinite(value)) return shortest_f32(value);
    // A float below 2^128 has at most 39 whole digits; the rest is the requested places.
    std::string buffer(48 + static_cast<std::size_t>(decimals < 0 ? 0 : decimals), '\0');
    // The result's error code can go unread: sign, 39 digits and point take 41 characters, within
    // the 48 set aside besides the decimals. A negative `decimals` counts as 0, which writes no
    // point.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed,
                                      decimals < 0 ? 0 : decimals);
    buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
    return buffer;
}

std::string point_text(Vec2 p) { return "(" + shortest_f32(p.x) + ", " + shortest_f32(p.z) + ")"; }

}  // namespace vb
