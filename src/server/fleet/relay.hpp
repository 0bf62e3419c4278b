// A player's game connection carried on to the game server that holds the room it joins:
// a WebSocket from this server to that one, which says the player's own hello (the servers
// share their accounts, so the session is good there too) and then carries every text frame
// both ways as it is. The player's side stays the server's own connection, with its limits;
// this is the other side, with its own: a deadline to connect and say hello, an idle timeout
// with pings, a bound on a message from the other server and on what waits to go there.
// Runs on the server's thread, never blocking it.
#pragma once

// Asio's coroutine support uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "server/fleet/room_directory.hpp"

namespace vb::server {

struct RelayLimits {
    std::chrono::milliseconds open_timeout{5000};   // connecting, the upgrade, the hello's answer
    std::chrono::milliseconds idle_timeout{30000};  // silence (pings go out halfway)
    std::size_t max_message_bytes = 1024 * 1024;    // one message from the other server
    std::size_t max_queued = 256;                   // messages waiting to go there
};

class Relay : public std::enable_shared_from_this<Relay> {
public:
    using Text = std::shared_ptr<const std::string>;

    Relay(boost::asio::io_context& io, RelayLimits limits);

    // Connects to `to`, says `hello` and reads the answer; whether a welcome came back (any
    // other answer is a refusal, and the relay is not used).
    boost::asio::awaitable<bool> open(WsAddress to, std::string hello);
    // Starts carrying: what comes from the other server goes to `received`, in order; `ended`
    // is called once when that side is gone or failed.
    void start(std::function<void(Text)> received, std::function<void()> ended);
    // Sends a player's message on; false (and the relay closes) when too many wait.
    bool send(std::string text);
    // Closes the other side with a Close frame (bounded by the open timeout); idempotent.
    void close();

private:
    boost::asio::awaitable<void> read_loop();
    boost::asio::awaitable<void> write_loop();
    void end();

    RelayLimits limits_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::asio::steady_timer wake_;
    std::deque<std::string> outbox_;
    std::function<void(Text)> received_;
    std::function<void()> ended_;
    bool closing_ = false;
    bool done_ = false;
};

}  // namespace vb::server
