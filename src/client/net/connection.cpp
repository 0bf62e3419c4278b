// The connection's thread: an io_context that connects (a coroutine: resolve, TCP, TLS,
// upgrade, redirects), then keeps one read always pending and writes whatever the App
// queues. The App's `send` pushes onto the queue and posts a wake-up into the io_context, so
// a queued message leaves at once and the thread sleeps in the kernel when there is nothing
// to do.
#include "client/net/connection.hpp"

// Asio's coroutine support uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <condition_variable>
#include <expected>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "client/net/url.hpp"
#include "client/net/queue.hpp"
#include "core/text.hpp"
#include "platform/trust.hpp"

namespace vb::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using net::parse_ws_url;
using net::WsUrl;

namespace {

constexpr int max_redirects = 3;

// The TCP stream under the WebSocket: Beast's, with a rate policy of our own (no limit, as
// Beast's default) so that the teardown below applies to this stream and no other.
class ClientRate {
    friend beast::rate_policy_access;
    static constexpr std::size_t all = std::numeric_limits<std::size_t>::max();
    std::size_t available_read_bytes() const noexcept { return all; }
    std::size_t available_write_bytes() const noexcept { return all; }
    void transfer_read_bytes(std::size_t) const noexcept {}
    void transfer_write_bytes(std::size_t) const noexcept {}
    void on_timer() const noexcept {}
};
using ClientTcp = beast::basic_stream<tcp, asio::any_io_executor, ClientRate>;

// How a WebSocket ends the connection under it once its closing handshake is over, or once it
// failed the connection itself (a frame announcing more than the message limit, a protocol
// error), found by argument-dependent lookup. Beast's own teardown waits for the server to
// close the TCP connection first; a hostile server never does, and the read that failed
// then ends only when a timer closes the socket, with that error ("Bad file descriptor")
// in place of the real one. Here the client closes at once, and the read reports why the
// connection failed. Over TLS the close_notify goes out first, without waiting for the
// server's.
template <class Handler>
void async_teardown(beast::role_type, ClientTcp& stream, Handler&& handler) {
    beast::error_code ignored;
    stream.socket().close(ignored);
    asio::post(stream.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), beast::error_code{}));
}

template <class Handler>
void async_teardown(beast::role_type, beast::ssl_stream<ClientTcp>& stream, Handler&& handler) {
    // Our close_notify is sent as if the server's had come, so the shutdown does not wait for it.
    SSL_set_shutdown(stream.native_handle(), SSL_get_shutdown(stream.native_handle()) | SSL_RECEIVED_SHUTDOWN);
    stream.async_shutdown([&stream, handler = std::forward<Handler>(handler)](beast::error_code) mutable {
        beast::error_code ignored;
        beast::get_lowest_layer(stream).socket().close(ignored);
        std::move(handler)(beast::error_code{});
    });
}

using PlainSocket = websocket::stream<ClientTcp>;
using SecureSocket = websocket::stream<beast::ssl_stream<ClientTcp>>;

bool is_ip_address(const std::string& host) {
    beast::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

using Addresses = std::expected<std::vector<tcp::endpoint>, std::string>;

// `host`'s addresses from the system's resolver, with `port`. Blocking: runs on a lookup
// thread, with an io_context of its own (the connection's may be gone by the time it returns).
Addresses system_look_up(const std::string& host, const std::string& port) {
    asio::io_context io;
    tcp::resolver resolver(io);
    beast::error_code ec;
    const auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
    if (ec) return std::unexpected(ec.message());
    std::vector<tcp::endpoint> endpoints;
    for (const auto& result : results) endpoints.push_back(result.endpoint());
    return endpoints;
}

// What a lookup function of the options gave, as endpoints with `port`.
Addresses endpoints_of(const std::expected<std::vector<std::string>, std::string>& found, const std::string& port) {
    if (!found) return std::unexpected(found.error());
    std::vector<tcp::endpoint> endpoints;
    for (const std::string& text : *found) {
        beast::error_code ec;
        const auto address = asio::ip::make_address(text, ec);
        if (ec) return std::unexpected(cat("the name lookup gave `", text, "`, which is not an address"));
        endpoints.emplace_back(address, static_cast<std::uint16_t>(std::stoul(port)));
    }
    return endpoints;
}

// A name lookup on a thread of its own, and the connection's thread waiting for it. The
// system's resolver cannot be interrupted and may take tens of seconds when a DNS server does
// not answer; on its own thread, the connect deadline and hanging up bound it like the rest
// of the way in. A lookup still going when its connection has ended finishes by itself and
// then touches only this, which it shares.
struct Lookup {
    std::mutex mutex;
    asio::io_context* waiter = nullptr;  // woken when the answer is in; null once nobody waits
    bool done = false;
    Addresses answer;
    // The timer the connection's thread waits on; touched only on that thread.
    asio::steady_timer* wake = nullptr;

    // Runs on the lookup thread.
    void finish(Addresses found, const std::shared_ptr<Lookup>& self) {
        std::lock_guard lock(mutex);
        answer = std::move(found);
        done = true;
        if (waiter) {
            asio::post(*waiter, [self] {
                if (self->wake) self->wake->cancel();
            });
        }
    }

    // The connection's thread no longer waits: nothing is posted to its io_context any more.
    void forsake() {
        std::lock_guard lock(mutex);
        waiter = nullptr;
    }
};

class Session;
class Runner;

}  // namespace

struct Connection::Link {
    asio::io_context io{1};
    Queue<ClientMessage> outgoing;              // App to thread
    Queue<NetEvent> events;                     // thread to App
    Runner* runner = nullptr;                   // the thread's work while it runs; touched only there
    Session* session = nullptr;                 // the open WebSocket; touched only on the thread
    std::chrono::milliseconds close_timeout{};  // set before the thread starts

    // Set by the thread as the last thing it does.
    std::mutex done_mutex;
    std::condition_variable done_changed;
    bool done = false;

    void finish() {
        {
            std::lock_guard lock(done_mutex);
            done = true;
        }
        done_changed.notify_all();
    }
};

namespace {

// One open WebSocket: sends `hello` and then the queue, reads one message at a time, and
// ends once. Lives on the connection's thread.
class Session {
public:
    virtual ~Session() = default;
    virtual void start(const ClientMessage& hello) = 0;
    // Sends what is queued (one message at a time), or hangs up once the App is gone.
    virtual void drain() = 0;
    // Ends at once: the App hung up and the close timeout is over.
    virtual void abandon() = 0;
};

// Why the thread ended: nothing for a normal end ("disconnected").
using Outcome = std::optional<std::string>;

template <typename Socket>
class OpenSession final : public Session {
public:
    OpenSession(Connection::Link& link, Socket& socket, Outcome& outcome, const ConnectionOptions& options)
            : link_(link),
              ws_(socket),
              outcome_(outcome),
              max_bytes_(options.max_message_bytes),
              max_pending_(options.max_pending_events),
              write_timeout_(options.write_timeout),
              max_pings_(options.max_pings_per_second),
              write_timer_(link.io) {
        out_.reserve(128);
    }

    void start(const ClientMessage& hello) override {
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::ping) on_ping();
        });
        read();
        write(hello);
    }

    void abandon() override { end(std::nullopt); }

    void drain() override {
        if (ended_ || writing_ || closing_) return;
        if (auto message = link_.outgoing.try_pop()) {
            write(*message);
        } else if (link_.outgoing.drained() || link_.events.closed()) {
            hang_up();
        }
    }

private:
    void write(const ClientMessage& message) {
        out_.clear();
        message.encode(out_);
        writing_ = true;
        // A server that stops reading cannot hold a write forever.
        write_timer_.expires_after(write_timeout_);
        write_timer_.async_wait([this](beast::error_code ec) {
            if (ec || ended_ || !writing_) return;
            end(cat("connection lost: a message could not be sent within ", write_timeout_.count(), " ms"));
        });
        ws_.text(true);
        ws_.async_write(asio::buffer(out_), [this](beast::error_code ec, std::size_t) {
            writing_ = false;
            if (ended_) return;
            write_timer_.cancel();
            if (ec) return end(cat("connection lost: ", ec.message()));
            if (closing_) return send_close();
            drain();
        });
    }

    void read() {
        ws_.async_read(in_, [this](beast::error_code ec, std::size_t) { on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        if (ended_) return;
        if (closing_) {
            // Our Close frame is out; the closing handshake finishes the session.
            return;
        }
        if (ec == websocket::error::closed) return end(std::nullopt);
        if (ec == websocket::error::message_too_big) {
            return end(cat("bad message from server: larger than ", max_bytes_, " bytes"));
        }
        if (ec == websocket::error::bad_frame_payload) {
            // A text frame that is not UTF-8 (or a Close frame with a malformed body).
            return end(cat("bad message from server: ", ec.message()));
        }
        if (ec) return end(cat("connection lost: ", ec.message()));

        if (ws_.got_text()) {
            const auto bytes = in_.cdata();
            auto message =
                ServerMessage::decode(std::string_view(static_cast<const char*>(bytes.data()), bytes.size()));
            in_.consume(in_.size());
            if (!message) return end(cat("bad message from server: ", message.error()));
            // What waits for the game is bounded. The game takes everything waiting once a
            // frame, so a full queue means the game stopped taking its messages: it fell
            // behind, whatever the server's pace.
            if (link_.events.size() >= max_pending_) {
                return end(cat("the game fell behind the server's messages (", max_pending_, " waiting)"));
            }
            if (!link_.events.push(NetEvent{NetEvent::Message{std::move(*message)}})) {
                return drain();  // the App is gone: what it queued, then the Close
            }
        } else {
            in_.consume(in_.size());  // binary messages mean nothing to us
        }
        read();
    }

    // Counts pings in one-second windows. Ending here, inside the read, is safe: the pong the
    // read then tries to write fails on the closed socket, and its handler never runs.
    void on_ping() {
        const auto now = std::chrono::steady_clock::now();
        if (now - ping_window_ >= std::chrono::seconds(1)) {
            ping_window_ = now;
            pings_ = 0;
        }
        if (++pings_ > max_pings_) {
            end(cat("bad message from server: more than ", max_pings_, " pings in a second"));
        }
    }

    // The App is gone: a Close frame without a status code once no write is in flight, then
    // the end, whether or not the server answers in time.
    void hang_up() {
        if (closing_) return;
        closing_ = true;
        if (!writing_) send_close();
    }

    void send_close() {
        ws_.async_close(websocket::close_reason{}, [this](beast::error_code) { end(std::nullopt); });
    }

    // Ends the session with `outcome`; the first ending counts. Nothing else is to happen on
    // this connection, so the io_context stops rather than waiting for every cancelled
    // operation and timer to wind down; their handlers are destroyed, never run.
    void end(Outcome outcome) {
        if (ended_) return;
        ended_ = true;
        outcome_ = std::move(outcome);
        beast::get_lowest_layer(ws_).close();
        link_.io.stop();
    }

    Connection::Link& link_;
    Socket& ws_;
    Outcome& outcome_;
    std::size_t max_bytes_;
    std::size_t max_pending_;
    std::chrono::milliseconds write_timeout_;
    int max_pings_;
    std::chrono::steady_clock::time_point ping_window_{};
    int pings_ = 0;
    asio::steady_timer write_timer_;
    beast::flat_buffer in_;
    std::string out_;  // the message being written
    bool writing_ = false;
    bool closing_ = false;
    bool ended_ = false;
};

// The thread's work from the URL to the end of the connection.
class Runner {
public:
    Runner(Connection::Link& link, std::string url, ClientMessage hello, ConnectionOptions options)
            : link_(link), url_(std::move(url)), hello_(std::move(hello)), options_(std::move(options)) {}

    ~Runner() {
        if (lookup_) lookup_->forsake();
        link_.session = nullptr;
        link_.runner = nullptr;
    }

    // Runs the connection to its end; the socket is closed when this returns.
    Outcome run() {
        link_.runner = this;
        asio::co_spawn(link_.io, open(), asio::detached);
        link_.io.run();
        link_.runner = nullptr;
        link_.session = nullptr;
        session_.reset();
        plain_.reset();
        secure_.reset();
        return outcome_;
    }

    // The App has hung up: whatever is still going on (connecting, sending what was
    // queued, the closing handshake) gets the close timeout, then the connection ends.
    void hung_up() {
        if (!hung_up_) {
            hung_up_ = true;
            give_up_.expires_after(options_.close_timeout);
            give_up_.async_wait([this](beast::error_code ec) {
                if (ec) return;
                if (session_) {
                    session_->abandon();
                } else {
                    link_.io.stop();
                }
            });
        }
        if (session_) session_->drain();
    }

private:
    enum class Step { Opened, Failed, Redirected };

    asio::awaitable<void> open() {
        co_await connect();
        // Without a session nothing more will happen; a handshake timer may still be armed.
        if (!session_) link_.io.stop();
    }

    asio::awaitable<void> connect() {
        // One deadline for the whole way in, redirects included.
        const auto deadline = std::chrono::steady_clock::now() + options_.open_timeout;
        auto parsed = parse_ws_url(url_);
        if (!parsed) {
            outcome_ = cat("cannot connect: ", parsed.error());
            co_return;
        }
        WsUrl target = std::move(*parsed);
        for (int redirects = 0;; ++redirects) {
            if (std::chrono::steady_clock::now() >= deadline) {
                outcome_ = cat("cannot connect: ", beast::error_code(beast::error::timeout).message());
                co_return;
            }
            std::string location;
            const Step step = target.secure ? co_await attempt(target, deadline, secure_, location)
                                            : co_await attempt(target, deadline, plain_, location);
            if (step != Step::Redirected) co_return;
            if (redirects == max_redirects) {
                outcome_ = "cannot connect: too many redirects";
                co_return;
            }
            // The hello carries the session token: it goes to the host the player chose,
            // and never in the clear once the way in was encrypted.
            auto next = net::follow_redirect(target, location);
            if (!next) {
                outcome_ = std::move(next.error());
                co_return;
            }
            target = std::move(*next);
        }
    }

    asio::ssl::context& tls_context();

    // One try at `target`: opened (the session runs), failed (the outcome says why), or
    // redirected to `location`.
    template <typename Socket>
    asio::awaitable<Step> attempt(const WsUrl& target, std::chrono::steady_clock::time_point deadline,
                                  std::optional<Socket>& slot, std::string& location) {
        constexpr bool secure = std::is_same_v<Socket, SecureSocket>;
        slot.reset();
        if constexpr (secure) {
            slot.emplace(link_.io, tls_context());
        } else {
            slot.emplace(link_.io);
        }
        Socket& ws = *slot;
        auto& tcp_stream = beast::get_lowest_layer(ws);
        beast::error_code ec;
        const auto failed = [&](std::string_view what) {
            outcome_ = cat("cannot connect: ", what);
            return Step::Failed;
        };

        const Addresses endpoints = co_await look_up(target, deadline);
        if (!endpoints) co_return failed(endpoints.error());

        tcp_stream.expires_at(deadline);
        co_await tcp_stream.async_connect(*endpoints, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return failed(ec.message());
        tcp_stream.socket().set_option(tcp::no_delay(true), ec);  // small frames leave at once

        if constexpr (secure) {
            auto& tls = ws.next_layer();
            if (!is_ip_address(target.host) && !SSL_set_tlsext_host_name(tls.native_handle(), target.host.c_str())) {
                co_return failed("cannot set the TLS server name");
            }
            tls.set_verify_mode(asio::ssl::verify_peer);
            tls.set_verify_callback(asio::ssl::host_name_verification(target.host));
            co_await tls.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return failed(ec.message());
        }

        tcp_stream.expires_never();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ws.set_option(websocket::stream_base::timeout{std::max(left, std::chrono::milliseconds(1)),
                                                      websocket::stream_base::none(), false});
        ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& request) { request.set(http::field::user_agent, "volbrand2d"); }));
        ws.read_message_max(options_.max_message_bytes);
        websocket::response_type response;
        co_await ws.async_handshake(response, target.host_header, target.target,
                                    asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            const unsigned status = response.result_int();
            const auto where = response.find(http::field::location);
            if (status >= 300 && status < 400 && where != response.end() && !where->value().empty()) {
                location = std::string(where->value());
                co_return Step::Redirected;
            }
            if (ec == websocket::error::upgrade_declined) {
                co_return failed(cat(ec.message(), " (HTTP ", status, ")"));
            }
            co_return failed(ec.message());
        }

        // From now on the handshake timeout bounds only the closing handshake; silence from
        // the server is met with a ping, and then ends the connection.
        ws.set_option(websocket::stream_base::timeout{options_.close_timeout, options_.idle_timeout, true});
        session_ = std::make_unique<OpenSession<Socket>>(link_, ws, outcome_, options_);
        link_.session = session_.get();
        session_->start(hello_);
        co_return Step::Opened;
    }

    // The addresses of `target`'s host, by `deadline`. An address needs no lookup.
    asio::awaitable<Addresses> look_up(const WsUrl& target, std::chrono::steady_clock::time_point deadline) {
        if (is_ip_address(target.host) && !options_.look_up) {
            co_return endpoints_of(std::vector<std::string>{target.host}, target.port);
        }
        auto lookup = std::make_shared<Lookup>();
        asio::steady_timer wake(link_.io, deadline);
        lookup->waiter = &link_.io;
        lookup->wake = &wake;
        lookup_ = lookup;
        try {
            std::thread([lookup, host = target.host, port = target.port, custom = options_.look_up] {
                lookup->finish(custom ? endpoints_of(custom(host), port) : system_look_up(host, port), lookup);
            }).detach();
        } catch (const std::system_error& e) {
            lookup->forsake();
            lookup_.reset();
            co_return std::unexpected(cat("cannot start a name lookup: ", e.what()));
        }
        beast::error_code ec;
        co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        lookup->wake = nullptr;
        lookup->forsake();
        lookup_.reset();
        std::lock_guard lock(lookup->mutex);
        if (!lookup->done) co_return std::unexpected(cat("looking up ", target.host, " took too long"));
        co_return std::move(lookup->answer);
    }

    Connection::Link& link_;
    std::string url_;
    ClientMessage hello_;
    ConnectionOptions options_;
    std::optional<PlainSocket> plain_;
    std::optional<SecureSocket> secure_;
    std::unique_ptr<Session> session_;
    Outcome outcome_;
    asio::steady_timer give_up_{link_.io};
    bool hung_up_ = false;
    std::shared_ptr<Lookup> lookup_;  // the name lookup being waited for
};

// Adds the operating system's root certificates that OpenSSL's default paths do not reach
// (Windows' ROOT store) to `context`.
void trust_system_roots(asio::ssl::context& context) {
    X509_STORE* store = SSL_CTX_get_cert_store(context.native_handle());
    for (const platform::Certificate& der : platform::system_root_certificates()) {
        const unsigned char* bytes = der.data();
        X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
        if (certificate == nullptr) continue;
        // A root already there (the same one in two stores) is not an error.
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
    }
    ERR_clear_error();
}

}  // namespace

std::shared_ptr<asio::ssl::context> system_trust() {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    context->set_default_verify_paths();
    trust_system_roots(*context);
    context->set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    return context;
}

namespace {

// The threads of connections whose owners have hung up. Each ends by itself within its
// close timeout; when the program exits, this waits for them (each until its close timeout
// is up), so that no connection thread is still inside OpenSSL while the process and
// OpenSSL's own exit clean-up tear down. It also keeps the TLS context of the system's roots,
// shared by every connection of the run, alive until those threads are gone.
class ClosingThreads {
public:
    static ClosingThreads& instance() {
        static ClosingThreads threads;
        return threads;
    }

    asio::ssl::context& system_tls() { return *system_tls_; }

    void adopt(std::thread thread, std::shared_ptr<Connection::Link> link) {
        const auto deadline = std::chrono::steady_clock::now() + link->close_timeout + slack;
        std::lock_guard lock(mutex_);
        std::erase_if(closing_, [](Closing& c) {
            if (!finished(*c.link)) return false;
            c.thread.join();
            return true;
        });
        closing_.push_back({std::move(thread), std::move(link), deadline});
    }

    ~ClosingThreads() {
        std::lock_guard lock(mutex_);
        for (Closing& c : closing_) {
            bool done = false;
            {
                std::unique_lock wait(c.link->done_mutex);
                done = c.link->done_changed.wait_until(wait, c.deadline, [&] { return c.link->done; });
            }
            if (done) {
                c.thread.join();
            } else {
                c.thread.detach();  // stuck past every deadline of ours: let the exit go on
            }
        }
    }

    ClosingThreads(const ClosingThreads&) = delete;
    ClosingThreads& operator=(const ClosingThreads&) = delete;

private:
    // Beyond the close timeout, for the thread to report and return.
    static constexpr std::chrono::milliseconds slack{250};

    struct Closing {
        std::thread thread;
        std::shared_ptr<Connection::Link> link;
        std::chrono::steady_clock::time_point deadline;
    };

    ClosingThreads() {
        // OpenSSL registers its exit clean-up when it first starts; starting it here, before
        // this object is complete, makes that clean-up run after this destructor.
        OPENSSL_init_ssl(0, nullptr);
        system_tls_ = system_trust();
    }

    static bool finished(Connection::Link& link) {
        std::lock_guard lock(link.done_mutex);
        return link.done;
    }

    std::mutex mutex_;
    std::vector<Closing> closing_;
    std::shared_ptr<asio::ssl::context> system_tls_;
};

asio::ssl::context& Runner::tls_context() {
    if (options_.tls) return *options_.tls;
    return ClosingThreads::instance().system_tls();
}

void thread_main(std::shared_ptr<Connection::Link> link, std::string url, ClientMessage hello,
                 ConnectionOptions options) {
    Outcome outcome;
    {
        Runner runner(*link, std::move(url), std::move(hello), std::move(options));
        outcome = runner.run();
    }
    // The socket is closed by now. Nothing will take messages any more.
    link->outgoing.close();
    link->events.push(NetEvent{NetEvent::Closed{outcome.value_or("disconnected")}});
    link->finish();
}

}  // namespace

Connection Connection::open(std::string_view server_address, std::optional<std::string_view> session,
                            ConnectionOptions options) {
    ClosingThreads::instance();  // before any connection thread can start OpenSSL
    auto link = std::make_shared<Link>();
    link->close_timeout = options.close_timeout;
    ClientMessage hello{ClientMessage::Hello{wire_version, std::string(session.value_or(""))}};
    std::thread thread(thread_main, link, url(server_address), std::move(hello), std::move(options));
    return Connection(std::move(link), std::move(thread));
}

std::string Connection::url(std::string_view server_address) { return net::server_ws_url(server_address); }

void Connection::send(ClientMessage message) {
    if (!link_) return;
    if (link_->outgoing.push(std::move(message))) {
        // The handler runs on the connection's thread, inside its io_context, which the
        // thread keeps alive while it runs; afterwards it is never run.
        asio::post(link_->io, [link = link_.get()] {
            if (link->session) link->session->drain();
        });
    }
}

std::optional<NetEvent> Connection::poll() {
    if (!link_) return std::nullopt;
    return link_->events.try_pop();
}

Connection::Connection(std::shared_ptr<Link> link, std::thread thread)
        : link_(std::move(link)), thread_(std::move(thread)) {}

Connection::Connection(Connection&&) noexcept = default;

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        hang_up();
        link_ = std::move(other.link_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

Connection::~Connection() { hang_up(); }

void Connection::hang_up() {
    if (!link_) return;
    link_->outgoing.close();
    link_->events.close();
    asio::post(link_->io, [link = link_.get()] {
        if (link->runner) link->runner->hung_up();
    });
    if (thread_.joinable()) ClosingThreads::instance().adopt(std::move(thread_), link_);
    link_.reset();
}

}  // namespace vb::net
