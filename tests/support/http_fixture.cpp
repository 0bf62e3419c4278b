// The loopback HTTP server for tests: one io_context thread and a coroutine per connection.
#include "support/http_fixture.hpp"

// Asio's coroutine support uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/text.hpp"

namespace vb::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Compares names without regard to case and returns the first match. A missing header and one with
// an empty value both give an empty string.
std::string HttpRequest::header(std::string_view name) const {
    auto lower = [](std::string_view text) {
        std::string out(text);
        // The unsigned char parameter matters: std::tolower is undefined for negative values,
        // which a plain char can hold.
        std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
        return out;
    };
    for (const auto& [key, value] : headers) {
        if (lower(key) == lower(name)) return value;
    }
    return {};
}

// The mutex guards requests and accepted, which the server's thread writes and the test's thread
// reads. The handler is set before the thread starts and is called on that thread without the
// lock.
struct HttpFixture::State {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    Handler handler;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<HttpRequest> requests;
    std::size_t accepted = 0;

    asio::awaitable<void> serve(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        // Lives outside the loop because a read may take in bytes of the next request on the same
        // connection, and those must still be there in the next round.
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> request;
            boost::system::error_code error;
            co_await http::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, error));
            if (error) co_return;

            HttpRequest seen;
            seen.method = std::string(request.method_string());
            seen.target = std::string(request.target());
            for (const auto& field : request) {
                seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            }
            seen.body = request.body();
            // Called without the lock, so a handler may ask the fixture for its requests, though
            // the current one is not yet among them. A handler that blocks holds up all
            // connections, as they share one thread.
            const HttpReply reply = handler(seen);
            {
                std::lock_guard lock(mutex);
                // Done before the reply is written, so a client that has its answer will find its
                // request in the list.
                requests.push_back(std::move(seen));
            }
            changed.notify_all();

            http::response<http::string_body> response(static_cast<http::status>(reply.status), 11);
            if (response.reason().empty()) response.reason("Whatever");
            response.set(http::field::content_type, reply.content_type);
            response.body() = reply.body;
            // The reply announces what the loop then does: the check after the write ends the
            // connection on this same flag.
            response.keep_alive(request.keep_alive());
            response.prepare_payload();
            co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
            if (error || !request.keep_alive()) co_return;
        }
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            boost::system::error_code error;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
            if (error) co_return;
            {
                std::lock_guard lock(mutex);
                // Counts connections, not requests: two requests over one kept connection add 1.
                ++accepted;
            }
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }
};

HttpFixture::HttpFixture(Handler handler) : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.handler = std::move(handler);
    const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
    s.acceptor.open(loopback.protocol());
    s.acceptor.bind(loopback);
    // Port 0 lets the system choose a free port at the bind, and listening starts before the
    // constructor returns, so a client may connect right away. The steps throw on failure, before
    // there is a thread to join.
    s.acceptor.listen();
    asio::co_spawn(s.io, s.accept_loop(), asio::detached);
    s.thread = std::thread([&s] { s.io.run(); });
}

HttpFixture::~HttpFixture() {
    // Open connections are abandoned, not finished. The join keeps the state alive for as long as
    // the thread uses it.
    state_->io.stop();
    state_->thread.join();
}

std::uint16_t HttpFixture::port() const { return state_->acceptor.local_endpoint().port(); }

std::string HttpFixture::address() const { return cat("http://127.0.0.1:", port()); }

std::size_t HttpFixture::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

std::vector<HttpRequest> HttpFixture::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::vector<HttpRequest> HttpFixture::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // The condition is checked before waiting, so enough requests already recorded return at once.
    // The lock is released during the wait, which lets serve add to the list. A timeout is not
    // reported: the list may be shorter than count, or longer, so callers must check its size.
    state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
    return state_->requests;
}

}  // namespace vb::test
