// The operators' side of the server: their own listener for `/healthz` and `/metrics`, the
// drain, and refusals by a limit and refused sign-ins counted and told. See server.hpp and
// admin.hpp.
#include "server/net/server_core.hpp"

namespace vb::server {
namespace {

// Counts a connection to the operators' listener in and out.
class AdminAdmission {
public:
    AdminAdmission(Server::Core& core, std::uint64_t conn) : core_(core), conn_(conn) { ++core_.admin_open; }
    ~AdminAdmission() {
        core_.closers.erase(conn_);
        --core_.admin_open;
    }
    AdminAdmission(const AdminAdmission&) = delete;
    AdminAdmission& operator=(const AdminAdmission&) = delete;

private:
    Server::Core& core_;
    std::uint64_t conn_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// The operators' listener

asio::awaitable<void> Server::Core::admin_accept_loop() {
    for (;;) {
        tcp::socket socket(admin_acceptor.get_executor());
        boost::system::error_code ec;
        co_await admin_acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (stopping) co_return;
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            continue;
        }
        const auto remote = socket.remote_endpoint(ec);
        if (ec) continue;
        std::string address = remote.address().to_string();
        if (admin_open >= config.limits.max_admin_connections) {
            refused_by(Limit::AdminConnections, address);
            socket.close(ec);
            continue;
        }
        asio::co_spawn(io, serve_admin(std::move(socket), std::move(address)), asio::detached);
    }
}

// The operators' listener: plain HTTP, `/healthz` and `/metrics` alone, small requests.
asio::awaitable<void> Server::Core::serve_admin(tcp::socket socket, std::string address) {
    const std::uint64_t conn = next_conn++;
    AdminAdmission admission(*this, conn);
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    closers[conn] = closer_of(stream);
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    while (!stopping) {
        http::request_parser<http::empty_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(config.limits.max_header_bytes));
        parser.body_limit(0);
        stream->expires_after(config.limits.request_timeout);
        co_await http::async_read(*stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (ec == http::error::header_limit || ec == http::error::body_limit) {
                refused_by(Limit::RequestSize, address);
                co_await write_reply(*stream, 11, 413, "text/plain; charset=utf-8", "the request is too large\n",
                                     false);
            }
            break;
        }
        const auto& request = parser.get();
        AdminReply answer = admin_reply(text_of(request.method_string()), text_of(request.target()), draining,
                                        [this] { return metrics_now(); });
        if (!co_await write_reply(*stream, request.version(), answer.status, answer.content_type,
                                  std::move(answer.body), request.keep_alive()))
            break;
    }
    close_lowest(*stream);
}

// ---------------------------------------------------------------------------------------
// Draining: no new connections or rooms; each player goes once nothing runs for them.

void Server::Core::begin_drain() {
    if (stopping || draining) return;
    draining = true;
    boost::system::error_code ec;
    acceptor.close(ec);
    const std::size_t before = websockets.size();
    drain_sweep();
    const std::size_t playing_now = lobby.players_in_matches();
    log_line(cat("draining: matches running: ", lobby.match_count(), ", players in them: ", playing_now,
                 ", others turned away: ", before - std::min(before, playing_now)));
}

// Run at the start of the drain and after every tick while it lasts, so that a match's
// players go in the tick that hands their room back.
void Server::Core::drain_sweep() {
    const auto open_now = websockets;  // refusing may end a peer at once
    for (const auto& [client, weak] : open_now) {
        if (lobby.in_running_match(client)) continue;
        if (const auto peer = weak.lock()) peer->refuse(restarting);
    }
    if (lobby.match_count() == 0 && websockets.empty()) drained = true;
}

// ---------------------------------------------------------------------------------------
// Refusals by limit and the operators' metrics

namespace {

constexpr std::string_view sign_in_heads[] = {"sign-in refused", "game sign-in refused"};  // by SignInRoute

std::string told_later(std::uint64_t held_back) {
    return held_back ? cat("; ", held_back, " more since the last such line") : std::string();
}

}  // namespace

void Server::Core::refused_by(Limit limit, std::string_view address) {
    const auto index = static_cast<std::size_t>(limit);
    ++metrics.refusals[index];
    const auto held_back = refusal_logs[index].event(Clock::now());
    if (!held_back) return;
    // A fault the operator must see (on standard error, timed, even with --quiet) and an
    // event a host follows (on standard output).
    const std::string line = cat("refused by limit ", limit_label(limit), ": ", limit_meaning(limit), " (from ",
                                 address, ")", told_later(*held_back));
    log_line(line);
    if (config.events) tell(line);
}

void Server::Core::sign_in_refused(SignInRoute route, std::string_view address, std::string_view reason) {
    const auto index = static_cast<std::size_t>(route);
    const auto held_back = sign_in_refusal_logs[index].event(Clock::now());
    if (!held_back || !config.events) return;
    tell(cat(sign_in_heads[index], " (from ", address, "): ", one_line(reason), told_later(*held_back)));
}

void Server::Core::log_overdue_refusals() {
    const auto now = Clock::now();
    for (std::size_t i = 0; i < limit_count; ++i) {
        if (const std::uint64_t held_back = refusal_logs[i].overdue(now)) {
            const std::string line = cat("refused by limit ", limit_label(static_cast<Limit>(i)), ": ", held_back,
                                         " more since the last such line");
            log_line(line);
            if (config.events) tell(line);
        }
    }
    if (!config.events) return;
    for (std::size_t i = 0; i < sign_in_refusal_logs.size(); ++i) {
        if (const std::uint64_t held_back = sign_in_refusal_logs[i].overdue(now))
            tell(cat(sign_in_heads[i], ": ", held_back, " more since the last such line"));
    }
}

std::string Server::Core::metrics_now() const {
    ServerGauges gauges;
    gauges.open_connections = open;
    gauges.accepted_connections = connections;
    gauges.rooms = lobby.room_count();
    gauges.matches = lobby.match_count();
    gauges.players_in_matches = lobby.players_in_matches();
    gauges.messages_in = messages_in;
    gauges.messages_out = messages_out;
    gauges.draining = draining;
    return metrics_text(metrics, gauges);
}

}  // namespace vb::server
