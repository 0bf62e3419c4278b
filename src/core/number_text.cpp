// Shortest round-trip decimal text of 32-bit floats.
#include "core/number_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace vb {

std::string shortest_f32(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0.0f ? "-inf" : "inf";

    // The scientific form gives the shortest round-trip digits and the decimal exponent,
    // "d.ddde±XX"; the text is then laid out from those digits by hand.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));

    const std::size_t e_at = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e_at);
    const std::string_view exponent_text = scientific.substr(e_at + 1);

    const bool negative = mantissa.front() == '-';
    if (negative) mantissa.remove_prefix(1);

    std::string digits;  // the significant digits, without the point
    for (const char c : mantissa) {
        if (c != '.') digits += c;
    }
    int exponent = 0;  // value = d.ddd × 10^exponent
    {
        std::string_view e = exponent_text;
        const bool e_negative = e.front() == '-';
        if (e.front() == '-' || e.front() == '+') e.remove_prefix(1);
        std::from_chars(e.data(), e.data() + e.size(), exponent);
        if (e_negative) exponent = -exponent;
    }

    std::string text = negative ? "-" : "";
    const float magnitude = std::fabs(value);
    const bool exponent_form =
        (magnitude != 0.0f && magnitude < 0.0001f) || magnitude >= 1e16f;

    if (exponent_form) {
        text += digits.front();
        if (digits.size() > 1) {
            text += '.';
            text.append(digits, 1);
        }
        text += 'e';
        text += std::to_string(exponent);
    } else if (exponent >= 0) {
        const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            text += digits;
            text.append(whole - digits.size(), '0');
            text += ".0";
        } else {
            text.append(digits, 0, whole);
            text += '.';
            text.append(digits, whole);
        }
    } else {
        text += "0.";
        text.append(static_cast<std::size_t>(-exponent - 1), '0');
        text += digits;
    }
    return text;
}

std::string fixed_f32(float value, int decimals) {
    if (!std::isfinite(value)) return shortest_f32(value);
    // A float below 2^128 has at most 39 whole digits; the rest is the requested places.
    std::string buffer(48 + static_cast<std::size_t>(decimals < 0 ? 0 : decimals), '\0');
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals < 0 ? 0 : decimals);
    buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
    return buffer;
}

std::string point_text(Vec2 p) {
    return "(" + shortest_f32(p.x) + ", " + shortest_f32(p.z) + ")";
}

}  // namespace vb
