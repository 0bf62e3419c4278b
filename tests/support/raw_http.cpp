// Plain sockets; every wait has a deadline.
#include "support/raw_http.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "core/text.hpp"

namespace vb::test {

std::string receive_all(int fd, std::chrono::milliseconds patience) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + patience;
    std::string answer;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        pollfd ready{fd, POLLIN, 0};
        const int n = poll(&ready, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer;
}

std::string http_exchange(std::uint16_t port, std::string_view request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    // Sending is bounded too: a server that reads nothing cannot hold the test.
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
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
        answer = receive_all(fd);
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
    return http_exchange(
        port, cat("POST /token", rest.substr(query), " HTTP/1.1\r\nHost: localhost\r\n",
                  "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: ", token.size(), "\r\n\r\n", token));
}

}  // namespace vb::test
