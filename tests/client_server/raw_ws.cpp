// The bare WebSocket of the server tests: Beast's asynchronous operations, each run on the
// test's thread against a deadline, so that no read, write or connect can hang a test.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <stdexcept>

#include "server_harness.hpp"

namespace vb::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct RawWs::Impl {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    bool broken = false;  // a deadline passed with an operation half done

    // Runs the io_context until `done` holds or `deadline` passes. Past the deadline the
    // socket is closed, which ends every operation on it at once (with an error), and the
    // stream is of no further use.
    bool run_until(const bool& done, Clock::time_point deadline) {
        io.restart();
        while (!done && Clock::now() < deadline) {
            if (io.run_one_until(deadline) == 0 && io.stopped()) break;  // no work left
        }
        if (done) return true;
        abandon();
        return false;
    }

    // Closes the socket and runs the handlers of what was still going on, which end at once
    // on a closed socket; the stream is of no further use.
    void abandon() {
        broken = true;
        beast::error_code ignored;
        ws.next_layer().close(ignored);
        io.restart();
        io.run();
    }

    // One operation, started by `start` with a completion handler, to its end or `timeout`;
    // what it ended with, or beast::error::timeout.
    template <typename Start>
    beast::error_code run(Start&& start, std::chrono::milliseconds timeout) {
        if (broken) return beast::error::timeout;
        bool done = false;
        beast::error_code result;
        start([&](beast::error_code ec, auto&&...) {
            result = ec;
            done = true;
        });
        if (!run_until(done, Clock::now() + timeout)) return beast::error::timeout;
        return result;
    }
};

RawWs::RawWs(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
    constexpr auto patience = std::chrono::seconds(5);
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
    auto ec = impl_->run([&](auto handler) { impl_->ws.next_layer().async_connect(server, handler); }, patience);
    if (ec) throw std::runtime_error("cannot connect: " + ec.message());
    const std::string host = "127.0.0.1:" + std::to_string(port);
    ec = impl_->run([&](auto handler) { impl_->ws.async_handshake(host, "/api/ws", handler); }, patience);
    if (ec) throw std::runtime_error("no WebSocket upgrade: " + ec.message());
}

RawWs::~RawWs() {
    beast::error_code ignored;
    impl_->ws.next_layer().close(ignored);
}

bool RawWs::send(const std::string& bytes, bool text, std::chrono::milliseconds timeout) {
    impl_->ws.text(text);
    return !impl_->run([&](auto handler) { impl_->ws.async_write(asio::buffer(bytes), handler); }, timeout);
}

bool RawWs::send_text(const std::string& text) { return send(text, true, std::chrono::seconds(5)); }

bool RawWs::send_binary(const std::string& bytes) { return send(bytes, false, std::chrono::seconds(5)); }

std::optional<std::string> RawWs::read(std::chrono::milliseconds timeout) {
    beast::flat_buffer buffer;
    const auto ec = impl_->run([&](auto handler) { impl_->ws.async_read(buffer, handler); }, timeout);
    if (ec) {
        if (ec == websocket::error::closed) close_frame_ = true;
        return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
}

bool RawWs::ends_within(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        beast::flat_buffer buffer;
        const auto ec = impl_->run([&](auto handler) { impl_->ws.async_read(buffer, handler); }, left);
        if (!ec) continue;  // messages before the end are dropped
        if (ec == websocket::error::closed) close_frame_ = true;
        return ec != beast::error::timeout;
    }
}

std::optional<std::string> RawWs::flood_until_ended(const std::string& text, std::chrono::milliseconds timeout) {
    if (impl_->broken) return std::nullopt;
    Impl& impl = *impl_;
    bool ended = false;
    beast::flat_buffer buffer;
    std::string last;
    // Reading whatever comes, keeping the last message, until the connection ends.
    std::function<void()> read = [&] {
        impl.ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
            if (!ec) last = beast::buffers_to_string(buffer.data());
            buffer.clear();
            if (!ec) return read();
            if (ec == websocket::error::closed) close_frame_ = true;
            ended = true;
        });
    };
    // Writing `text` again as soon as the last one is out, until a write fails.
    std::function<void()> write = [&] {
        impl.ws.async_write(asio::buffer(text), [&](beast::error_code ec, std::size_t) {
            if (!ec && !ended) write();
        });
    };
    impl.ws.text(true);
    read();
    write();
    if (!impl.run_until(ended, Clock::now() + timeout)) return std::nullopt;
    impl.abandon();  // the read has ended; a write still in flight ends with the socket
    return last;
}

}  // namespace vb::test
