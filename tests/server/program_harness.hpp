// The game server program run as an operator runs it, in a process of its own, and the
// ways a test talks to it: HTTP requests, players on WebSockets, signals. Every wait has a
// deadline; a test never blocks on the server past it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/wire.hpp"

namespace vb::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous for the sanitizer builds, where the server runs several times slower.
inline constexpr std::chrono::milliseconds patience = 20s;

// `volbrand-server --listen 127.0.0.1:0 --dev-sign-in --database :memory:` and `extra`
// (without --dev-sign-in when `dev_sign_in` is false), with its standard output and standard
// error each kept in a file (never a pipe that could fill and hold the server up). Killed, if
// still running, when destroyed.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& extra = {}, bool dev_sign_in = true);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::uint16_t port() const { return port_; }
    // The operators' port, when started with --admin-listen.
    std::optional<std::uint16_t> admin_port() const { return admin_port_; }

    void signal(int number) const;
    // The exit status once it ended within `timeout`; nothing if it still runs (or died of
    // a signal, reported as 128 + the signal).
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    // Everything written to standard error so far.
    std::string log() const;
    // Waits until standard error has a line containing `text`.
    bool log_has(std::string_view text, std::chrono::milliseconds timeout = patience) const;
    // Everything written to standard output so far, and its lines.
    std::string output() const;
    std::vector<std::string> output_lines() const;
    // Waits until standard output has a line containing `text`.
    bool output_has(std::string_view text, std::chrono::milliseconds timeout = patience) const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path log_;
    std::filesystem::path out_;
    std::uint16_t port_ = 0;
    std::optional<std::uint16_t> admin_port_;
};

// One event loop for all of a test's sockets, run only while the test waits for something.
class Net {
public:
    boost::asio::io_context io;

    // Runs handlers until `done` holds or `timeout` passes; whether it holds.
    bool until(const std::function<bool()>& done, std::chrono::milliseconds timeout = patience);
};

struct HttpReply {
    unsigned status = 0;  // 0: no answer in time
    std::string content_type;
    std::string body;
    std::string retry_after;  // the Retry-After header, empty when absent
};

// One request on a connection of its own ("Connection: close").
HttpReply http(Net& net, std::uint16_t port, std::string_view method, std::string_view target,
               std::string_view body = {}, std::string_view bearer = {});

// Signs in dev:NAME through the API and picks NAME; the session token, empty on failure.
std::string sign_in(Net& net, std::uint16_t port, const std::string& name);

// Whether a new TCP connection to `port` is refused (rather than taken) within the timeout.
bool connection_refused(Net& net, std::uint16_t port);

// The value of one sample of a metrics page ("name" or "name{labels}"), if present.
std::optional<double> sample(const std::string& page, std::string_view name);

// A player on a WebSocket of the game: everything received is kept in order.
class Player {
public:
    // Connects and upgrades; with a session, says hello and waits for the welcome.
    // `connected` tells whether the upgrade went through, `welcomed` whether the hello did.
    Player(Net& net, std::uint16_t port, std::string session = {});
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void send(const ClientMessage& message);

    // The first message of type M at or after index `from` that `wanted` accepts, waiting for
    // it; its index goes to `at`.
    template <class M>
    std::optional<M> next(std::size_t from = 0, const std::function<bool(const M&)>& wanted = {},
                          std::size_t* at = nullptr, std::chrono::milliseconds timeout = patience) {
        std::optional<M> found;
        net_.until(
            [&] {
                for (std::size_t i = from; i < received.size(); ++i) {
                    if (const auto* m = std::get_if<M>(&received[i].detail); m && (!wanted || wanted(*m))) {
                        found = *m;
                        if (at) *at = i;
                        return true;
                    }
                }
                return ended;
            },
            timeout);
        return found;
    }
    // Whether the server ended the connection within the timeout.
    bool ends(std::chrono::milliseconds timeout = patience) {
        return net_.until([&] { return ended; }, timeout);
    }

    std::vector<ServerMessage> received;
    std::vector<std::string> texts;              // each message as it came, in step with it
    std::vector<Clock::time_point> received_at;  // when each message was read, in step with it
    bool connected = false;
    bool welcomed = false;
    bool ended = false;
    bool close_frame = false;  // the server ended it with a Close frame

private:
    void read();
    void write();

    Net& net_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    boost::beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    bool writing_ = false;
};

// Two signed-in players, "red" and "blue", for a room of one a side.
struct Match {
    Match(Net& net, std::uint16_t port)
            : red_session(sign_in(net, port, "red")),
              blue_session(sign_in(net, port, "blue")),
              red(net, port, red_session),
              blue(net, port, blue_session) {}

    // Red creates the room, blue joins, red starts: whether the first snapshot reached both.
    bool start() {
        red.send({ClientMessage::CreateRoom{1}});
        const auto room = red.next<RoomState>();
        if (!room) return false;
        blue.send({ClientMessage::JoinRoom{room->code}});
        if (!blue.next<RoomState>()) return false;
        red.send({ClientMessage::StartMatch{}});
        return red.next<Snapshot>() && blue.next<Snapshot>();
    }

    std::string red_session;  // the session tokens the two said hello with
    std::string blue_session;
    Player red;
    Player blue;
};

}  // namespace vb::test
