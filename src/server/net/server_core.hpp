// The server's shared state and the small pieces of its network code that server.cpp (the
// game's listener, its WebSockets, the clock) and operators.cpp (the operators' listener, the
// drain, refusals and metrics) both use. Private to those two files.
#pragma once

// Asio's coroutine support uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "core/text.hpp"
#include "server/net/admin.hpp"
#include "server/accounts/database_worker.hpp"
#include "server/base/log.hpp"
#include "server/net/rate.hpp"
#include "server/fleet/room_directory.hpp"
#include "server/net/server.hpp"

namespace vb::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

inline std::string_view text_of(beast::string_view s) { return {s.data(), s.size()}; }

// The group a peer's address counts in for the per-address limits (see server.hpp).
std::string address_group(const asio::ip::address& address);

// What a draining server tells the players it turns away.
inline constexpr std::string_view restarting = "the server is restarting";

// Writes one whole HTTP response, with a Retry-After header when `retry_after` (seconds) is
// not 0; whether the connection may carry another request.
template <class Stream>
asio::awaitable<bool> write_reply(Stream& stream, unsigned version, unsigned status, std::string_view content_type,
                                  std::string body, bool keep_alive, unsigned retry_after = 0) {
    http::response<http::string_body> reply{static_cast<http::status>(status), version};
    reply.set(http::field::content_type, beast::string_view(content_type.data(), content_type.size()));
    reply.set(http::field::cache_control, "no-store");
    if (retry_after > 0) reply.set(http::field::retry_after, std::to_string(retry_after));
    reply.body() = std::move(body);
    reply.keep_alive(keep_alive);
    reply.prepare_payload();
    boost::system::error_code ec;
    co_await http::async_write(stream, reply, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec && keep_alive;
}

// A fresh room code from the system's secure random source; empty when it fails.
std::string random_room_code();

// Room codes claimed in the directory ahead of need, so that making a room never waits for it.
inline constexpr std::size_t spare_room_codes = 4;

inline constexpr std::string_view json_type = "application/json; charset=utf-8";

inline constexpr std::string_view sign_in_path = "/api/auth/google";
inline constexpr std::string_view name_sign_in_path = "/api/auth/name";
inline constexpr std::string_view too_many_sign_ins =
    R"({"error":"too many sign-ins from your address; try again in a minute"})";

// ---------------------------------------------------------------------------------------
// The shared state of the server, touched only on its thread (the counters also elsewhere).

struct Server::Core : std::enable_shared_from_this<Server::Core> {
    Core(ServerConfig config_, AccountStore accounts_, IdTokenCheckFn check, MatchContent content);

    // A WebSocket peer as the lobby and the shutdown see it.
    struct Peer {
        virtual ~Peer() = default;
        virtual void deliver(Lobby::Text text) = 0;
        virtual void close(websocket::close_code code) = 0;
        // Sends `error` with `text`, then closes.
        virtual void refuse(std::string_view text) = 0;
    };

    void deliver(ClientId client, Lobby::Text text) {
        const auto it = peers.find(client);
        if (it == peers.end()) return;
        if (const auto peer = it->second.lock()) peer->deliver(std::move(text));
    }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> admin_accept_loop();
    asio::awaitable<void> serve(tcp::socket socket, std::string address);
    asio::awaitable<void> serve_admin(tcp::socket socket, std::string address);
    template <class Stream>
    asio::awaitable<void> serve_http(std::shared_ptr<Stream> stream, std::string address, std::uint64_t conn);
    template <class Stream>
    asio::awaitable<void> serve_websocket(std::shared_ptr<Stream> stream, http::request<http::string_body> request,
                                          std::string address, std::uint64_t conn);
    // After a refusal whose request was not read to its end: closes with a bounded linger.
    template <class Stream>
    asio::awaitable<void> linger_close(Stream& stream);
    bool may_join(const std::string& address);
    bool may_sign_in(const std::string& address);
    // Runs `work` on the database worker and resumes on the server's thread with its result,
    // or with nothing when the worker's queue is full or it has stopped.
    template <class Work>
    asio::awaitable<std::optional<std::invoke_result_t<Work&>>> on_database(Work work);
    void schedule_tick();
    Clock::time_point tick_time(std::uint64_t n) const;  // when tick n is due
    void begin_stop();
    // Whether open connections, less those already closing to make room, reach the crowded share.
    bool crowded() const {
        return static_cast<double>(open - making_room.size()) >=
               config.limits.crowded_share * static_cast<double>(config.limits.max_connections);
    }
    // Closes the oldest unready connection, if there is one; whether there was.
    bool make_room();
    // While crowded, closes the unready connections older than the crowded timeout.
    void sweep_unready();
    void close_all(bool hard);
    void begin_drain();
    void drain_sweep();
    // Counts a peer turned away by `limit` and tells of it, at most a line a second per limit.
    void refused_by(Limit limit, std::string_view address);
    // Tells of a sign-in refused, over the API or in a game connection's hello, and why; at
    // most a line a second of each.
    enum class SignInRoute : std::size_t { Api, Game };
    void sign_in_refused(SignInRoute route, std::string_view address, std::string_view reason);
    // The refusals held back and not yet told, once their second is over.
    void log_overdue_refusals();
    // One event line for the host, when it listens (ServerConfig::events).
    void tell(std::string_view line) const {
        if (config.events) config.events(line);
    }
    std::string metrics_now() const;

    // Runs `work` on the database worker, then `then` on the server's thread with its result,
    // or with nothing when the worker's queue is full or it has stopped. Both are copyable.
    template <class Work, class Then>
    void on_database_then(Work work, Then then);
    // The directory's upkeep, on each tick: spare codes claimed, leases renewed.
    void keep_directory();
    // A code for a new room: a spare one claimed in the directory, or a random one without a
    // directory; empty when none is at hand.
    std::string take_room_code();
    void room_closed(const std::string& code);

    ServerConfig config;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    tcp::acceptor admin_acceptor{io};
    std::uint16_t port = 0;  // as bound
    std::uint16_t admin_port = 0;
    // The TLS context new connections take; SIGHUP's reload swaps it (on the server's
    // thread), and each connection keeps the one it began with.
    std::shared_ptr<asio::ssl::context> tls;
    AccountStore accounts;
    Api api;
    Lobby lobby;

    // Open connections: how to close each on shutdown; per address, how many.
    struct Closer {
        std::function<void()> graceful;  // a Close frame where there is a WebSocket
        std::function<void()> hard;      // the socket, at once
    };
    std::map<std::uint64_t, Closer> closers;
    // Connections in their TLS handshake, waiting for an HTTP request or for a WebSocket's
    // hello, since when; those that closed to make room and have not yet gone.
    struct Unready {
        Clock::time_point since;
        std::string address;
    };
    std::map<std::uint64_t, Unready> unready;
    std::set<std::uint64_t> making_room;
    Clock::time_point last_unready_sweep{};
    std::map<std::string, std::size_t> per_address;
    std::map<ClientId, std::weak_ptr<Peer>> peers;       // those that said hello
    std::map<ClientId, std::weak_ptr<Peer>> websockets;  // every WebSocket, from its upgrade
    std::map<std::string, TokenBucket> join_buckets;
    std::map<std::string, TokenBucket> sign_in_buckets;
    std::map<std::string, ClientId> by_account;  // the one game connection of each account
    std::uint64_t next_conn = 1;

    asio::steady_timer ticker{io};
    Clock::time_point tick_origin;
    std::uint64_t ticks_done = 0;
    bool stopping = false;
    bool draining = false;
    std::size_t admin_open = 0;

    ServerMetrics metrics;
    std::array<LogThrottle, limit_count> refusal_logs;
    std::array<LogThrottle, 2> sign_in_refusal_logs;  // by SignInRoute

    std::atomic<std::uint64_t> connections{0}, refused{0}, messages_in{0}, messages_out{0}, dropped_slow{0},
        made_room{0};
    std::atomic<std::size_t> open{0}, rooms{0}, matches{0}, playing{0};
    std::atomic<bool> drained{false};

    // The room directory, called on the database worker alone, and this server's address in
    // it; on this thread, the codes claimed and not yet given, those of the open rooms, and
    // when to claim and renew next.
    std::unique_ptr<RoomDirectory> directory;
    std::string advertised;
    std::deque<std::string> spare_codes;
    std::set<std::string> held_codes;
    bool claiming = false;
    Clock::time_point next_claim{}, next_renew{};

    std::thread thread;
    // Last: it stops, and hands back what it still holds, before anything it uses goes.
    DatabaseWorker worker{config.limits.database_queue};

    ~Core() { worker.stop(); }
};

template <class Work>
asio::awaitable<std::optional<std::invoke_result_t<Work&>>> Server::Core::on_database(Work work) {
    using Answer = std::optional<std::invoke_result_t<Work&>>;
    // A job is copyable and the coroutine's handler can only be moved: the job holds both
    // shared. The answer always comes back through the io_context, so the coroutine resumes on
    // the server's thread whether the job ran, was dropped, or never got in.
    auto call = std::make_shared<Work>(std::move(work));
    auto initiate = [this, call](auto handler) {
        DatabaseWorker::Job job = [this, call,
                                   handler = std::make_shared<decltype(handler)>(std::move(handler))](bool run) {
            Answer answer;
            if (run) answer.emplace((*call)());
            asio::post(io,
                       [handler, answer = std::move(answer)]() mutable { std::move (*handler)(std::move(answer)); });
        };
        if (!worker.try_post(job)) job(false);
    };
    Answer answer =
        co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Answer)>(initiate, asio::use_awaitable);
    co_return answer;
}

template <class Work, class Then>
void Server::Core::on_database_then(Work work, Then then) {
    DatabaseWorker::Job job = [this, work, then](bool run) mutable {
        using Answer = std::optional<std::invoke_result_t<Work&>>;
        Answer answer;
        if (run) answer.emplace(work());
        asio::post(io, [then, answer = std::move(answer)]() mutable { then(std::move(answer)); });
    };
    if (!worker.try_post(job)) job(false);
}

template <class Stream>
void close_lowest(Stream& stream) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream).close();
}

// Closing a socket with unread data resets the connection, and a peer still sending its
// request could lose the answer before reading it. So the sending side is shut first, and
// what still arrives is read and dropped, for the linger time and up to its size at most,
// before the socket closes. (Over TLS the answer is followed by no close_notify: the peer
// has it whole, by its length.)
template <class Stream>
asio::awaitable<void> Server::Core::linger_close(Stream& stream) {
    auto& lowest = beast::get_lowest_layer(stream);
    boost::system::error_code ec;
    lowest.socket().shutdown(tcp::socket::shutdown_send, ec);
    lowest.expires_after(config.limits.linger_timeout);
    std::array<char, 4096> sink{};
    std::size_t dropped = 0;
    while (!ec && !stopping && dropped < config.limits.max_linger_bytes)
        dropped += co_await lowest.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    close_lowest(stream);
}

// How to close a connection that is still speaking HTTP: its socket, either way.
template <class Stream>
Server::Core::Closer closer_of(const std::shared_ptr<Stream>& stream) {
    auto close = [weak = std::weak_ptr<Stream>(stream)] {
        if (const auto s = weak.lock()) close_lowest(*s);
    };
    return {close, close};
}

}  // namespace vb::server
