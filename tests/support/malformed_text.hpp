// Malformed UTF-8 as the canvases show it: each malformed piece as one U+FFFD. The recording
// canvas (client_tests) and the SFML canvas (gfx_tests) are both held to this table, so the
// one that tests measure with counts what the other draws.
#pragma once

#include <string_view>

namespace vb::test {

struct MalformedText {
    std::string_view bytes;
    std::string_view shown;  // well-formed: U+FFFD written out as EF BF BD
    int characters;          // code points in `shown`
};

inline constexpr MalformedText malformed_texts[] = {
    {"a\xFF"
     "b",
     "a\xEF\xBF\xBD"
     "b",
     3},  // a byte never in UTF-8
    {"a\x80\x80"
     "b",
     "a\xEF\xBF\xBD\xEF\xBF\xBD"
     "b",
     4},                                  // two stray continuations
    {"ab\xE2\x82", "ab\xEF\xBF\xBD", 3},  // cut short at the end
    {"\xE2\x82"
     "ab",
     "\xEF\xBF\xBD"
     "ab",
     3},  // cut short mid-string
    {"A\xF0\x9F\x98"
     "V",
     "A\xEF\xBF\xBD"
     "V",
     3},  // four-byte, cut short
    {"\xC0\x80"
     "A",
     "\xEF\xBF\xBD\xEF\xBF\xBD"
     "A",
     3},                                                          // overlong
    {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},  // surrogate
    {"\xF4\x90\x80\x80"
     "x",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
     "x",
     5},  // past U+10FFFF
};

}  // namespace vb::test
