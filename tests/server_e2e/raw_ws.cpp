// The bare WebSocket of the server tests: Beast's synchronous client with a receive timeout
// on the socket, so a read never hangs a test.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include "server_harness.hpp"

namespace vb::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The calls on ws are synchronous, so io is never run; it is there because a socket needs a
// context.
struct RawWs::Impl {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};

    void set_timeout(std::chrono::milliseconds timeout) {
        timeval tv{};
        // Splits the time into whole seconds and the rest in microseconds: 1500 ms gives 1 and
        // 500000. A zero timeval means no timeout at all to the socket, so callers must not pass 0
        // to get a short wait.
        tv.tv_sec = static_cast<decltype(tv.tv_sec)>(timeout.count() / 1000);
        tv.tv_usec = static_cast<decltype(tv.tv_usec)>((timeout.count() % 1000) * 1000);
        ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
};

RawWs::RawWs(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
    // This connect and the handshake below throw on failure, so a constructed RawWs has completed
    // its upgrade. The timeout needs the open socket, and it is set before the handshake does the
    // first read.
    impl_->ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    impl_->set_timeout(std::chrono::seconds(5));
    impl_->ws.handshake("127.0.0.1:" + std::to_string(port), "/api/ws");
}

RawWs::~RawWs() {
    beast::error_code ignored;
    // Closes the TCP socket without a WebSocket close frame, so the peer sees the connection just
    // end. The error overload keeps the destructor from throwing.
    impl_->ws.next_layer().close(ignored);
}

void RawWs::send_text(const std::string& text) {
    beast::error_code ec;
    // The message type stays set on the stream, so each send sets its own. A write error is
    // dropped, and the caller is not told.
    impl_->ws.text(true);
    impl_->ws.write(asio::buffer(text), ec);
}

void RawWs::send_binary(const std::string& bytes) {
    beast::error_code ec;
    impl_->ws.binary(true);
    impl_->ws.write(asio::buffer(bytes), ec);
}

std::optional<std::string> RawWs::read(std::chrono::milliseconds timeout) {
    impl_->set_timeout(timeout);
    beast::flat_buffer buffer;
    beast::error_code ec;
    impl_->ws.read(buffer, ec);
    if (ec) {
        // The empty result stands for any failed read; this flag tells a close by WebSocket frame
        // from the rest.
        if (ec == websocket::error::closed) close_frame_ = true;
        return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
}

bool RawWs::ends_within(std::chrono::milliseconds timeout) {
    // The end time is fixed once, so a peer that keeps sending messages cannot stretch the wait.
    // Each round gives the socket only what is left, and less than 1 ms rounds down to 0 and
    // returns before it could switch the timeout off.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        impl_->set_timeout(left);
        beast::flat_buffer buffer;
        beast::error_code ec;
        impl_->ws.read(buffer, ec);
        if (!ec) continue;  // messages before the end are dropped
        if (ec == websocket::error::closed) close_frame_ = true;
        // A receive timeout shows as "would block"; the stream is of no use after it.
        return ec != asio::error::would_block && ec != asio::error::try_again;
    }
}

}  // namespace vb::test
