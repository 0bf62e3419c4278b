// The sign-in server's request handling, apart from its sockets: reading one request from a
// connection, routing it, and writing the one response. The server threads run it on TCP
// connections; tests and the fuzz target run it on bytes in memory.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/net/queue.hpp"

namespace vb::account::login {

// The longest ID token accepted, in bytes.
inline constexpr std::size_t max_token_bytes = 16384;
// The request line and headers together may not be longer than this; past it the
// connection is dropped unanswered.
inline constexpr std::size_t max_head_bytes = 8192;
// The size of the reading buffer.
inline constexpr std::size_t read_buffer_bytes = 8192;

// One accepted connection as the handling sees it.
class Link {
public:
    virtual ~Link() = default;
    // Reads at least one byte into `buffer` and returns how many; 0 at the end of the
    // stream; nothing when reading failed (the request's deadline included).
    virtual std::optional<std::size_t> read_some(std::span<char> buffer) = 0;
    // Writes all of `bytes`; false when that failed.
    virtual bool write_all(std::string_view bytes) = 0;
};

// What the sign-in page is made from: the provider's web configuration (a JSON object with
// `apiKey`, `authDomain`, `projectId` and `appId`) and the addresses of the provider SDK's
// app and auth modules.
struct PageSettings {
    std::string firebase_config;
    std::string sdk_app;
    std::string sdk_auth;

    // The build's settings.
    static PageSettings built_in();
};

// The sign-in page for `state`.
std::string page(std::string_view state, const PageSettings& settings);

// The whole response text: status line, the four headers, a blank line and `body`.
std::string response(std::string_view status, std::string_view content_type, std::string_view body);

// Equal texts, compared in a time that depends on their length only.
bool same_secret(std::string_view a, std::string_view b);

// Whether one of the "&"-separated parts of `query` is exactly "state=" followed by `state`.
bool has_state(std::string_view query, std::string_view state);

// `bytes` as UTF-8 with every invalid sequence replaced by U+FFFD, and with surrounding
// white space (as Unicode defines it) removed.
std::string clean_token(std::string_view bytes);

// Serves exactly one request on `link`: reads it, answers it and, for an accepted token,
// pushes the token onto `tokens` (a closed queue is ignored). Malformed, oversized or failed
// requests end without an answer.
void handle(Link& link, std::string_view state, const PageSettings& settings, net::Queue<std::string>& tokens);

}  // namespace vb::account::login
