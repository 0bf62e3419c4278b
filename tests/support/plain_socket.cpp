// The socket calls of POSIX systems and of Winsock, which differ in their types, their
// closing call and their options' shapes.
#include "support/plain_socket.hpp"

#if defined(_WIN32)
#include "platform/windows_api.hpp"
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vb::test {
namespace {

#if defined(_WIN32)
using Native = SOCKET;
// Winsock raises no signal when the peer has gone, so a send needs no flag there.
constexpr int no_signal = 0;
constexpr int shut_write = SD_SEND;
int close_native(Native s) { return closesocket(s); }
int poll_native(pollfd* fds, unsigned long n, int timeout) { return WSAPoll(fds, n, timeout); }
// receive_all therefore never retries on Windows; an error there ends the wait.
bool interrupted() { return false; }
// Winsock is started once for the test program (Asio's own start-up counts separately).
void start_sockets() {
    // The initialiser of a function's static runs once, even when threads race to it, so later
    // sockets skip WSAStartup.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
void send_timeout(Native s, int seconds) {
    // Winsock takes this option as whole milliseconds in a DWORD: 10 s becomes 10000.
    const DWORD ms = static_cast<DWORD>(seconds) * 1000;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}
#else
using Native = int;
// Without this flag a send to a closed peer would raise SIGPIPE, which by default ends the whole
// test program; with it the send just fails.
constexpr int no_signal = MSG_NOSIGNAL;
constexpr int shut_write = SHUT_WR;
int close_native(Native s) { return close(s); }
int poll_native(pollfd* fds, nfds_t n, int timeout) { return poll(fds, n, timeout); }
// Reads errno, so it must be asked right after the call that failed.
bool interrupted() { return errno == EINTR; }
void start_sockets() {}
void send_timeout(Native s, int seconds) {
    timeval timeout{seconds, 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}
#endif

Native native(std::intptr_t handle) { return static_cast<Native>(handle); }

}  // namespace

// The send timeout is set before connecting because on Linux it bounds the connect as well.
PlainSocket::PlainSocket(std::uint16_t port, bool ipv6) {
    start_sockets();
    const Native s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    handle_ = static_cast<std::intptr_t>(s);
    send_timeout(s, 10);
    int result = -1;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        result = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    connected_ = result == 0;
}

PlainSocket::~PlainSocket() { close_native(native(handle_)); }

// A send may take only part of the text: if 4 of 10 bytes go out, the loop drops those 4 and
// offers the other 6. A timeout also gives false, and empty text succeeds without a call.
bool PlainSocket::send_all(std::string_view text) {
    while (!text.empty()) {
        const auto n = send(native(handle_), text.data(), static_cast<int>(text.size()), no_signal);
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Closes only the sending direction, so receive_all can still read the answer.
void PlainSocket::finish() { shutdown(native(handle_), shut_write); }

std::string PlainSocket::receive_all(std::chrono::milliseconds patience) {
    using Clock = std::chrono::steady_clock;
    // One deadline for all waits: if bytes arrive after 3 s of a 10 s patience, the next poll gets
    // only 7 s.
    const auto until = Clock::now() + patience;
    std::string answer;
    char buffer[4096];
    for (;;) {
        // Rounded up, so that a last 0.4 ms is waited for as 1 ms and not cut to 0, which would
        // end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        pollfd ready{};
        ready.fd = native(handle_);
        ready.events = POLLIN;
        const int n = poll_native(&ready, 1, static_cast<int>(left));
        if (n < 0 && interrupted()) continue;
        // 0 means that time ran out, a negative result an error; either way what has arrived so
        // far is returned.
        if (n <= 0) break;
        // Readable: a receive returns at once, with bytes, or 0 at the end, or an error.
        const auto got = recv(native(handle_), buffer, static_cast<int>(sizeof buffer), 0);
        if (got < 0 && interrupted()) continue;
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer;
}

}  // namespace vb::test
