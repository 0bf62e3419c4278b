// A player's game connection carried on to another game server. See relay.hpp.
#include "server/fleet/relay.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "core/text.hpp"
#include "core/wire.hpp"

namespace vb::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The timer wake_ measures no time. It is what write_loop sleeps on, and send, close and end
// cancel it so that the loop looks at the queue and the flags again.
Relay::Relay(asio::io_context& io, RelayLimits limits) : limits_(limits), ws_(io), wake_(io) {}

// Must finish before start, since both read from the same stream. The answer to the hello is
// consumed here and never reaches `received`; an answer that does not decode counts as a refusal
// too.
asio::awaitable<bool> Relay::open(WsAddress to, std::string hello) {
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(to.host, ec);
    if (ec) co_return false;
    auto& lowest = beast::get_lowest_layer(ws_);
    // One deadline covers both the connect and the upgrade.
    lowest.expires_after(limits_.open_timeout);
    co_await lowest.async_connect(tcp::endpoint(ip, to.port), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    const bool v6 = ip.is_v6();
    co_await ws_.async_handshake(cat(v6 ? "[" : "", to.host, v6 ? "]" : "", ":", to.port), "/api/ws",
                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    // Without this the deadline set for connecting would still be running and would cut off later
    // reads and writes.
    lowest.expires_never();
    // The whole hello's answer must come within the open timeout; from then on silence counts.
    ws_.set_option(websocket::stream_base::timeout{limits_.open_timeout, limits_.open_timeout, false});
    ws_.read_message_max(limits_.max_message_bytes);
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(hello), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    beast::flat_buffer buffer;
    co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    ws_.set_option(websocket::stream_base::timeout{limits_.open_timeout, limits_.idle_timeout, true});
    const auto decoded = ServerMessage::decode(beast::buffers_to_string(buffer.cdata()));
    const bool welcomed = decoded && std::holds_alternative<ServerMessage::Welcome>(decoded->detail);
    co_return welcomed;
}

// Each loop holds a shared_ptr to the relay, so it lives until both have returned. The relay must
// already be owned by one, or shared_from_this throws.
void Relay::start(std::function<void(Text)> received, std::function<void()> ended) {
    received_ = std::move(received);
    ended_ = std::move(ended);
    auto self = shared_from_this();
    asio::co_spawn(
        ws_.get_executor(), [self] { return self->read_loop(); }, asio::detached);
    asio::co_spawn(
        ws_.get_executor(), [self] { return self->write_loop(); }, asio::detached);
}

bool Relay::send(std::string text) {
    if (done_ || closing_) return false;
    // The message being written still counts, as it is popped only after its write. With a limit
    // of 256, the next message ends the relay, and `ended` runs inside this call.
    if (outbox_.size() >= limits_.max_queued) {
        end();
        return false;
    }
    outbox_.push_back(std::move(text));
    wake_.cancel();
    return true;
}

// Only sets the flag: write_loop empties the queue before it looks at closing_, so messages
// already accepted still go out first.
void Relay::close() {
    if (done_ || closing_) return;
    closing_ = true;
    wake_.cancel();
}

// Shutting the socket makes pending reads and writes fail, which brings both loops to their end.
// done_ is set first, so a call back into the relay from `ended` does nothing.
void Relay::end() {
    if (done_) return;
    done_ = true;
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
    wake_.cancel();
    if (const auto ended = std::exchange(ended_, nullptr)) ended();
}

asio::awaitable<void> Relay::read_loop() {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    while (!done_) {
        buffer.clear();
        co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        if (received_) received_(std::make_shared<const std::string>(beast::buffers_to_string(buffer.cdata())));
    }
    end();
}

asio::awaitable<void> Relay::write_loop() {
    boost::system::error_code ec;
    while (!done_) {
        if (!outbox_.empty()) {
            // The buffer points into the front string, so that stays queued until the write is
            // over; push_back on a deque does not move it.
            co_await ws_.async_write(asio::buffer(outbox_.front()), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            outbox_.pop_front();
            continue;
        }
        if (closing_) {
            // The other server answers the Close frame, which ends the reader; at the latest
            // the handshake timeout ends it.
            co_await ws_.async_close(websocket::close_code::going_away, asio::redirect_error(asio::use_awaitable, ec));
            break;
        }
        wake_.expires_at(asio::steady_timer::time_point::max());
        co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // After a clean close the reader is left to call end, once it sees the connection close.
    if (ec || !closing_) end();
}

}  // namespace vb::server
