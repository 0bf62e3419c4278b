// Plain blocking sockets with a receive timeout.
#include "support/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>

#include "core/text.hpp"

namespace vb::test {

std::string http_exchange(std::uint16_t port, std::string_view request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        while (!request.empty()) {
            const ssize_t n = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            request.remove_prefix(static_cast<std::size_t>(n));
        }
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return answer;
}

std::string post_token(std::string_view sign_in_url, std::string_view token) {
    constexpr std::string_view prefix = "http://localhost:";
    if (!sign_in_url.starts_with(prefix)) return {};
    sign_in_url.remove_prefix(prefix.size());
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(sign_in_url.data(), sign_in_url.data() + sign_in_url.size(), port);
    if (error != std::errc{}) return {};
    const std::string_view rest(end, sign_in_url.data() + sign_in_url.size() - end);
    const std::size_t query = rest.find('?');
    if (query == std::string_view::npos) return {};
    return http_exchange(port, cat("POST /token", rest.substr(query), " HTTP/1.1\r\nHost: localhost\r\n",
                                   "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: ",
                                   token.size(), "\r\n\r\n", token));
}

}  // namespace vb::test
