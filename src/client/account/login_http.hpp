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
// The request line and headers together may not be longer than this; past it the request is
// answered 431. Browsers send every cookie they hold for `localhost`, whatever the port, so
// a developer's browser may bring tens of kilobytes of them.
inline constexpr std::size_t max_head_bytes = 65536;
// The size of the reading buffer. A line longer than it is gathered across fills, within
// what the head may still use.
inline constexpr std::size_t read_buffer_bytes = 8192;
// After a 431, what is read and thrown away at most (while the client still sends its
// request) before the connection closes, so that the answer is not lost to a reset.
inline constexpr std::size_t max_discarded_bytes = 4 * max_head_bytes;

// One accepted connection as the handling sees it.
class Link {
public:
    virtual ~Link() = default;
    // Reads at least one byte into `buffer` and returns how many; 0 at the end of the
    // stream; nothing when reading failed (the request's deadline included).
    virtual std::optional<std::size_t> read_some(std::span<char> buffer) = 0;
    // Writes all of `bytes`; false when that failed.
    virtual bool write_all(std::string_view bytes) = 0;
    // Says that nothing more will be written (the client then sees the end of the answer),
    // while reading goes on.
    virtual void end_writing() {}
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

    // Whether the provider's configuration can sign anybody in: a JSON object whose `apiKey`
    // is a non-empty string. A build without one cannot offer the provider's sign-in.
    bool configured() const;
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

// The answer to a request whose head is longer than `max_head_bytes`.
std::string head_too_large();

// Serves exactly one request on `link`: reads it, answers it and, for an accepted token,
// pushes the token onto `tokens` (a closed queue is ignored). A head past `max_head_bytes` is
// answered `head_too_large()`; failed requests and short bodies end without an answer.
void handle(Link& link, std::string_view state, const PageSettings& settings, net::Queue<std::string>& tokens);

}  // namespace vb::account::login
