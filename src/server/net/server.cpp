// The game server on the network. See server.hpp.
//
// Every connection is a coroutine on the server's one io_context: an optional TLS handshake,
// then HTTP requests (the API) until one asks for the WebSocket upgrade at "/api/ws". A
// WebSocket peer then has two coroutines: a reader that hands messages to the lobby, and a
// writer that drains the peer's queue of shared texts and, when asked, closes. The operators'
// listener, the drain and the counting of refusals are in operators.cpp.
#include "server/net/server.hpp"

#include <openssl/err.h>

#include "core/json_parse.hpp"
#include "server/fleet/relay.hpp"
#include "server/base/secure_random.hpp"
#include "server/net/server_core.hpp"

namespace vb::server {

namespace {

// The protocol additions this server understands, offered in every `welcome`.
std::vector<std::string> server_features() { return {std::string(feature::input_seq)}; }

// Why the API refused a sign-in, for the event line: its JSON body's `error`, without the
// words the player reads first; the body itself when it has none.
std::string refusal_reason(std::string_view body) {
    const auto parsed = parse_json(body);
    if (!parsed || !parsed->is_object()) return std::string(body);
    const auto error = parsed->find("error");
    if (error == parsed->end() || !error->is_string()) return std::string(body);
    std::string_view reason = error->get_ref<const std::string&>();
    if (reason.starts_with("the sign-in was refused: ")) reason.remove_prefix(25);
    return std::string(reason);
}

}  // namespace

// Codes are what keeps a room private, so they must not be predictable.
std::string random_room_code() {
    std::array<std::byte, room_code_length> bytes{};
    if (!secure_random_bytes(bytes)) return {};
    std::string code;
    for (const std::byte b : bytes) {
        // 250 = 10 * 25: values from 250 up would favour the first letters; redraw them.
        auto value = static_cast<unsigned>(b);
        while (value >= 250) {
            std::array<std::byte, 1> again{};
            if (!secure_random_bytes(again)) return {};
            value = static_cast<unsigned>(again[0]);
        }
        code += room_code_alphabet[value % room_code_alphabet.size()];
    }
    return code;
}

Server::Core::Core(ServerConfig config_, AccountStore accounts_, IdTokenCheckFn check, MatchContent content)
        : config(std::move(config_)),
          accounts(std::move(accounts_)),
          // The API runs on the database worker; the metrics stay on the server's thread.
          api(accounts, std::move(check),
              ApiObserver{[this](SignInOutcome outcome) {
                              asio::post(io,
                                         [this, outcome] { ++metrics.sign_ins[static_cast<std::size_t>(outcome)]; });
                          },
                          [this](Clock::duration took) {
                              asio::post(io, [this, took] {
                                  metrics.database_seconds.observe(std::chrono::duration<double>(took).count());
                              });
                          }},
              config.sign_in),
          lobby(
              config.lobby, std::move(content),
              [this](ClientId client, Lobby::Text text) { deliver(client, std::move(text)); },
              [this] { return take_room_code(); }) {
    if (config.events) lobby.tell_events_to([this](std::string_view line) { tell(line); });
    lobby.tell_closed_rooms_to([this](const std::string& code) { room_closed(code); });
}

namespace {

// Counts a connection in and out of the per-address and total tallies.
class Admission {
public:
    Admission(Server::Core& core, std::string address, std::uint64_t conn)
            : core_(core), address_(std::move(address)), conn_(conn) {
        ++core_.per_address[address_];
        ++core_.open;
    }
    ~Admission() {
        if (const auto it = core_.per_address.find(address_); it != core_.per_address.end() && --it->second == 0)
            core_.per_address.erase(it);
        core_.closers.erase(conn_);
        core_.unready.erase(conn_);
        core_.making_room.erase(conn_);
        --core_.open;
    }
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

private:
    Server::Core& core_;
    std::string address_;
    std::uint64_t conn_;
};

// One WebSocket client.
template <class Stream>
class WsPeer : public Server::Core::Peer, public std::enable_shared_from_this<WsPeer<Stream>> {
public:
    WsPeer(Server::Core& core, Stream stream, std::string address, ClientId id)
            : core_(core),
              ws_(std::move(stream)),
              wake_(core.io),
              hello_timer_(core.io),
              address_(std::move(address)),
              id_(id),
              rate_(core.config.limits.messages_per_second, core.config.limits.message_burst, Clock::now()) {}

    asio::awaitable<void> run(http::request<http::string_body> request);

    void deliver(Lobby::Text text) override {
        if (done_ || close_code_) return;
        if (queue_.size() >= core_.config.limits.max_queued_messages) {
            // A client that cannot keep up with its room's snapshots is let go.
            ++core_.dropped_slow;
            core_.refused_by(Limit::SendQueue, address_);
            drop();
            return;
        }
        queue_.push_back(std::move(text));
        wake_.cancel();
    }

    void abandon() { drop(); }

    void close(websocket::close_code code) override {
        if (done_ || close_code_) return;
        close_code_ = code;
        wake_.cancel();
    }

    void refuse(std::string_view text) override {
        refuse_and_close(std::string(text), websocket::close_code::going_away);
    }

private:
    asio::awaitable<void> write_loop();
    asio::awaitable<void> on_message(std::string_view text);
    asio::awaitable<void> on_hello(ClientMessage::Hello hello);
    // A join by a code this server lacks: looked up in the directory, and carried on to the
    // server that holds it, or answered here as any unknown code.
    asio::awaitable<void> join_elsewhere(ClientMessage message, std::string code, std::string text);
    void send(const ServerMessage& message) { deliver(std::make_shared<const std::string>(message.encode())); }
    void refuse_and_close(std::string text, websocket::close_code code = websocket::close_code::policy_error) {
        send(ServerMessage{ServerMessage::Error{std::move(text)}});
        close(code);
    }
    void refuse_by(Limit limit, std::string text) {
        core_.refused_by(limit, address_);
        refuse_and_close(std::move(text));
    }
    void drop() {
        done_ = true;
        close_lowest(ws_.next_layer());
        wake_.cancel();
    }

    Server::Core& core_;
    websocket::stream<Stream> ws_;
    asio::steady_timer wake_;
    asio::steady_timer hello_timer_;
    std::string address_;
    ClientId id_;
    TokenBucket rate_;
    std::deque<Lobby::Text> queue_;
    std::optional<websocket::close_code> close_code_;
    std::size_t bad_messages_ = 0;
    std::string account_id_;        // once entered
    std::string hello_text_;        // the hello as it came, for another server
    std::shared_ptr<Relay> relay_;  // once carried on to another server
    bool entered_ = false;
    bool done_ = false;
};

template <class Stream>
asio::awaitable<void> WsPeer<Stream>::run(http::request<http::string_body> request) {
    const Limits& limits = core_.config.limits;
    ws_.set_option(websocket::stream_base::timeout{limits.request_timeout, limits.idle_timeout, true});
    ws_.read_message_max(limits.max_message_bytes);
    boost::system::error_code ec;
    co_await ws_.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // The closing handshake on shutdown or refusal ends at the close timeout by our own timer
    // (see write_loop); Beast's deadline for it stays a backstop behind ours.
    ws_.set_option(websocket::stream_base::timeout{2 * limits.close_timeout, limits.idle_timeout, true});

    auto self = this->shared_from_this();
    core_.websockets[id_] = this->weak_from_this();  // a draining server turns it away
    asio::co_spawn(
        core_.io, [self]() { return self->write_loop(); }, asio::detached);
    hello_timer_.expires_after(limits.hello_timeout);
    hello_timer_.async_wait([weak = this->weak_from_this()](boost::system::error_code timer_ec) {
        const auto peer = weak.lock();
        if (!timer_ec && peer && !peer->entered_ && !peer->done_ && !peer->close_code_)
            peer->refuse_by(Limit::HelloTime, "no hello in time");
    });

    beast::flat_buffer buffer;
    while (!done_) {
        buffer.clear();
        co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (ec == websocket::error::message_too_big) core_.refused_by(Limit::MessageSize, address_);
            break;
        }
        ++core_.messages_in;
        if (close_code_) continue;  // closing: what still comes is not answered
        if (!rate_.take(Clock::now())) {
            refuse_by(Limit::MessageRate, "too many messages; slow down");
            continue;
        }
        if (!ws_.got_text()) {
            if (++bad_messages_ > limits.max_bad_messages)
                refuse_by(Limit::BadMessages, "too many bad messages");
            else
                send(ServerMessage{ServerMessage::Error{"bad message: messages are JSON text frames"}});
            continue;
        }
        const auto data = buffer.cdata();
        const std::string_view text{static_cast<const char*>(data.data()), data.size()};
        if (relay_) {
            if (!relay_->send(std::string(text))) close(websocket::close_code::going_away);
            continue;
        }
        co_await on_message(text);
    }
    if (relay_) relay_->close();
    done_ = true;
    wake_.cancel();
    hello_timer_.cancel();
    core_.websockets.erase(id_);
    if (entered_) {
        core_.peers.erase(id_);
        core_.lobby.leave(id_);
        if (const auto it = core_.by_account.find(account_id_); it != core_.by_account.end() && it->second == id_)
            core_.by_account.erase(it);
    }
}

template <class Stream>
asio::awaitable<void> WsPeer<Stream>::on_message(std::string_view text) {
    const auto message = ClientMessage::decode(text);
    if (!message) {
        if (++bad_messages_ > core_.config.limits.max_bad_messages)
            refuse_by(Limit::BadMessages, "too many bad messages");
        else
            send(ServerMessage{ServerMessage::Error{cat("bad message: ", message.error())}});
        co_return;
    }
    if (const auto* hello = std::get_if<ClientMessage::Hello>(&message->detail)) {
        if (!entered_) hello_text_ = text;
        co_await on_hello(*hello);
        co_return;
    }
    if (!entered_) co_return refuse_and_close("say hello first");
    if (const auto* ping = std::get_if<ClientMessage::Ping>(&message->detail)) {
        if (!std::isfinite(ping->sent))
            co_return send(ServerMessage{ServerMessage::Error{"bad message: a ping needs a time"}});
        co_return send(ServerMessage{ServerMessage::Pong{ping->sent}});
    }
    const bool joins = std::holds_alternative<ClientMessage::JoinRoom>(message->detail);
    if (core_.draining && (joins || std::holds_alternative<ClientMessage::CreateRoom>(message->detail)))
        co_return send(ServerMessage{ServerMessage::Error{std::string(restarting)}});
    if (joins && !core_.may_join(address_)) {
        core_.refused_by(Limit::JoinRate, address_);
        co_return send(ServerMessage{ServerMessage::Error{"too many attempts to join a room; wait a few seconds"}});
    }
    if (joins && core_.directory && !core_.lobby.in_room(id_)) {
        const auto code = normalize_room_code(std::get<ClientMessage::JoinRoom>(message->detail).code);
        if (code && !core_.lobby.has_room(*code)) {
            ClientMessage join = *message;
            std::string join_text(text);
            co_return co_await join_elsewhere(std::move(join), *code, std::move(join_text));
        }
    }
    core_.lobby.handle(id_, *message);
}

template <class Stream>
asio::awaitable<void> WsPeer<Stream>::join_elsewhere(ClientMessage message, std::string code, std::string text) {
    // Named, not a temporary in the co_await: GCC 12 destroys such a closure twice.
    auto call = [directory = core_.directory.get(), code] { return directory->find(code); };
    auto found = co_await core_.on_database(std::move(call));
    if (done_ || close_code_ || core_.stopping) co_return;
    if (!found) {
        core_.refused_by(Limit::DatabaseQueue, address_);
        co_return send(ServerMessage{ServerMessage::Error{"the server is busy; try again in a moment"}});
    }
    if (!*found) {
        log_line(cat("volbrand-server: ", found->error()));
        co_return send(ServerMessage{ServerMessage::Error{"the server could not look the room up; try again later"}});
    }
    const std::optional<std::string>& where = **found;
    const auto to = where && *where != core_.advertised ? parse_ws_address(*where) : std::nullopt;
    // Nobody holds it (or this server did, and the room has closed since): answered here.
    if (!to) co_return core_.lobby.handle(id_, message);

    auto relay = std::make_shared<Relay>(core_.io, RelayLimits{.idle_timeout = core_.config.limits.idle_timeout});
    const bool opened = co_await relay->open(*to, hello_text_);
    if (done_ || close_code_ || core_.stopping || !opened) {
        relay->close();
        if (!opened && !done_ && !close_code_)
            send(ServerMessage{ServerMessage::Error{"the room's game server cannot be reached; try again"}});
        co_return;
    }
    // From here on the player is the other server's: it leaves this lobby, and every message
    // goes there and back as it is.
    core_.lobby.leave(id_);
    relay_ = relay;
    const auto weak = this->weak_from_this();
    relay->start(
        [weak](Lobby::Text received) {
            if (const auto peer = weak.lock()) peer->deliver(std::move(received));
        },
        [weak] {
            if (const auto peer = weak.lock()) peer->close(websocket::close_code::going_away);
        });
    relay->send(std::move(text));
}

// The session is checked on the database worker; the reader waits for the answer, so nothing
// else from this peer is read meanwhile, while the hello timer still runs.
template <class Stream>
asio::awaitable<void> WsPeer<Stream>::on_hello(ClientMessage::Hello hello) {
    if (entered_) co_return send(ServerMessage{ServerMessage::Error{"hello was already said"}});
    if (core_.draining) co_return refuse_and_close(std::string(restarting), websocket::close_code::going_away);
    // Told to the host as `why`, and to the player as `text`.
    const auto refuse_sign_in = [this](std::string_view why, std::string text) {
        core_.sign_in_refused(Server::Core::SignInRoute::Game, address_, why);
        refuse_and_close(std::move(text));
    };
    if (hello.version != wire_version)
        co_return refuse_sign_in(cat("the game speaks version ", hello.version, ", this server ", wire_version),
                                 cat("this server speaks version ", wire_version, " of the game; please update"));
    if (hello.session.empty())
        co_return refuse_sign_in("no session: the player has not signed in", "please sign in first");
    auto call = [&api = core_.api, session = std::move(hello.session)] { return api.account_of(session); };
    auto checked = co_await core_.on_database(std::move(call));
    if (done_ || close_code_) co_return;  // gone, or out of time, while the database answered
    if (!checked) {
        if (!core_.stopping) core_.refused_by(Limit::DatabaseQueue, address_);
        co_return refuse_and_close("the server is busy; try again in a moment");
    }
    if (core_.draining) co_return refuse_and_close(std::string(restarting), websocket::close_code::going_away);
    const auto& account = *checked;
    if (!account)
        co_return refuse_sign_in("the accounts database failed",
                                 "the server could not reach its accounts; try again later");
    if (!*account) co_return refuse_sign_in("an unknown or expired session", "please sign in again");
    if (!(*account)->username) co_return refuse_sign_in("the account has no username yet", "choose a username first");
    // One game connection per account: the newest takes over, the one before hears why.
    if (const auto it = core_.by_account.find((*account)->id); it != core_.by_account.end()) {
        if (const auto old = core_.peers.find(it->second); old != core_.peers.end()) {
            if (const auto peer = old->second.lock()) peer->refuse("you signed in somewhere else");
        }
    }
    entered_ = true;
    account_id_ = (*account)->id;
    hello_timer_.cancel();
    core_.unready.erase(id_);  // never closed to make room from here on
    core_.by_account[account_id_] = id_;
    core_.peers[id_] = this->weak_from_this();
    send(ServerMessage{ServerMessage::Welcome{*(*account)->username, server_features(), core_.config.lobby.tick_hz}});
    core_.lobby.enter(id_, *(*account)->username);
}

template <class Stream>
asio::awaitable<void> WsPeer<Stream>::write_loop() {
    auto self = this->shared_from_this();  // the writer keeps the peer alive too
    boost::system::error_code ec;
    ws_.text(true);
    while (!done_) {
        if (!queue_.empty()) {
            const Lobby::Text text = queue_.front();
            co_await ws_.async_write(asio::buffer(*text), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            queue_.pop_front();
            ++core_.messages_out;
            continue;
        }
        if (close_code_) {
            // The handshake's deadline is ours: at it the socket closes, and the reader waiting
            // behind the close ends as aborted. (Beast's own deadline, set later than ours,
            // would end that reader with a timeout, which Beast's debug builds assert against.)
            asio::steady_timer give_up(core_.io);
            give_up.expires_after(core_.config.limits.close_timeout);
            give_up.async_wait([weak = this->weak_from_this()](boost::system::error_code timer_ec) {
                if (const auto peer = weak.lock(); peer && !timer_ec) close_lowest(peer->ws_.next_layer());
            });
            co_await ws_.async_close(*close_code_, asio::redirect_error(asio::use_awaitable, ec));
            give_up.cancel();
            break;
        }
        wake_.expires_at(Clock::time_point::max());
        co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // However the writing ended, the reader must end too.
    if (!done_) drop();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Accepting and HTTP

asio::awaitable<void> Server::Core::accept_loop() {
    for (;;) {
        tcp::socket socket(io);
        boost::system::error_code ec;
        co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (stopping || draining) co_return;  // the socket, if any, closes as it goes
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            continue;  // a connection that went before it was taken, or out of descriptors
        }
        const auto remote = socket.remote_endpoint(ec);
        if (ec) continue;
        std::string address = address_group(remote.address());
        const auto here = per_address.find(address);
        const bool address_full =
            here != per_address.end() && here->second >= config.limits.max_connections_per_address;
        // At the cap, a connection that has not yet shown itself a player makes room.
        bool too_many = open - making_room.size() >= config.limits.max_connections;
        if (too_many && !address_full && make_room()) too_many = false;
        if (too_many || address_full) {
            ++refused;
            refused_by(too_many ? Limit::Connections : Limit::ConnectionsPerAddress, address);
            socket.close(ec);
            continue;
        }
        ++connections;
        asio::co_spawn(io, serve(std::move(socket), std::move(address)), asio::detached);
    }
}

asio::awaitable<void> Server::Core::serve(tcp::socket socket, std::string address) {
    const std::uint64_t conn = next_conn++;
    Admission admission(*this, address, conn);
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);  // snapshots leave at once
    if (const auto context = tls) {
        using Stream = beast::ssl_stream<beast::tcp_stream>;
        auto stream = std::make_shared<Stream>(beast::tcp_stream(std::move(socket)), *context);
        closers[conn] = closer_of(stream);
        unready.try_emplace(conn, Unready{Clock::now(), address});
        beast::get_lowest_layer(*stream).expires_after(crowded() ? config.limits.crowded_timeout
                                                                 : config.limits.request_timeout);
        co_await stream->async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        co_await serve_http(stream, address, conn);
    } else {
        using Stream = beast::tcp_stream;
        auto stream = std::make_shared<Stream>(std::move(socket));
        closers[conn] = closer_of(stream);
        co_await serve_http(stream, address, conn);
    }
}

template <class Stream>
asio::awaitable<void> Server::Core::serve_http(std::shared_ptr<Stream> stream, std::string address,
                                               std::uint64_t conn) {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    while (!stopping) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(config.limits.max_header_bytes));
        parser.body_limit(config.limits.max_body_bytes);
        beast::get_lowest_layer(*stream).expires_after(crowded() ? config.limits.crowded_timeout
                                                                 : config.limits.request_timeout);
        unready.try_emplace(conn, Unready{Clock::now(), address});
        co_await http::async_read(*stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        // Read: the request is served whatever comes; a WebSocket is unready again until hello.
        unready.erase(conn);
        if (ec) {
            if (ec == http::error::header_limit || ec == http::error::body_limit) {
                refused_by(Limit::RequestSize, address);
                co_await write_reply(*stream, 11, 413, json_type, R"({"error":"the request is too large"})", false);
                co_await linger_close(*stream);
            }
            co_return;
        }
        http::request<http::string_body> request = parser.release();
        const beast::string_view target = request.target();
        // While draining, every answer ends its connection.
        const bool keep_alive = request.keep_alive() && !draining;
        if (!config.admin && is_admin_path(text_of(target))) {
            AdminReply answer = admin_reply(text_of(request.method_string()), text_of(target), draining,
                                            [this] { return metrics_now(); });
            if (!co_await write_reply(*stream, request.version(), answer.status, answer.content_type,
                                      std::move(answer.body), keep_alive))
                break;
            continue;
        }
        const bool game = target.substr(0, target.find('?')) == "/api/ws";
        if (websocket::is_upgrade(request) && game && draining) {
            co_await write_reply(*stream, request.version(), 503, json_type, cat(R"({"error":")", restarting, "\"}"),
                                 false);
            break;
        }
        if (websocket::is_upgrade(request) && game) {
            beast::get_lowest_layer(*stream).expires_never();  // the WebSocket keeps its own time
            auto peer = std::make_shared<WsPeer<Stream>>(*this, std::move(*stream), address, conn);
            closers[conn] = {[weak = std::weak_ptr<WsPeer<Stream>>(peer)] {
                                 if (const auto p = weak.lock()) p->close(websocket::close_code::going_away);
                             },
                             [weak = std::weak_ptr<WsPeer<Stream>>(peer)] {
                                 if (const auto p = weak.lock()) p->abandon();
                             }};
            unready.try_emplace(conn, Unready{Clock::now(), address});
            co_await peer->run(std::move(request));
            co_return;
        }

        const std::string_view path = text_of(target.substr(0, target.find('?')));
        const bool signing_in = path == sign_in_path || path == name_sign_in_path;
        if (signing_in && request.method() == http::verb::post && !may_sign_in(address)) {
            refused_by(Limit::SignInRate, address);
            if (!co_await write_reply(*stream, request.version(), 429, json_type, std::string(too_many_sign_ins),
                                      keep_alive))
                break;
            continue;
        }
        // The request's parts go with the job: the worker must not read this coroutine's frame.
        auto call = [this, method = std::string(text_of(request.method_string())), path = std::string(text_of(target)),
                     authorization = std::string(text_of(request[http::field::authorization])),
                     body = std::move(request.body()), address] {
            return api.handle({method, path, authorization, body, address});
        };
        auto answer = co_await on_database(std::move(call));
        if (!answer) {
            if (!stopping) refused_by(Limit::DatabaseQueue, address);
            answer = ApiResponse{503, R"({"error":"the server is busy; try again in a moment"})"};
        } else if (signing_in && answer->status != 200) {
            sign_in_refused(SignInRoute::Api, address, refusal_reason(answer->body));
        }
        if (!co_await write_reply(*stream, request.version(), answer->status, json_type, std::move(answer->body),
                                  keep_alive, answer->retry_after))
            break;
    }
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
        beast::get_lowest_layer(*stream).expires_after(config.limits.close_timeout);
        co_await stream->async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
    }
    close_lowest(*stream);
}

// ---------------------------------------------------------------------------------------
// The match clock: ticks at fixed times from a start, catching up a little when late and
// starting afresh when far behind, so that a busy moment never makes a burst of ticks.

Clock::time_point Server::Core::tick_time(std::uint64_t n) const {
    const std::uint64_t hz = lobby.settings().tick_hz;
    return tick_origin + std::chrono::nanoseconds(static_cast<std::int64_t>(n * 1'000'000'000ull / hz));
}

void Server::Core::schedule_tick() {
    ticker.expires_at(tick_time(ticks_done + 1));
    ticker.async_wait([this](boost::system::error_code ec) {
        if (ec || stopping) return;
        const auto now = Clock::now();
        for (int caught_up = 0; caught_up < 4 && tick_time(ticks_done + 1) <= now; ++caught_up) {
            const auto began = Clock::now();
            lobby.tick();
            metrics.tick_seconds.observe(std::chrono::duration<double>(Clock::now() - began).count());
            ++ticks_done;
        }
        if (tick_time(ticks_done + 1) <= now) {  // far behind: carry on from now
            tick_origin = now;
            ticks_done = 0;
        }
        rooms = lobby.room_count();
        matches = lobby.match_count();
        playing = lobby.players_in_matches();
        if (draining) drain_sweep();
        keep_directory();
        sweep_unready();
        log_overdue_refusals();
        schedule_tick();
    });
}

bool Server::Core::make_room() {
    if (unready.empty()) return false;
    const auto oldest = unready.begin()->first;
    refused_by(Limit::Crowded, unready.begin()->second.address);
    unready.erase(unready.begin());
    making_room.insert(oldest);
    ++made_room;
    if (const auto it = closers.find(oldest); it != closers.end()) it->second.hard();
    return true;
}

void Server::Core::sweep_unready() {
    const auto now = Clock::now();
    if (unready.empty() || now - last_unready_sweep < std::chrono::milliseconds(100) || !crowded()) return;
    last_unready_sweep = now;
    std::vector<std::uint64_t> late;
    for (const auto& [conn, waiting] : unready)
        if (now - waiting.since >= config.limits.crowded_timeout) late.push_back(conn);
    for (const auto conn : late) {
        refused_by(Limit::Crowded, unready.at(conn).address);
        unready.erase(conn);
        making_room.insert(conn);
        ++made_room;
        if (const auto it = closers.find(conn); it != closers.end()) it->second.hard();
    }
}

void Server::Core::begin_stop() {
    if (stopping) return;
    stopping = true;
    boost::system::error_code ec;
    acceptor.close(ec);
    admin_acceptor.close(ec);
    ticker.cancel();
    close_all(false);
}

void Server::Core::close_all(bool hard) {
    // Closing a peer ends its reader, which takes it out of its room and match.
    const auto closing = closers;  // closing edits the map
    for (const auto& [conn, closer] : closing) (hard ? closer.hard : closer.graceful)();
}

// ---------------------------------------------------------------------------------------
// Server

Server::Server(std::shared_ptr<Core> core) : core_(std::move(core)) {}

namespace {

std::expected<std::shared_ptr<asio::ssl::context>, std::string> tls_context(const TlsFiles& files) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    boost::system::error_code ec;
    context->use_certificate_chain(asio::buffer(files.certificate_pem), ec);
    if (ec) return std::unexpected(cat("cannot use the TLS certificate: ", ec.message()));
    context->use_private_key(asio::buffer(files.key_pem), asio::ssl::context::pem, ec);
    if (ec) return std::unexpected(cat("cannot use the TLS key: ", ec.message()));
    // A certificate and a key that do not belong together would fail every handshake.
    if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
        ERR_clear_error();
        return std::unexpected("the TLS key does not belong to the certificate");
    }
    return context;
}

}  // namespace

std::expected<std::unique_ptr<Server>, std::string> Server::start(ServerConfig config, AccountStore accounts,
                                                                  IdTokenCheckFn check) {
    auto content = MatchContent::builtin();
    if (!content) return std::unexpected(content.error());
    auto core = std::make_shared<Core>(std::move(config), std::move(accounts), std::move(check), std::move(*content));

    if (core->config.tls) {
        auto context = tls_context(*core->config.tls);
        if (!context) return std::unexpected(context.error());
        core->tls = std::move(*context);
    }

    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(core->config.address, ec);
    if (ec) return std::unexpected(cat("cannot listen on ", core->config.address, ": not an IP address"));
    const tcp::endpoint endpoint(ip, core->config.port);
    core->acceptor.open(endpoint.protocol(), ec);
    if (!ec) core->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    // "::" takes IPv4 peers too (as IPv4-mapped addresses), whatever the system's default.
    if (!ec && ip.is_v6() && ip.is_unspecified()) core->acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) core->acceptor.bind(endpoint, ec);
    if (!ec) core->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return std::unexpected(
            cat("cannot listen on ", core->config.address, " port ", core->config.port, ": ", ec.message()));
    core->port = core->acceptor.local_endpoint(ec).port();

    if (const auto& admin = core->config.admin) {
        const auto admin_ip = asio::ip::make_address(admin->address, ec);
        if (ec) return std::unexpected(cat("cannot listen on ", admin->address, ": not an IP address"));
        const tcp::endpoint admin_endpoint(admin_ip, admin->port);
        core->admin_acceptor.open(admin_endpoint.protocol(), ec);
        if (!ec) core->admin_acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) core->admin_acceptor.bind(admin_endpoint, ec);
        if (!ec) core->admin_acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            return std::unexpected(cat("cannot listen on ", admin->address, " port ", admin->port,
                                       " for the operators' endpoints: ", ec.message()));
        core->admin_port = core->admin_acceptor.local_endpoint(ec).port();
        asio::co_spawn(core->io, core->admin_accept_loop(), asio::detached);
    }

    if (const auto& settings = core->config.directory) {
        auto self = advertised_address(settings->advertise, core->port);
        if (!self) return std::unexpected(cat("--advertise: `", settings->advertise, "` is not ws://HOST[:PORT]"));
        auto directory = RoomDirectory::open(settings->database, *self, settings->lease);
        if (!directory) return std::unexpected(directory.error());
        core->directory = std::move(*directory);
        core->advertised = std::move(*self);
    }

    asio::co_spawn(core->io, core->accept_loop(), asio::detached);
    core->tick_origin = Clock::now();
    core->schedule_tick();
    Core* raw = core.get();
    core->thread = std::thread([raw] { raw->io.run(); });
    return std::unique_ptr<Server>(new Server(std::move(core)));
}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return core_->port; }

namespace {

std::string http_url(bool tls, const std::string& address, std::uint16_t port) {
    const bool v6 = address.find(':') != std::string::npos;
    return cat(tls ? "https://" : "http://", v6 ? "[" : "", address, v6 ? "]" : "", ":", port);
}

}  // namespace

std::string Server::url() const { return http_url(core_->config.tls.has_value(), core_->config.address, port()); }

std::expected<void, std::string> Server::reload_tls(const TlsFiles& files) {
    if (!core_->config.tls) return std::unexpected("this server was started without TLS");
    auto context = tls_context(files);
    if (!context) return std::unexpected(context.error());
    asio::post(core_->io, [core = core_, context = std::move(*context)]() mutable { core->tls = std::move(context); });
    return {};
}

std::optional<std::uint16_t> Server::admin_port() const {
    if (!core_->config.admin) return std::nullopt;
    return core_->admin_port;
}

std::string Server::admin_url() const {
    if (!core_->config.admin) return url();
    return http_url(false, core_->config.admin->address, core_->admin_port);
}

ServerStats Server::stats() const {
    const Core& c = *core_;
    return {c.connections, c.refused, c.messages_in, c.messages_out, c.dropped_slow,
            c.made_room,   c.open,    c.rooms,       c.matches,      c.playing};
}

void Server::drain() {
    if (!core_->thread.joinable()) return;
    asio::post(core_->io, [core = core_.get()] { core->begin_drain(); });
}

bool Server::drained() const { return core_->drained; }

void Server::stop() {
    if (!core_->thread.joinable() || core_->thread.get_id() == std::this_thread::get_id()) return;
    Core& core = *core_;
    const auto wait_for_quiet = [&](std::chrono::milliseconds patience) {
        const auto until = Clock::now() + patience;
        while (core.open > 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return core.open == 0;
    };
    // Close frames first, then whatever is left at once; with every connection gone and the
    // clock and the listener stopped, the io_context runs out of work and its thread ends.
    asio::post(core.io, [&core] { core.begin_stop(); });
    // The database worker hands back what it holds (waiting for the call it is in), so that
    // no coroutine is left waiting for it.
    core.worker.stop();
    if (!wait_for_quiet(core.config.limits.close_timeout)) {
        asio::post(core.io, [&core] { core.close_all(true); });
        wait_for_quiet(std::chrono::milliseconds(500));
    }
    const auto until = Clock::now() + std::chrono::seconds(1);
    while (!core.io.stopped() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    core.io.stop();
    core.thread.join();
    // Every room is gone: so are this server's rows in the directory (with the worker
    // stopped, nothing else uses it now).
    if (core.directory) {
        if (const auto forgotten = core.directory->release_all(); !forgotten)
            log_line(cat("volbrand-server: ", forgotten.error()));
    }
}

}  // namespace vb::server
