// Small text helpers: joining pieces of a message.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace vb {

namespace detail {
inline void append(std::string& out, std::string_view s) { out += s; }
inline void append(std::string& out, const char* s) { out += s; }
inline void append(std::string& out, const std::string& s) { out += s; }
inline void append(std::string& out, char c) { out += c; }
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, bool>) void append(std::string& out, T value) {
    out += std::to_string(value);
}
}  // namespace detail

// Concatenates texts, characters and whole numbers into one string.
template <typename... Parts>
std::string cat(const Parts&... parts) {
    std::string out;
    (detail::append(out, parts), ...);
    return out;
}

}  // namespace vb
