// A real game server in the test's process, and the ways a test talks to it: the client's own
// Backend and Connection, and a bare WebSocket for what no well-behaved client would send.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/account/backend.hpp"
#include "client/net/connection.hpp"
#include "core/wire.hpp"
#include "server/net/api.hpp"
#include "server/net/server.hpp"

namespace vb::test {

// A server with development sign-in on 127.0.0.1 and a free port; the accounts are in memory
// unless a database file is given.
inline std::unique_ptr<server::Server> start_server(server::ServerConfig config = {},
                                                    std::filesystem::path database = ":memory:") {
    auto accounts = server::AccountStore::open(database);
    if (!accounts) throw std::runtime_error(accounts.error());
    auto started = server::Server::start(std::move(config), std::move(*accounts), server::check_dev_token);
    if (!started) throw std::runtime_error(started.error());
    return std::move(*started);
}

// Signs in as dev:NAME through the API and picks NAME as the username; the session token.
inline std::string signed_in(const server::Server& server, const std::string& name) {
    const account::Backend backend(server.url());
    auto in = backend.sign_in("dev:" + name);
    if (!in) throw std::runtime_error("sign-in failed: " + in.error().text());
    auto named = backend.pick_username(in->token, name);
    if (!named) throw std::runtime_error("username refused: " + named.error().text());
    return in->token;
}

// A client's connection with everything it received so far.
class Client {
public:
    using Clock = std::chrono::steady_clock;

    Client(const std::string& url, std::optional<std::string> session, net::ConnectionOptions options = {})
            : connection_(net::Connection::open(url, session ? std::optional<std::string_view>(*session) : std::nullopt,
                                                std::move(options))) {}

    void send(ClientMessage message) { connection_.send(std::move(message)); }

    // Takes whatever the connection reported.
    void pump() {
        while (auto event = connection_.poll()) {
            if (auto* m = std::get_if<net::NetEvent::Message>(&event->detail))
                received.push_back(std::move(m->message));
            else
                closed = std::get<net::NetEvent::Closed>(event->detail).reason;
        }
    }

    // The first message of type M from index `from` of `received` (by default, after the
    // last message `next` returned), waiting up to `timeout`; its index is stored in `at`.
    template <class M>
    std::optional<M> next(std::optional<std::size_t> from = std::nullopt,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5), std::size_t* at = nullptr) {
        const auto until = Clock::now() + timeout;
        for (;;) {
            pump();
            for (std::size_t i = from.value_or(cursor_); i < received.size(); ++i) {
                if (const auto* m = std::get_if<M>(&received[i].detail)) {
                    if (at) *at = i;
                    cursor_ = i + 1;
                    return *m;
                }
            }
            if (closed || Clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Waits until the connection has ended; its reason.
    std::optional<std::string> wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto until = Clock::now() + timeout;
        while (!closed && Clock::now() < until) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return closed;
    }

    std::vector<ServerMessage> received;
    std::optional<std::string> closed;

private:
    net::Connection connection_;
    std::size_t cursor_ = 0;
};

// A bare WebSocket to the server's game endpoint, for messages no real client sends.
class RawWs {
public:
    explicit RawWs(std::uint16_t port);
    ~RawWs();
    RawWs(const RawWs&) = delete;
    RawWs& operator=(const RawWs&) = delete;

    // Whether the message went out within 5 s. Every operation here has a deadline; once one
    // has passed, the socket is closed and of no further use.
    bool send_text(const std::string& text);
    bool send_binary(const std::string& bytes);
    // The next text message, or nothing when the connection ended or `timeout` passed.
    std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // Whether the server ended the connection within `timeout` (reading and dropping messages).
    bool ends_within(std::chrono::milliseconds timeout);
    // Sends `text` over and over, as fast as the connection takes it, while reading what
    // comes back, until the server ends the connection: the last message it sent before the
    // end ("" for none), or nothing when the connection did not end within `timeout`. A flood
    // by rate rather than by count, so that a limit is crossed however fast the server runs.
    std::optional<std::string> flood_until_ended(const std::string& text, std::chrono::milliseconds timeout);
    // Whether the last read ended with a Close frame from the server.
    bool closed_cleanly() const { return close_frame_; }

    struct Impl;

private:
    bool send(const std::string& bytes, bool text, std::chrono::milliseconds timeout);

    std::unique_ptr<Impl> impl_;
    bool close_frame_ = false;
};

}  // namespace vb::test
