// The stand-in Agones SDK sidecar. See sdk_sidecar.hpp.
#include "sdk_sidecar.hpp"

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

#include <map>
#include <mutex>
#include <thread>

namespace vb::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The server's thread and the test's thread share this state. The mutex guards seen, failing and
// silent, which both sides touch, while held is used by serve alone. The acceptor listens as soon
// as the state is built. Since io is declared first it is destroyed last, after the sockets that
// depend on it.
struct SdkSidecar::State {
    asio::io_context io{1};
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<SidecarRequest> seen;
    std::map<std::string, std::size_t, std::less<>> failing;
    bool silent = false;
    std::vector<std::shared_ptr<beast::tcp_stream>> held;  // silent connections, kept open

    // A coroutine per connection keeps a slow or silent client from holding up the next accept.
    // The first accept error ends the loop for good.
    asio::awaitable<void> accept() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            asio::co_spawn(io, serve(std::make_shared<beast::tcp_stream>(std::move(socket))), asio::detached);
        }
    }

    asio::awaitable<void> serve(std::shared_ptr<beast::tcp_stream> stream) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        boost::system::error_code ec;
        // Set once, this deadline covers both reading the request and writing the reply.
        stream->expires_after(std::chrono::seconds(10));
        co_await http::async_read(*stream, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        unsigned status = 200;
        {
            const std::lock_guard lock(mutex);
            const std::string target(request.target());
            // Recording comes before the choice of answer, so requests that get a 500 or no answer
            // are listed too.
            seen.push_back(
                {std::string(request.method_string()), target, request.body(), std::chrono::steady_clock::now()});
            if (silent) {
                stream->expires_never();
                // Without this copy the last pointer to the stream would go with the coroutine,
                // and the client would see a close instead of silence.
                held.push_back(stream);
                co_return;
            }
            // The whole target must match, query included. After fail_next with a count of 2, two
            // requests take it to 1 and then 0, and the third gets 200. The test for zero keeps
            // the unsigned count from wrapping.
            if (const auto it = failing.find(target); it != failing.end() && it->second > 0) {
                --it->second;
                status = 500;
            }
        }
        http::response<http::string_body> reply{static_cast<http::status>(status), request.version()};
        reply.set(http::field::content_type, "application/json");
        reply.body() = "{}";
        reply.keep_alive(false);
        // Computes Content-Length from the body, so the body must be set by now.
        reply.prepare_payload();
        co_await http::async_write(*stream, reply, asio::redirect_error(asio::use_awaitable, ec));
        stream->socket().shutdown(tcp::socket::shutdown_both, ec);
    }
};

SdkSidecar::SdkSidecar() : state_(std::make_shared<State>()) {
    // Queued before the thread starts, because run() returns at once when it has no work.
    asio::co_spawn(state_->io, state_->accept(), asio::detached);
    State* raw = state_.get();
    state_->thread = std::thread([raw] { raw->io.run(); });
}

SdkSidecar::~SdkSidecar() {
    // stop() makes run() return without waiting for open connections. The join must finish before
    // state_ is released, since the thread uses it through a raw pointer.
    state_->io.stop();
    state_->thread.join();
}

std::uint16_t SdkSidecar::port() const { return state_->acceptor.local_endpoint().port(); }

std::string SdkSidecar::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void SdkSidecar::fail_next(std::string_view target, std::size_t count) {
    const std::lock_guard lock(state_->mutex);
    // Replaces what was left of an earlier count instead of adding to it; 0 cancels the failures.
    state_->failing[std::string(target)] = count;
}

void SdkSidecar::go_silent() {
    const std::lock_guard lock(state_->mutex);
    state_->silent = true;
}

std::vector<SidecarRequest> SdkSidecar::requests() const {
    const std::lock_guard lock(state_->mutex);
    return state_->seen;
}

std::vector<SidecarRequest> SdkSidecar::requests_to(std::string_view target) const {
    std::vector<SidecarRequest> found;
    // requests() returns a copy, so moving entries out of it leaves the record intact, and the
    // lock is not held while filtering.
    for (SidecarRequest& r : requests())
        if (r.target == target) found.push_back(std::move(r));
    return found;
}

}  // namespace vb::test
