// The connection to the game server: one WebSocket, kept by a thread of its own, so that the
// frame loop never waits for the network. The App queues outgoing messages with `send` and
// once per frame takes what the thread reports with `poll`; dropping the `Connection` is how
// it hangs up.
//
// The thread connects (following at most 3 redirects, to the same host only and never from
// wss to ws, verifying the server's certificate and host name for wss, all within one
// deadline), sends `hello` first, then everything queued, in order, as soon as
// it is queued, and reports each server message as it arrives. The connection ends once, with
// `Closed` as its last event: "disconnected" when the server closed it or the App hung up,
// "cannot connect: ...", "connection lost: ..." or "bad message from server: ..." otherwise,
// or "the game fell behind ..." when the App left too many messages untaken.
// There is no reconnection: the next connection is a new `Connection`.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "core/wire.hpp"

namespace boost::asio::ssl {
class context;
}

namespace vb::net {

// What the connection's thread reports, in order.
struct NetEvent {
    struct Message {
        ServerMessage message;
        friend bool operator==(const Message&, const Message&) = default;
    };
    // The connection has ended: always the last event.
    struct Closed {
        std::string reason;
        friend bool operator==(const Closed&, const Closed&) = default;
    };

    std::variant<Message, Closed> detail;

    friend bool operator==(const NetEvent&, const NetEvent&) = default;
};

struct ConnectionOptions {
    // Whom wss trusts. Empty: the system's root certificate authorities. Whatever context is
    // given, the server's certificate and host name are always verified.
    std::shared_ptr<boost::asio::ssl::context> tls;
    // The largest message accepted from the server; a larger one ends the connection.
    std::size_t max_message_bytes = std::size_t{1} << 20;
    // How long connecting may take: name lookup, TCP, TLS and the WebSocket upgrade,
    // redirects included.
    std::chrono::milliseconds open_timeout{10000};
    // After the App hangs up: how long the thread may go on (sending what is queued, then
    // waiting for the server to answer our Close frame) before it ends regardless.
    std::chrono::milliseconds close_timeout{500};
    // Silence from the server this long ends the connection as lost; a ping goes out halfway
    // through, so a healthy server is never silent that long.
    std::chrono::milliseconds idle_timeout{6000};
    // A message that cannot be written within this long ends the connection as lost.
    std::chrono::milliseconds write_timeout{5000};
    // Pings from the server within one second past this end the connection as a bad
    // server: each asks for an answer, and a server that floods them while reading nothing
    // would otherwise hold the connection until the socket buffers fill. A game server pings
    // only after a silence.
    int max_pings_per_second = 50;
    // Messages from the server waiting for the App; one more, when the game has not taken
    // them, ends the connection as "the game fell behind the server's messages (N waiting)".
    std::size_t max_pending_events = 512;
    // Looks a host name up: its addresses as text, or why there are none. Empty: the
    // system's resolver. Either runs on a thread of its own, so that the open timeout and
    // hanging up bound the lookup as they bound the rest of the way in; a lookup still going
    // when its connection has ended finishes by itself.
    std::function<std::expected<std::vector<std::string>, std::string>(const std::string& host)> look_up;
};

// A TLS client context that trusts the authorities the operating system trusts: OpenSSL's
// default paths and, on Windows, whose OpenSSL has none, the system's ROOT store as it is
// now. What wss uses when `ConnectionOptions::tls` is empty (made once per run).
std::shared_ptr<boost::asio::ssl::context> system_trust();

class Connection {
public:
    // Starts connecting to the game server at `server_address` (for example
    // "https://volbrand.example"); `session` is the saved session token, if signed in.
    // Messages sent from now on go out after the `hello`. Failing to start a thread throws
    // std::system_error, which the program treats as fatal.
    static Connection open(std::string_view server_address, std::optional<std::string_view> session,
                           ConnectionOptions options = {});

    // The WebSocket URL of a server address: trailing slashes removed, "https://" becomes
    // "wss://" and "http://" becomes "ws://" (exact, case-sensitive prefixes), "/api/ws"
    // appended (net::server_ws_url).
    static std::string url(std::string_view server_address);

    // Queues a message; never blocks. Once the connection has ended it is dropped unseen.
    void send(ClientMessage message);

    // The next event the thread reported, without waiting.
    std::optional<NetEvent> poll();

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Hangs up: the thread sends what is still queued, then a Close frame, and ends within
    // the close timeout. Never waits; the program waits for such threads (each at most
    // until its close timeout is up) when it exits, so none runs on while it tears down.
    ~Connection();

    struct Link;  // what the App and the thread share

private:
    Connection(std::shared_ptr<Link> link, std::thread thread);
    void hang_up();

    std::shared_ptr<Link> link_;
    std::thread thread_;
};

}  // namespace vb::net
