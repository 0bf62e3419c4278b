// An HTTP exchange over a plain socket; every wait has a deadline.
#include "support/raw_http.hpp"

#include <charconv>

#include "core/text.hpp"
#include "support/plain_socket.hpp"

namespace vb::test {

// The answer is read even when the send failed part-way, since a server may reply before it has
// taken the whole request.
std::string http_exchange(std::uint16_t port, std::string_view request) {
    PlainSocket socket(port);
    if (!socket.connected()) return {};
    socket.send_all(request);
    return socket.receive_all();
}

std::string post_token(std::string_view sign_in_url, std::string_view token) {
    constexpr std::string_view prefix = "http://localhost:";
    if (!sign_in_url.starts_with(prefix)) return {};
    sign_in_url.remove_prefix(prefix.size());
    std::uint16_t port = 0;
    // Stops at the first character that is no digit, and fails for no digits or for a number above
    // 65535, which does not fit the type.
    const auto [end, error] = std::from_chars(sign_in_url.data(), sign_in_url.data() + sign_in_url.size(), port);
    if (error != std::errc{}) return {};
    const std::string_view rest(end, sign_in_url.data() + sign_in_url.size() - end);
    const std::size_t query = rest.find('?');
    if (query == std::string_view::npos) return {};
    return http_exchange(
        port, cat("POST /token", rest.substr(query), " HTTP/1.1\r\nHost: localhost\r\n",
                  "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: ", token.size(), "\r\n\r\n", token));
}

}  // namespace vb::test
