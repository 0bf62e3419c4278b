// The browser sign-in server: a tiny web server on the loopback addresses that serves the
// sign-in page and receives the ID token the page posts back. A random state in the page's
// address, required on every request, keeps other local pages from using it. The App opens
// `url` in the browser, polls `try_token` each frame, and drops the server when done.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "client/account/login_http.hpp"

namespace vb::account {

struct LoginOptions {
    login::PageSettings page = login::PageSettings::built_in();
    // The time one connection gets for its whole request: a client that sends slowly, or
    // not at all, loses the connection when it runs out.
    std::chrono::milliseconds request_deadline{5000};
};

class LoginServer {
public:
    // Listens on 127.0.0.1 at a port the system picks, and on ::1 at the same port when
    // possible, one thread each. The error is the IPv4 listener's socket error.
    static std::expected<LoginServer, std::string> start(LoginOptions options = {});

    // "http://localhost:{port}/?state={state}".
    std::string url() const;
    // The next token the page posted, without waiting.
    std::optional<std::string> try_token();

    std::uint16_t port() const { return port_; }
    // 32 lowercase hexadecimal digits: 128 bits from the system's secure random source.
    const std::string& state() const { return state_; }
    // Whether the ::1 listener runs too.
    bool ipv6() const { return ipv6_; }

    LoginServer(LoginServer&&) noexcept = default;
    LoginServer& operator=(LoginServer&& other) noexcept;
    LoginServer(const LoginServer&) = delete;
    LoginServer& operator=(const LoginServer&) = delete;
    // Stops the server: its threads wake and end, and tokens posted later are discarded.
    ~LoginServer();

    struct Shared;  // what the App and the server threads share

private:
    LoginServer() = default;
    void stop();

    std::shared_ptr<Shared> shared_;
    std::string state_;
    std::uint16_t port_ = 0;
    bool ipv6_ = false;
};

// A fresh state: 16 bytes from the system's secure random source as 32 lowercase hex
// digits. Nothing when the source failed.
std::optional<std::string> new_login_state();

}  // namespace vb::account
