// Fuzz target for the sign-in server's request handling: any bytes, delivered in pieces of a
// size the input picks, form one connection to `login::handle`. Nothing may crash, hang, leak
// or trip a sanitizer; at most one response goes out, and it is one of the four answers with
// a correct Content-Length; a token is handed over only for an accepted post, cleaned, and
// never longer than the limit allows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/account/login_http.hpp"

namespace {

constexpr std::string_view state = "0123456789abcdef0123456789abcdef";

// A connection whose incoming bytes are the fuzz input. The first input byte sets the size
// of each read (1 to 64 bytes, or whole buffers when 0) and whether the stream ends with a
// read failure instead of a clean end.
class MemoryLink final : public vb::account::login::Link {
public:
    MemoryLink(std::string_view bytes, std::size_t piece, bool fails) : bytes_(bytes), piece_(piece), fails_(fails) {}

    std::optional<std::size_t> read_some(std::span<char> buffer) override {
        if (bytes_.empty()) {
            if (fails_) return std::nullopt;
            return 0;
        }
        const std::size_t n = std::min({buffer.size(), bytes_.size(), piece_});
        std::copy_n(bytes_.data(), n, buffer.data());
        bytes_.remove_prefix(n);
        return n;
    }

    bool write_all(std::string_view bytes) override {
        ++writes;
        written.append(bytes);
        return true;
    }

    int writes = 0;
    std::string written;

private:
    std::string_view bytes_;
    std::size_t piece_;
    bool fails_;
};

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = (data[0] & 0x3F) == 0 ? vb::account::login::read_buffer_bytes : (data[0] & 0x3F);
    const bool fails = (data[0] & 0x80) != 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    static const vb::account::login::PageSettings settings{R"({"apiKey":"k"})", "/app.js", "/auth.js"};
    MemoryLink link(bytes, piece, fails);
    vb::net::Queue<std::string> tokens;
    vb::account::login::handle(link, state, settings, tokens);

    if (link.writes > 1) __builtin_trap();
    std::optional<std::string> token = tokens.try_pop();
    if (tokens.try_pop()) __builtin_trap();

    if (link.writes == 1) {
        const std::string& out = link.written;
        const std::string answers[] = {
            vb::account::login::response("200 OK", "text/plain", "signed in"),
            vb::account::login::response("403 Forbidden", "text/plain", "forbidden"),
            vb::account::login::response("404 Not Found", "text/plain", "not found"),
            vb::account::login::head_too_large(),
        };
        const bool plain = std::find(std::begin(answers), std::end(answers), out) != std::end(answers);
        const std::string page = vb::account::login::response("200 OK", "text/html; charset=utf-8",
                                                              vb::account::login::page(state, settings));
        if (!plain && out != page) __builtin_trap();
        if (token && out != answers[0]) __builtin_trap();
    } else if (token) {
        __builtin_trap();  // a token without the answer that goes with it
    }

    if (token) {
        if (token->size() > 3 * vb::account::login::max_token_bytes) __builtin_trap();
        if (!valid_utf8(*token)) __builtin_trap();
        if (!token->empty() && (is_space(token->front()) || is_space(token->back()))) __builtin_trap();
    }
    return 0;
}
