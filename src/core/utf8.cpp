/*
 * Decodes, checks, measures, cuts and encodes UTF-8 text. `decode` alone judges the bytes at a
 * position; `next`, `unit_length` and `valid` build on it, and the counting and cutting loops
 * build on those, so they agree on where each piece ends. A well-formed sequence and a malformed
 * piece both have a length of at least 1, which keeps every loop moving forward. Callers keep the
 * position below the text's size, since `decode` reads its first byte unchecked.
 */
#include "core/utf8.hpp"

namespace vb::utf8 {
namespace {

bool is_continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// What a lead byte C2..F4 starts: the sequence's length, and the range its second byte must
// fall in, narrower than 80..BF after the leads that could otherwise spell an overlong form,
// a surrogate or a value past U+10FFFF.
struct Lead {
    std::size_t length;
    unsigned char low, high;
    Problem outside;  // a second byte that is a continuation but outside low..high
};

Lead lead_form(unsigned char lead) {
    switch (lead) {
        case 0xE0:
            return {3, 0xA0, 0xBF, Problem::overlong};
        case 0xED:
            return {3, 0x80, 0x9F, Problem::surrogate};
        case 0xF0:
            return {4, 0x90, 0xBF, Problem::overlong};
        case 0xF4:
            return {4, 0x80, 0x8F, Problem::too_large};
        default:
            // The second byte may be any continuation here, so `outside` is never reported for
            // these leads.
            return {lead >= 0xF0 ? 4u : lead >= 0xE0 ? 3u : 2u, 0x80, 0xBF, Problem::truncated};
    }
}

}  // namespace

std::expected<CodePoint, Malformed> decode(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return CodePoint{lead, 1};
    if (is_continuation(lead)) return std::unexpected(Malformed{Problem::stray_continuation, 1});
    // C0 and C1 could only spell values below 0x80, which fit in one byte.
    if (lead < 0xC2) return std::unexpected(Malformed{Problem::overlong, 1});
    if (lead > 0xF4) return std::unexpected(Malformed{Problem::invalid_byte, 1});

    const Lead form = lead_form(lead);
    const std::size_t length = form.length;
    // Keeps the lead's payload bits: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For E2
    // 82 AC the value goes 0x2, 0x82, 0x20AC.
    char32_t value = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= text.size() || !is_continuation(byte(at + k))) {
            // The k bytes accepted so far form the piece, and the byte that broke the sequence is
            // left to be read afresh as a possible lead.
            return std::unexpected(Malformed{Problem::truncated, k});
        }
        const unsigned char b = byte(at + k);
        // Only the lead is consumed, so the refused second byte is read next as a stray
        // continuation: ED A0 80 gives three pieces.
        if (k == 1 && (b < form.low || b > form.high)) return std::unexpected(Malformed{form.outside, 1});
        value = (value << 6) | (b & 0x3Fu);
    }
    return CodePoint{value, length};
}

char32_t next(std::string_view text, std::size_t& at) {
    const auto decoded = decode(text, at);
    if (!decoded) {
        at += decoded.error().length;
        return replacement;
    }
    at += decoded->length;
    return decoded->value;
}

std::size_t unit_length(std::string_view text, std::size_t at) {
    const auto decoded = decode(text, at);
    return decoded ? decoded->length : decoded.error().length;
}

bool valid(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = decode(text, at);
        if (!decoded) return false;
        at += decoded->length;
    }
    return true;
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    // The byte count is an upper bound, as each code point uses at least one byte.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) out += next(text, at);
    return out;
}

std::size_t count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size(); at += unit_length(text, at)) ++n;
    return n;
}

// Does not check `c`: a surrogate or a value past U+10FFFF would be written as malformed bytes.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string_view cut(std::string_view text, std::size_t limit) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < limit && end < text.size(); ++n) end += unit_length(text, end);
    return text.substr(0, end);
}

std::filesystem::path to_path(std::string_view text) {
    // Going through char8_t makes the path read the bytes as UTF-8 rather than in the system's
    // narrow encoding.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string_view cut_bytes(std::string_view text, std::size_t limit) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t after = end + unit_length(text, end);
        // A unit that would cross the limit is dropped whole: "a" followed by a three-byte
        // character, cut to 3 bytes, leaves just "a".
        if (after > limit) break;
        end = after;
    }
    return text.substr(0, end);
}

}  // namespace vb::utf8
