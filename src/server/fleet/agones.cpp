// The game server's side of Agones. See agones.hpp.
//
// One io_context on a thread of its own runs three coroutines: ready (then the health pings),
// the room-count labels, and, at the end, shutdown. Their state is touched on that thread
// only; the public calls post to it.
#include "server/fleet/agones.hpp"

// Asio's coroutine support uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <future>
#include <thread>

#include "core/text.hpp"
#include "server/base/log.hpp"

namespace vb::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

std::optional<std::uint16_t> port_number(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "0.5 s", "30 s": the shortest text of the seconds.
std::string seconds_text(std::chrono::milliseconds wait) {
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), static_cast<double>(wait.count()) / 1000.0);
    return cat(std::string_view(text.data(), static_cast<std::size_t>(end.ptr - text.data())), " s");
}

}  // namespace

std::expected<AgonesAddress, std::string> parse_agones_address(std::string_view text) {
    const auto wrong = [&](std::string_view why) { return std::unexpected(cat("--agones-sdk: `", text, "` ", why)); };
    std::string_view rest = text;
    if (!rest.starts_with("http://")) return wrong("is not http://HOST:PORT");
    rest.remove_prefix(7);
    if (rest.ends_with('/')) rest.remove_suffix(1);
    std::string_view host;
    std::string_view port;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find("]:");
        if (close == std::string_view::npos) return wrong("is not http://[ADDRESS]:PORT");
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) return wrong("is not http://HOST:PORT");
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    const auto number = port_number(port);
    if (!number) return wrong("needs a port from 1 to 65535");
    // An IP address alone: the sidecar is on this machine, and a name to resolve would be a
    // wait without a deadline.
    if (host == "localhost") return AgonesAddress{"127.0.0.1", *number};
    boost::system::error_code ec;
    asio::ip::make_address(std::string(host), ec);
    if (ec) return wrong("needs an IP address or localhost");
    return AgonesAddress{std::string(host), *number};
}

std::expected<AgonesAddress, std::string> agones_address_from_environment(const char* port_variable) {
    const char* value = std::getenv(port_variable);
    if (!value || !*value) return AgonesAddress{};
    const auto number = port_number(value);
    if (!number) return std::unexpected(cat(port_variable, " is `", value, "`, not a port from 1 to 65535"));
    return AgonesAddress{"127.0.0.1", *number};
}

struct AgonesSdk::State {
    State(AgonesSettings settings_, std::function<std::size_t()> rooms_)
            : settings(std::move(settings_)), rooms(std::move(rooms_)) {}

    // One call; nothing when the sidecar answered 2xx, else what went wrong.
    asio::awaitable<std::optional<std::string>> call(http::verb verb, std::string target, std::string body);
    // Waits `wait` on this thread.
    asio::awaitable<void> pause(std::chrono::milliseconds wait);
    // Calls until the sidecar takes it, waiting longer after each failure; false when `keep_on`
    // turned false first.
    asio::awaitable<bool> insist(http::verb verb, std::string target, std::string body, std::function<bool()> keep_on);
    asio::awaitable<void> become_ready();
    asio::awaitable<void> keep_healthy();
    asio::awaitable<void> label_rooms();

    std::chrono::milliseconds next_wait(std::chrono::milliseconds wait) const {
        return std::min(wait * 2, settings.longest_retry);
    }

    AgonesSettings settings;
    std::function<std::size_t()> rooms;
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
    bool started = false;  // ready() was called
    bool healthy = true;   // health pings go on
    bool ending = false;   // shutdown: no more labels or pings
};

asio::awaitable<std::optional<std::string>> AgonesSdk::State::call(http::verb verb, std::string target,
                                                                   std::string body) {
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(settings.address.host, ec);
    if (ec) co_return cat("the address ", settings.address.host, " is not an IP address");
    beast::tcp_stream stream(io);
    stream.expires_after(settings.request_timeout);
    co_await stream.async_connect(tcp::endpoint(ip, settings.address.port),
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return cat("cannot connect: ", ec.message());

    http::request<http::string_body> request{verb, target, 11};
    const bool v6 = ip.is_v6();
    request.set(http::field::host,
                cat(v6 ? "[" : "", settings.address.host, v6 ? "]" : "", ":", settings.address.port));
    request.set(http::field::content_type, "application/json");
    request.keep_alive(false);
    request.body() = std::move(body);
    request.prepare_payload();
    co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return cat("cannot send: ", ec.message());

    beast::flat_buffer buffer(settings.max_answer_bytes);
    http::response_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(settings.max_answer_bytes, 8 * 1024)));
    parser.body_limit(settings.max_answer_bytes);
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return cat("no whole answer: ", ec.message());
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    const auto& answer = parser.get();
    const unsigned status = answer.result_int();
    if (status < 200 || status > 299) co_return cat("answered ", status);
    co_return std::nullopt;
}

asio::awaitable<void> AgonesSdk::State::pause(std::chrono::milliseconds wait) {
    asio::steady_timer timer(io);
    timer.expires_after(wait);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<bool> AgonesSdk::State::insist(http::verb verb, std::string target, std::string body,
                                               std::function<bool()> keep_on) {
    std::chrono::milliseconds wait = settings.first_retry;
    while (keep_on()) {
        const auto failed = co_await call(verb, target, body);
        if (!failed) co_return true;
        if (!keep_on()) break;
        log_line(cat("volbrand-server: Agones SDK: ", std::string(http::to_string(verb)), " ", target,
                     " failed: ", *failed, "; trying again in ", seconds_text(wait)));
        co_await pause(wait);
        wait = next_wait(wait);
    }
    co_return false;
}

asio::awaitable<void> AgonesSdk::State::become_ready() {
    // Named, not a temporary in the co_await: GCC 12 destroys such a closure twice.
    std::function<bool()> keep_on = [this] { return !ending; };
    if (!co_await insist(http::verb::post, "/ready", "{}", std::move(keep_on))) co_return;
    asio::co_spawn(io, label_rooms(), asio::detached);
}

// A missed ping is not retried sooner: the next is due in the period anyway. A failure is told
// once, and again once the pings get through.
asio::awaitable<void> AgonesSdk::State::keep_healthy() {
    bool failing = false;
    while (healthy && !ending) {
        const auto failed = co_await call(http::verb::post, "/health", "{}");
        if (failed && !failing)
            log_line(cat("volbrand-server: Agones SDK: POST /health failed: ", *failed, "; trying again every ",
                         seconds_text(settings.health_every)));
        if (!failed && failing) log_line("volbrand-server: Agones SDK: POST /health is answered again");
        failing = failed.has_value();
        co_await pause(settings.health_every);
    }
}

// Only the latest count matters: one call at a time, and the count is read again after it.
asio::awaitable<void> AgonesSdk::State::label_rooms() {
    std::optional<std::size_t> labelled;
    std::chrono::milliseconds wait = settings.first_retry;
    while (!ending) {
        const std::size_t now = rooms();
        if ((labelled || now > 0) && labelled != now) {
            const auto failed = co_await call(http::verb::put, "/metadata/label",
                                              cat(R"({"key":")", rooms_label, R"(","value":")", now, "\"}"));
            if (!failed) {
                labelled = now;
                wait = settings.first_retry;
            } else if (!ending) {
                log_line(cat("volbrand-server: Agones SDK: PUT /metadata/label failed: ", *failed, "; trying again in ",
                             seconds_text(wait)));
                co_await pause(wait);
                wait = next_wait(wait);
                continue;
            }
        }
        co_await pause(settings.watch_rooms_every);
    }
}

AgonesSdk::AgonesSdk(AgonesSettings settings, std::function<std::size_t()> rooms)
        : state_(std::make_unique<State>(std::move(settings), std::move(rooms))) {
    State* raw = state_.get();
    state_->thread = std::thread([raw] { raw->io.run(); });
}

// The coroutines still waiting are destroyed with the io_context, before the settings they read.
AgonesSdk::~AgonesSdk() {
    state_->work.reset();
    state_->io.stop();
    state_->thread.join();
}

void AgonesSdk::ready() {
    asio::post(state_->io, [state = state_.get()] {
        if (state->started || state->ending) return;
        state->started = true;
        asio::co_spawn(state->io, state->become_ready(), asio::detached);
        asio::co_spawn(state->io, state->keep_healthy(), asio::detached);
    });
}

void AgonesSdk::stop_health() {
    asio::post(state_->io, [state = state_.get()] { state->healthy = false; });
}

bool AgonesSdk::shutdown(std::chrono::milliseconds patience) {
    auto taken = std::make_shared<std::promise<bool>>();
    auto answer = taken->get_future();
    const auto until = Clock::now() + patience;
    asio::post(state_->io, [state = state_.get(), taken, until] {
        state->ending = true;
        state->healthy = false;
        asio::co_spawn(
            state->io,
            [state, taken, until]() -> asio::awaitable<void> {
                std::function<bool()> in_time = [until] { return Clock::now() < until; };
                const bool done = co_await state->insist(http::verb::post, "/shutdown", "{}", std::move(in_time));
                taken->set_value(done);
            },
            asio::detached);
    });
    // The last call may begin just before the deadline and take its own time.
    if (answer.wait_until(until + state_->settings.request_timeout) != std::future_status::ready) return false;
    return answer.get();
}

}  // namespace vb::server
