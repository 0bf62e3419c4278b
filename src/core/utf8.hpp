// UTF-8 as RFC 3629 defines it, in one place: decoding, checking, counting, cutting and
// encoding. Well-formed means no overlong forms, no surrogates (U+D800..U+DFFF), nothing
// past U+10FFFF, no sequence cut short, no continuation byte without its lead, and none of
// the bytes C0, C1 and F5..FF.
//
// Malformed input is read in "maximal subparts", the Unicode standard's recommended
// practice: the longest start of a sequence that could still have become well-formed is one
// malformed piece; a byte that can start nothing is a piece on its own. Wherever text is
// shown or counted, each piece stands for one U+FFFD: "a\xE2\x82z" is "a\uFFFDz" and
// "\xC0\x80" is "\uFFFD\uFFFD".
#pragma once

#include <concepts>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vb::utf8 {

inline constexpr char32_t replacement = U'\uFFFD';

// Why the bytes at a position are not a well-formed sequence.
enum class Problem {
    stray_continuation,  // 80..BF where a sequence should start
    invalid_byte,        // F5..FF, which never occur in UTF-8
    overlong,            // C0, C1, E0 80..9F, F0 80..8F: a shorter form exists
    surrogate,           // ED A0..BF: U+D800..U+DFFF
    too_large,           // F4 90..BF: past U+10FFFF
    truncated,           // the text ends, or a byte that is not a continuation comes, too soon
};

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;  // bytes used, 1 to 4
};

struct Malformed {
    Problem problem = Problem::truncated;
    std::size_t length = 0;  // bytes in the maximal malformed subpart, at least 1
};

// Whether `c` is a Unicode scalar value: at most U+10FFFF and not a surrogate.
constexpr bool is_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// The code point whose sequence starts at byte `at` (< text.size()), or why there is none.
std::expected<CodePoint, Malformed> decode(std::string_view text, std::size_t at = 0);

// The code point at byte `at` (< text.size()), or U+FFFD for a malformed subpart; `at` moves
// past what was read.
char32_t next(std::string_view text, std::size_t& at);

// The bytes `next` would read at `at`: a whole sequence or one malformed subpart.
std::size_t unit_length(std::string_view text, std::size_t at);

// Whether all of `text` is well-formed.
bool valid(std::string_view text);

// The code points of `text`, each malformed subpart as one U+FFFD.
std::u32string code_points(std::string_view text);

// How many code points `code_points(text)` has.
std::size_t count(std::string_view text);

// `c` (a scalar value) appended to `out` in its shortest form.
void append(std::string& out, char32_t c);

// The longest start of `text` with at most `limit` code points (a malformed subpart counts
// as one); never ends inside a sequence.
std::string_view cut(std::string_view text, std::size_t limit);

// The longest start of `text` of at most `limit` bytes that does not end inside a sequence
// or a malformed subpart.
std::string_view cut_bytes(std::string_view text, std::size_t limit);

// A file path from UTF-8 text, and a path as UTF-8 text. The narrow conversions of
// std::filesystem::path use the ANSI code page on Windows, which cannot hold every name; these
// hold all of them on every system (on POSIX systems both are the bytes as they are).
std::filesystem::path to_path(std::string_view text);
std::string path_text(const std::filesystem::path& path);

// The longest start of `text` whose code points' widths, `width(c)` each (U+FFFD for a
// malformed subpart), add up to at most `limit`.
template <typename Width>
requires std::invocable<Width&, char32_t> std::string_view cut_to_width(std::string_view text, double limit,
                                                                        Width width) {
    double used = 0.0;
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t after = end;
        used += static_cast<double>(width(next(text, after)));
        if (used > limit) break;
        end = after;
    }
    return text.substr(0, end);
}

}  // namespace vb::utf8
