// UTF-8 decoding, checking, counting, cutting and encoding.
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vb {
namespace {

using utf8::Problem;

// Each row is decoded from its first byte, and the expected length is the longest start that could
// still have grown into a valid sequence. E2 82 could have been followed by AC, so both bytes form
// one piece of length 2. E0 80 can't begin anything valid, so the piece is E0 alone, length 1, and
// the bytes after it are judged afresh.
TEST(Utf8Decode, RefusesMalformedSequencesWithTheirMaximalSubpart) {
    struct Case {
        const char* name;
        std::string bytes;
        Problem problem;
        std::size_t length;  // bytes in the malformed piece
    };
    // Some literals are split before a letter such as a, because a hex escape takes in as many hex
    // digits as follow it: written as one literal, \xBFa would be a single escape and not a byte
    // followed by text.
    const Case cases[] = {
        {"overlong two-byte NUL", "\xC0\x80", Problem::overlong, 1},
        {"overlong two-byte U+7F", "\xC1\xBF", Problem::overlong, 1},
        {"overlong three-byte NUL", "\xE0\x80\x80", Problem::overlong, 1},
        {"overlong three-byte U+7FF", "\xE0\x9F\xBF", Problem::overlong, 1},
        {"overlong four-byte NUL", "\xF0\x80\x80\x80", Problem::overlong, 1},
        {"overlong four-byte U+FFFF", "\xF0\x8F\xBF\xBF", Problem::overlong, 1},
        {"first surrogate", "\xED\xA0\x80", Problem::surrogate, 1},
        {"last surrogate", "\xED\xBF\xBF", Problem::surrogate, 1},
        {"just past U+10FFFF", "\xF4\x90\x80\x80", Problem::too_large, 1},
        {"far past U+10FFFF", "\xF4\xBF\xBF\xBF", Problem::too_large, 1},
        {"lone continuation byte", "\x80", Problem::stray_continuation, 1},
        {"last continuation byte",
         "\xBF"
         "a",
         Problem::stray_continuation, 1},
        {"two-byte cut at the end", "\xC3", Problem::truncated, 1},
        {"three-byte cut at the end", "\xE2\x82", Problem::truncated, 2},
        {"four-byte cut at the end", "\xF0\x9F\x98", Problem::truncated, 3},
        {"two-byte cut mid-string",
         "\xC3"
         "a",
         Problem::truncated, 1},
        {"three-byte cut mid-string",
         "\xE2\x82"
         "a",
         Problem::truncated, 2},
        {"four-byte cut by a new lead", "\xF0\x9F\xC3\xA9", Problem::truncated, 2},
        {"lead followed by a lead", "\xE2\xE2\x82\xAC", Problem::truncated, 1},
    };
    for (const Case& c : cases) {
        const auto decoded = utf8::decode(c.bytes);
        // A fatal check, since error() below may be read only when decoding failed.
        ASSERT_FALSE(decoded.has_value()) << c.name;
        EXPECT_EQ(decoded.error().problem, c.problem) << c.name;
        EXPECT_EQ(decoded.error().length, c.length) << c.name;
        // unit_length has to report the same size as the decode error, or code that steps through
        // text by it would land at a different place than code that decodes.
        EXPECT_EQ(utf8::unit_length(c.bytes, 0), c.length) << c.name;
        EXPECT_FALSE(utf8::valid(c.bytes)) << c.name;
    }
    // F5..FF never occur in UTF-8, whatever follows them.
    for (int b = 0xF5; b <= 0xFF; ++b) {
        // Three continuation bytes follow the lead so that the refusal can't come from a string
        // that ends too early. The cast is needed because a brace list refuses to narrow an int to
        // a char.
        const std::string bytes = {static_cast<char>(b), '\x80', '\x80', '\x80'};
        const auto decoded = utf8::decode(bytes);
        ASSERT_FALSE(decoded.has_value()) << b;
        EXPECT_EQ(decoded.error().problem, Problem::invalid_byte) << b;
        EXPECT_EQ(decoded.error().length, 1u) << b;
    }
}

// The rows sit on both sides of each change of length: 7F and 80, 7FF and 800, FFFF and 10000. An
// off-by-one in a range check therefore fails in decoding or in encoding back.
TEST(Utf8Decode, ReadsEveryFormUpToItsBoundariesAndEncodesItBack) {
    struct Case {
        std::string bytes;
        char32_t code_point;
    };
    // The zero byte is built with a count, because a string made from the literal "\0" stops at
    // its terminator and would be empty.
    const Case cases[] = {
        {std::string(1, '\0'), 0x0},
        {"A", 0x41},
        {"\x7F", 0x7F},
        {"\xC2\x80", 0x80},
        {"\xC3\xA9", 0xE9},
        {"\xDF\xBF", 0x7FF},
        {"\xE0\xA0\x80", 0x800},
        {"\xE2\x82\xAC", 0x20AC},
        {"\xED\x9F\xBF", 0xD7FF},  // just below the surrogates
        {"\xEE\x80\x80", 0xE000},  // just above them
        {"\xEF\xBF\xBD", 0xFFFD},
        {"\xEF\xBF\xBF", 0xFFFF},
        {"\xF0\x90\x80\x80", 0x10000},
        {"\xF0\x9F\x98\x80", 0x1F600},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF},
    };
    for (const Case& c : cases) {
        // Followed by more text, the sequence is read alone.
        const std::string text = c.bytes + "z";
        const auto decoded = utf8::decode(text);
        // The cast makes the message show a number: C++20 deletes the stream operator that would
        // print a char32_t to a narrow stream.
        ASSERT_TRUE(decoded.has_value()) << std::hex << static_cast<std::uint32_t>(c.code_point);
        EXPECT_EQ(decoded->value, c.code_point) << std::hex << static_cast<std::uint32_t>(c.code_point);
        // Compared with the sequence alone and not with the text, so a decoder that counted the z
        // behind it would fail.
        EXPECT_EQ(decoded->length, c.bytes.size()) << std::hex << static_cast<std::uint32_t>(c.code_point);
        EXPECT_TRUE(utf8::valid(c.bytes)) << std::hex << static_cast<std::uint32_t>(c.code_point);

        // Starts empty because append adds to what is already there, and the comparison is with
        // the bytes of one code point.
        std::string encoded;
        utf8::append(encoded, c.code_point);
        EXPECT_EQ(encoded, c.bytes) << std::hex << static_cast<std::uint32_t>(c.code_point);
    }
}

TEST(Utf8Decode, ScalarValuesExcludeSurrogatesAndValuesPastTheLast) {
    for (const char32_t c : {0x0u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10FFFFu}) {
        EXPECT_TRUE(utf8::is_scalar(c)) << std::hex << static_cast<std::uint32_t>(c);
    }
    // D800 to DBFF and DC00 to DFFF are the two halves of the surrogate range, tested at both ends
    // of each. 110000 is the first value past the last code point, and FFFFFFFF is the largest
    // that 32 bits hold.
    for (const char32_t c : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(utf8::is_scalar(c)) << std::hex << static_cast<std::uint32_t>(c);
    }
}

// Each malformed piece is one U+FFFD, for code points, counts and `next` alike.
TEST(Utf8Text, ReplacesEachMalformedPieceWithOneReplacementCharacter) {
    constexpr char32_t r = utf8::replacement;
    struct Case {
        std::string bytes;
        std::u32string code_points;
        bool valid;
    };
    // The number of r in a row is the number of malformed pieces, not of bytes: E2 82 gives one,
    // while E0 80 80 gives three because none of its bytes can be joined to the next.
    const Case cases[] = {
        {"", U"", true},
        {"caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80", U"café €😀", true},
        {"\xEF\xBF\xBD", {r}, true},  // a real U+FFFD is well-formed
        {"a\xE2\x82z", {U'a', r, U'z'}, false},
        {"a\xE2\x82", {U'a', r}, false},
        {"\xF0\x9F\x98", {r}, false},
        {"\xC0\x80", {r, r}, false},
        {"\xE0\x80\x80", {r, r, r}, false},
        {"\xED\xA0\x80", {r, r, r}, false},
        {"\xF4\x90\x80\x80", {r, r, r, r}, false},
        {"\x80\x80", {r, r}, false},
        {"\xE2\x82\xE2\x82\xAC", {r, U'€'}, false},
        {"a\xFF"
         "b",
         {U'a', r, U'b'},
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8::code_points(c.bytes), c.code_points) << c.bytes;
        EXPECT_EQ(utf8::count(c.bytes), c.code_points.size()) << c.bytes;
        EXPECT_EQ(utf8::valid(c.bytes), c.valid) << c.bytes;
        std::u32string stepped;
        // The loop has no step of its own: next moves the offset past the piece it has read. It
        // must move by at least one byte even on malformed input, or this would never end.
        for (std::size_t at = 0; at < c.bytes.size();) stepped += utf8::next(c.bytes, at);
        EXPECT_EQ(stepped, c.code_points) << c.bytes;
    }
}

// The same limit means code points to cut and bytes to cut_bytes. With limit 4, cut keeps four
// code points, which are 1 + 2 + 3 + 4 = 10 bytes. cut_bytes would end after the first byte of the
// euro sign, so it goes back to the 3 bytes before it.
TEST(Utf8Text, CutsNeverSplitASequence) {
    const std::string text =
        "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
        "b";  // a é € 😀 b
    struct Case {
        std::size_t limit;
        std::string_view by_code_points;
        std::string_view by_bytes;
    };
    // The rows that name text hold views into that string, so it has to outlive the table.
    const Case cases[] = {
        {0, "", ""},
        {1, "a", "a"},
        {2, "a\xC3\xA9", "a"},
        {3, "a\xC3\xA9\xE2\x82\xAC", "a\xC3\xA9"},
        {4, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9"},
        {5, text, "a\xC3\xA9"},
        {6, text, "a\xC3\xA9\xE2\x82\xAC"},
        {10, text, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {11, text, text},
        {99, text, text},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8::cut(text, c.limit), c.by_code_points) << c.limit;
        EXPECT_EQ(utf8::cut_bytes(text, c.limit), c.by_bytes) << c.limit;
    }
    // A malformed piece is kept or dropped whole, and counts as one.
    EXPECT_EQ(utf8::cut("\xE2\x82"
                        "ab",
                        1),
              "\xE2\x82");
    // The piece E2 82 uses up one of the two places, which leaves room for a but not for b.
    EXPECT_EQ(utf8::cut("\xE2\x82"
                        "ab",
                        2),
              "\xE2\x82"
              "a");
    // The a takes one byte and the piece needs two more, so a limit of 2 would fall inside it and
    // the piece is dropped.
    EXPECT_EQ(utf8::cut_bytes("a\xE2\x82"
                              "b",
                              2),
              "a");
}

// Widths are added up from the left, and the cut falls before the first code point that would pass
// the limit. A sum that equals the limit still fits: a and a malformed piece are 1 + 3 = 4 wide,
// so 4.0 keeps both and 3.5 keeps just the a.
TEST(Utf8Text, CutsToAWidthByEachCodePointsWidth) {
    // ASCII is 1 wide, everything else 2, and U+FFFD 3, so a malformed piece shows.
    const auto width = [](char32_t c) { return c == utf8::replacement ? 3.0 : c < 0x80 ? 1.0 : 2.0; };
    struct Case {
        std::string text;
        double limit;
        std::string_view kept;
    };
    const Case cases[] = {
        {"abc", 0.0, ""},
        {"abc", 2.5, "ab"},
        {"abc", 3.0, "abc"},
        {"a\xC3\xA9"
         "b",
         2.0, "a"},
        {"a\xC3\xA9"
         "b",
         3.0, "a\xC3\xA9"},
        {"a\xE2\x82"
         "b",
         3.5, "a"},
        {"a\xE2\x82"
         "b",
         4.0, "a\xE2\x82"},
        {"", 5.0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8::cut_to_width(c.text, c.limit, width), c.kept) << c.text << " " << c.limit;
    }
}

// Paths to and from UTF-8 text: the system's own form of the name holds the same letters
// (UTF-16 on Windows, the bytes themselves elsewhere), and the text comes back unchanged.
TEST(Utf8Path, HoldsEveryLetterBothWays) {
    struct Case {
        const char* text;
        const wchar_t* wide;
    };
    // A narrow literal stores these escapes in the compiler's execution character set, so the text
    // column is UTF-8 only if the build uses UTF-8 for it. The last row lies above FFFF and takes
    // two UTF-16 units on Windows.
    const Case cases[] = {
        {"shot.png", L"shot.png"},
        {"Gr\u00f6\u00dfe.png", L"Gr\u00f6\u00dfe.png"},
        {"\u65e5\u672c/\u0448\u0440\u0438\u0444\u0442", L"\u65e5\u672c/\u0448\u0440\u0438\u0444\u0442"},
        {"\U0001F600", L"\U0001F600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::filesystem::path path = utf8::to_path(c.text);
#if defined(_WIN32)
        // native() is a wide string on Windows and a narrow one elsewhere, so the two branches
        // can't share one comparison.
        EXPECT_EQ(path.native(), std::wstring(c.wide));
#else
        EXPECT_EQ(path.native(), std::string(c.text));
#endif
        EXPECT_EQ(utf8::path_text(path), c.text);
    }
}

}  // namespace
}  // namespace vb
