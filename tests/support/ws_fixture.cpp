// The loopback game server for tests: one io_context thread, a coroutine per connection
// (TLS handshake, the HTTP upgrade or a redirect, then the WebSocket), answers built with the
// wire library's server side, and the test certificate authority built with OpenSSL.
#include "support/ws_fixture.hpp"

// Asio's coroutine support uses std::exchange without including <utility> itself.
#include <functional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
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

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/text.hpp"
#include "core/wire.hpp"

namespace vb::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// ---- Certificates -------------------------------------------------------------------------------

namespace {

// Frees one OpenSSL object at the end of its scope, also when a later step throws. A null value
// throws from the constructor, so the destructor never sees one, and copying is deleted because
// two owners would free the same object twice.
template <typename T, void (*Free)(T*)>
struct Owned {
    T* p = nullptr;
    explicit Owned(T* value) : p(value) {
        if (p == nullptr) throw std::runtime_error("OpenSSL could not make a test certificate");
    }
    ~Owned() { Free(p); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Cert = Owned<X509, X509_free>;
using Bio = Owned<BIO, BIO_free_all>;

// Accepts any positive result, because some calls return 1 on success and X509_sign returns the
// signature's size. Pointer results are passed as a comparison with null, which becomes 1 or 0.
void check(int ok) {
    if (ok <= 0) throw std::runtime_error("OpenSSL could not make a test certificate");
}

void add_extension(X509* cert, X509V3_CTX* context, int nid, const std::string& value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str());
    check(extension != nullptr);
    // The certificate takes a copy, appended at the end (-1), so the extension made here still has
    // to be freed.
    check(X509_add_ext(cert, extension, -1));
    X509_EXTENSION_free(extension);
}

// A certificate for `key` named `common_name`, signed by `issuer` (itself when null).
void fill_certificate(X509* cert, EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
                      EVP_PKEY* issuer_key, const std::vector<std::pair<int, std::string>>& extensions) {
    // The field counts from zero: 2 stands for X.509 version 3, the one that allows extensions.
    check(X509_set_version(cert, 2));
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert), serial));
    // Valid from an hour ago, so that a slightly different clock does not reject the certificate,
    // until 604800 s (a week) from now.
    check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr);
    check(X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600) != nullptr);
    check(X509_set_pubkey(cert, key));
    // This points into the certificate itself: the entry added to it changes the subject directly,
    // and it must not be freed.
    X509_NAME* name = X509_get_subject_name(cert);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                                     -1, 0));
    // A self-signed certificate copies its own subject here, so the common name must have been
    // added before.
    check(X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name));
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Extension values are worked out from these two certificates: "hash" from the subject's
    // public key, "keyid" from the issuer's subject key identifier. So the key is set earlier, and
    // an issuer must be complete before it signs another certificate.
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) add_extension(cert, &context, nid, value);
    // Signing comes last because the signature covers every field and extension set above.
    check(X509_sign(cert, issuer_key, EVP_sha256()));
}

std::string pem_of(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.p, cert));
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.p, &data);
    // The data belongs to the memory BIO, so it is copied out before the BIO is freed on return.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    // The null cipher writes the key unencrypted, so loading it needs no password.
    check(PEM_write_bio_PrivateKey(bio.p, key, nullptr, nullptr, 0, nullptr, nullptr));
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.p, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

// Makes a self-signed authority first, then a server certificate signed with its key. The
// authority's private key is not returned, so no further certificate can be signed by it
// afterwards.
TestPki TestPki::make(const std::vector<std::string>& names) {
    Key ca_key(EVP_EC_gen("P-256"));
    Cert ca(X509_new());
    fill_certificate(ca.p, ca_key.p, "Volbrand test authority", 1, nullptr, ca_key.p,
                     {{NID_basic_constraints, "critical,CA:TRUE"},
                      {NID_key_usage, "critical,keyCertSign,cRLSign"},
                      {NID_subject_key_identifier, "hash"}});

    std::string alt_names;
    for (const auto& name : names) alt_names += (alt_names.empty() ? "" : ",") + name;
    Key key(EVP_EC_gen("P-256"));
    Cert cert(X509_new());
    fill_certificate(cert.p, key.p, "Volbrand test server", 2, ca.p, ca_key.p,
                     {{NID_basic_constraints, "critical,CA:FALSE"},
                      {NID_key_usage, "critical,digitalSignature"},
                      {NID_ext_key_usage, "serverAuth"},
                      {NID_authority_key_identifier, "keyid"},
                      {NID_subject_alt_name, alt_names}});
    return {pem_of(ca.p), pem_of(cert.p), pem_of(key.p)};
}

// A client context that loads no system authorities: with peer verification on, a server passes
// only if its chain leads to the given certificate.
std::shared_ptr<asio::ssl::context> tls_trusting(const std::string& ca_pem) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    context->add_certificate_authority(asio::buffer(ca_pem));
    context->set_verify_mode(asio::ssl::verify_peer);
    return context;
}

// Port 0 makes the system choose a free port. The acceptor closes on return, so the fixture leaves
// nothing listening there.
std::uint16_t unused_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// ---- The server ----------------------------------------------------------------------------------

namespace {

// The answers of the game service to one client message.
std::vector<ServerMessage> answers_to(const ClientMessage& message) {
    // The same host stands in both room answers, so a created room and a joined one show the same
    // first player.
    const RoomPlayer host{"player", Team::Red, true};
    return std::visit(
        [&](const auto& m) -> std::vector<ServerMessage> {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, ClientMessage::Hello>) {
                if (m.version != wire_version) return {{ServerMessage::Error{"unsupported version"}}};
                // The name tells a test whether its session text arrived: none gives "guest", any
                // text at all gives "player".
                return {{ServerMessage::Welcome{m.session.empty() ? "guest" : "player"}}};
            } else if constexpr (std::is_same_v<M, ClientMessage::CreateRoom>) {
                return {{RoomState{"ABC123", m.team_size, {host}, true, false}}};
            } else if constexpr (std::is_same_v<M, ClientMessage::JoinRoom>) {
                // Exactly one room exists, under the code that CreateRoom hands out; it can be
                // joined without having been created.
                if (m.code != "ABC123") return {{ServerMessage::Error{cat("no room with code ", m.code)}}};
                return {{RoomState{"ABC123", 2, {host, {"guest", Team::Blue, false}}, false, false}}};
            } else if constexpr (std::is_same_v<M, ClientMessage::LeaveRoom>) {
                return {{ServerMessage::LeftRoom{}}};
            } else if constexpr (std::is_same_v<M, ClientMessage::StartMatch>) {
                // Two messages answer a start, in this order: MatchStarted with the number 1, then
                // a first snapshot whose only player has id 1.
                Snapshot first;
                first.time_left = 300.0f;
                PlayerState me;
                me.id = 1;
                me.name = "player";
                me.health = 1.0f;
                me.alive = true;
                first.players.push_back(me);
                return {{ServerMessage::MatchStarted{1, "hangar"}}, {first}};
            } else if constexpr (std::is_same_v<M, ClientMessage::Ping>) {
                // Returns the sender's own value unchanged, so the client can match the answer to
                // its ping.
                return {{ServerMessage::Pong{m.sent}}};
            } else {
                return {};  // input shows only in later snapshots
            }
        },
        message.detail);
}

// Hides the stream type, so that one list can hold plain and TLS sessions alike. The fixture calls
// these methods on the io thread only, which is why the sessions need no locks.
class ServerSession {
public:
    virtual ~ServerSession() = default;
    virtual void send(bool text, std::string bytes) = 0;
    virtual void close() = 0;
    virtual void stall() = 0;
    virtual void drop() = 0;
    virtual void send_raw(std::string bytes) = 0;
    virtual void flood_pings() = 0;
};

}  // namespace

// Shared by two sides: the coroutines and sessions run on the one io thread and use their fields
// without a lock, while whatever the tests read goes through the mutex.
struct WsFixture::State {
    FixtureOptions options;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    // Empty for plain HTTP; accept_loop chooses the kind of connection by it.
    std::optional<asio::ssl::context> tls;
    // Its expiry lies at the end of the clock's range, so a wait on it does not finish by itself.
    asio::steady_timer forever{io, asio::steady_timer::time_point::max()};  // holds stalled upgrades
    int redirects_done = 0;
    std::vector<std::shared_ptr<ServerSession>> sessions;  // io thread only
    std::thread thread;

    // What the tests read, from any thread.
    mutable std::mutex mutex;
    // Mutable like the mutex, because the const waiting methods have to wait on it.
    mutable std::condition_variable changed;
    std::vector<Arrival> arrivals;
    std::vector<std::string> targets;
    // Later endings are not kept, so with several connections this stays the one that ended first.
    std::optional<Ending> first_ending;
    // Counts completed WebSocket upgrades, not TCP connections: redirected, stalled and failed
    // ones are left out.
    std::size_t accepted = 0;

    // Every change to what the tests read goes through here. The waiters are notified after the
    // lock is released, so that a woken one can take the mutex at once.
    template <typename F>
    void record(F&& change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }

    template <typename Stream>
    asio::awaitable<void> serve(Stream stream);
    asio::awaitable<void> serve_tls(tcp::socket socket);
    asio::awaitable<void> accept_loop();
};

namespace {

// One upgraded connection. Each pending operation holds a shared pointer to the session, so the
// stream and its buffers outlive the operation whoever else lets go.
template <typename Stream>
class WebSocketSession final : public ServerSession, public std::enable_shared_from_this<WebSocketSession<Stream>> {
public:
    WebSocketSession(WsFixture::State& state, Stream stream) : state_(state), ws_(std::move(stream)) {}

    websocket::stream<Stream>& ws() { return ws_; }

    // Takes messages until the connection ends or is stalled. Reading is also what makes Beast
    // answer the client's pings and close frames, so once this loop has ended they go unanswered.
    asio::awaitable<void> read_loop() {
        auto self = this->shared_from_this();
        beast::flat_buffer buffer;
        for (;;) {
            beast::error_code ec;
            co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            // Looked at before the error: stall cancels this read, and that must not be recorded
            // as the connection's ending.
            if (stalled_) co_return;
            if (ec) {
                WsFixture::Ending ending;
                ending.close_frame = ec == websocket::error::closed;
                ending.code = static_cast<std::uint16_t>(ws_.reason().code);
                // A close frame may carry no status, which Beast reports as `none`; code counts as
                // sent only when a frame came and held one.
                ending.status_code = ending.close_frame && ending.code != websocket::close_code::none;
                state_.record([&] {
                    if (!state_.first_ending) state_.first_ending = ending;
                });
                co_return;
            }
            // Binary messages are neither recorded nor answered; they are only consumed below.
            if (ws_.got_text()) {
                std::string text = beast::buffers_to_string(buffer.data());
                // Taken before the lock, so that waiting for the mutex does not make the arrival
                // look later.
                const auto at = WsFixture::Clock::now();
                state_.record([&] { state_.arrivals.push_back({text, at}); });
                if (state_.options.answer) answer(text);
            }
            // The read appends to the buffer, so without this the next text would begin with the
            // previous one.
            buffer.consume(buffer.size());
        }
    }

    void send(bool text, std::string bytes) override {
        outbox_.push_back({text, std::move(bytes)});
        pump();
    }

    void close() override {
        // Only a wish at first: with two texts still queued, both go out before pump starts the
        // close.
        closing_ = true;
        pump();
    }

    // Makes the peer look hung: the socket stays open, but the pending read and write are
    // cancelled and pump starts no new ones. Nothing clears the flag again.
    void stall() override {
        stalled_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().cancel(ignored);
    }

    void send_raw(std::string bytes) override {
        auto self = this->shared_from_this();
        // The write keeps only a view of the bytes, so the handler shares their ownership until it
        // has run.
        auto data = std::make_shared<std::string>(std::move(bytes));
        when_idle([self, data] {
            // Writes to the layer below the WebSocket, so the bytes get no frame around them,
            // though on a TLS connection they are still encrypted.
            asio::async_write(self->ws_.next_layer(), asio::buffer(*data),
                              [self, data](beast::error_code, std::size_t) {});
        });
    }

    void flood_pings() override {
        // Stalling first ends the session's own reads and writes, so that no queued message lands
        // among the pings.
        stall();
        // Unmasked Ping frames with no payload, as a server writes them, 64 KiB at a time.
        std::string pings;
        // Each frame is two bytes, a final Ping and a zero length, and 32768 of them make 65536
        // bytes.
        for (int i = 0; i < 32768; ++i) pings.append({char(0x89), char(0x00)});
        auto self = this->shared_from_this();
        when_idle([self, pings = std::make_shared<const std::string>(std::move(pings))] { self->flood(pings); });
    }

    // Ends the TCP connection with no WebSocket close frame and no TLS goodbye, as a crash or a
    // lost server would.
    void drop() override {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    // Each finished write starts the next, all with the same shared block, until one fails. When
    // the client stops reading, the full socket buffers hold the write back, so memory does not
    // grow.
    void flood(std::shared_ptr<const std::string> pings) {
        auto self = this->shared_from_this();
        asio::async_write(ws_.next_layer(), asio::buffer(*pings), [self, pings](beast::error_code ec, std::size_t) {
            if (!ec) self->flood(pings);
        });
    }

    // A text that cannot be decoded gets an error message as its answer and the connection goes
    // on.
    void answer(const std::string& text) {
        const auto message = ClientMessage::decode(text);
        if (!message) {
            send(true, ServerMessage{ServerMessage::Error{cat("bad message: ", message.error())}}.encode());
            return;
        }
        for (const auto& reply : answers_to(*message)) send(true, reply.encode());
    }

    // Raw bytes go under the WebSocket only once no write of its own is in flight (the
    // stream allows one write at a time); a posted start lets cancelled operations finish.
    void when_idle(std::function<void()> act) {
        // The handler of the write in flight picks the act up, so exactly one of the two places
        // starts it.
        if (writing_) {
            after_write_ = std::move(act);
            return;
        }
        asio::post(ws_.get_executor(), std::move(act));
    }

    // One write at a time, in order; a close waits for the writes before it.
    void pump() {
        // Safe to call at any time for that reason: a call during a write does nothing, as the
        // write's handler calls pump again.
        if (writing_ || stalled_) return;
        auto self = this->shared_from_this();
        if (!outbox_.empty()) {
            writing_ = true;
            // Moved to a member because the write keeps only a view of the bytes; they must stay
            // unchanged until its handler has run.
            current_ = std::move(outbox_.front());
            outbox_.pop_front();
            // Applies to the message about to be written, so it is set anew for each one, text or
            // binary.
            ws_.text(current_.first);
            ws_.async_write(asio::buffer(current_.second), [self](beast::error_code ec, std::size_t) {
                self->writing_ = false;
                // Checked before the error, because flood_pings cancels the write in flight and
                // its act must start all the same. The waiting act goes ahead of any queued
                // message.
                if (self->after_write_) {
                    asio::post(self->ws_.get_executor(), std::exchange(self->after_write_, nullptr));
                    return;
                }
                // After a failed write the rest of the queue is left alone, since the connection
                // is no longer usable.
                if (!ec) self->pump();
            });
        } else if (closing_ && !closed_) {
            // Later calls to pump find this set, so the closing handshake is started once only.
            closed_ = true;
            ws_.async_close(websocket::close_code::normal, [self](beast::error_code) {});
        }
    }

    // A plain reference, because State holds the sessions: a shared pointer back would keep both
    // alive for ever.
    WsFixture::State& state_;
    websocket::stream<Stream> ws_;
    std::function<void()> after_write_;  // raw bytes waiting for the write in flight
    std::deque<std::pair<bool, std::string>> outbox_;
    std::pair<bool, std::string> current_;
    bool writing_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool stalled_ = false;
};

}  // namespace

// Reads one HTTP request and then does one of three things with the connection: leaves it
// unanswered, redirects it, or upgrades it and reads until it ends. The target is recorded before
// the choice, so stalled and redirected requests are seen by the tests too.
template <typename Stream>
asio::awaitable<void> WsFixture::State::serve(Stream stream) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    co_await http::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    record([&] { targets.emplace_back(request.target()); });

    if (options.stall_upgrade) {
        // The suspended coroutine owns the stream, so the connection stays open without an answer.
        co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_return;
    }
    // Counted over all connections: with 2 redirects and no set location, the first two requests
    // are sent to /hop1 and /hop2 and the third is upgraded.
    if (redirects_done < options.redirects) {
        // Raised before the delay, so that a request arriving meanwhile on another connection
        // already sees this redirect as used.
        ++redirects_done;
        if (options.redirect_delay.count() > 0) {
            asio::steady_timer delay(io, options.redirect_delay);
            co_await delay.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        http::response<http::empty_body> response{http::status::found, request.version()};
        response.set(http::field::location,
                     options.redirect_location.empty() ? cat("/hop", redirects_done) : options.redirect_location);
        response.content_length(0);
        // Tells the client that the connection ends here; returning destroys the stream and closes
        // it, so the next hop needs a new connection.
        response.keep_alive(false);
        co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
        co_return;
    }

    auto session = std::make_shared<WebSocketSession<Stream>>(*this, std::move(stream));
    // The upgrade request has already been read off the stream, so it is handed over; otherwise
    // the accept would wait for a second one.
    co_await session->ws().async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Listed before the count goes up, so a test that has seen the new count reaches this session
    // with its next send.
    sessions.push_back(session);
    record([&] { ++accepted; });
    co_await session->read_loop();
}

// Adds the handshake in front of serve. A client that refuses the certificate ends here, so no
// target and no session is recorded for it.
asio::awaitable<void> WsFixture::State::serve_tls(tcp::socket socket) {
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
    beast::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await serve(std::move(stream));
}

asio::awaitable<void> WsFixture::State::accept_loop() {
    for (;;) {
        beast::error_code ec;
        tcp::socket socket(io);
        co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        // Sends small frames at once instead of gathering them, which would distort timings; a
        // failure to set it is ignored.
        socket.set_option(tcp::no_delay(true), ec);
        if (tls) {
            // Each connection gets a coroutine of its own, so a slow handshake or a stalled
            // upgrade does not hold up the next accept.
            asio::co_spawn(io, serve_tls(std::move(socket)), asio::detached);
        } else {
            asio::co_spawn(io, serve(beast::tcp_stream(std::move(socket))), asio::detached);
        }
    }
}

// Listening starts before the thread does, so once the constructor returns the port is known and
// clients can connect, even if the first accept has not run yet.
WsFixture::WsFixture(FixtureOptions options) : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.options = std::move(options);
    if (s.options.tls) {
        s.tls.emplace(asio::ssl::context::tls_server);
        s.tls->use_certificate_chain(asio::buffer(s.options.tls->cert_pem));
        s.tls->use_private_key(asio::buffer(s.options.tls->key_pem), asio::ssl::context::pem);
    }
    // Port 0 lets the system choose a free one, so fixtures can run side by side; port() reads
    // back which it was.
    const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
    s.acceptor.open(loopback.protocol());
    s.acceptor.bind(loopback);
    s.acceptor.listen();
    asio::co_spawn(s.io, s.accept_loop(), asio::detached);
    s.thread = std::thread([&s] { s.io.run(); });
}

// Stopping makes run() return without waiting for open connections. The join must come before the
// state goes, as the thread and its coroutines use it by plain reference.
WsFixture::~WsFixture() {
    state_->io.stop();
    state_->thread.join();
}

std::uint16_t WsFixture::port() const { return state_->acceptor.local_endpoint().port(); }

std::string WsFixture::address() const { return cat(state_->options.tls ? "https" : "http", "://127.0.0.1:", port()); }

// Returns all arrivals so far, copied under the lock: more than `count` if more have come, fewer
// when the time is up, so the caller must check the size.
std::vector<WsFixture::Arrival> WsFixture::wait_for_messages(std::size_t count,
                                                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, timeout, [&] { return state_->arrivals.size() >= count; });
    return state_->arrivals;
}

// Empty when no connection ended in time. An ending recorded before the call is returned at once.
std::optional<WsFixture::Ending> WsFixture::wait_for_ending(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, timeout, [&] { return state_->first_ending.has_value(); });
    return state_->first_ending;
}

std::vector<std::string> WsFixture::request_targets() const {
    std::lock_guard lock(state_->mutex);
    return state_->targets;
}

std::size_t WsFixture::sessions() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

namespace {
// Runs `act` on the io thread, the only one that may touch the sessions, and returns without
// waiting for it. Calls from one thread keep their order. With no session yet the act is dropped,
// so a test should first know that its client is connected; the newest session counts even if it
// has ended.
template <typename F>
void on_newest(WsFixture::State& s, F&& act) {
    asio::post(s.io, [&s, act = std::forward<F>(act)] {
        if (!s.sessions.empty()) act(*s.sessions.back());
    });
}
}  // namespace

void WsFixture::send_text(std::string text) {
    on_newest(*state_, [text = std::move(text)](ServerSession& s) { s.send(true, text); });
}

void WsFixture::send_binary(std::string bytes) {
    on_newest(*state_, [bytes = std::move(bytes)](ServerSession& s) { s.send(false, bytes); });
}

void WsFixture::close() {
    on_newest(*state_, [](ServerSession& s) { s.close(); });
}

void WsFixture::stall() {
    on_newest(*state_, [](ServerSession& s) { s.stall(); });
}

void WsFixture::send_raw(std::string bytes) {
    on_newest(*state_, [bytes = std::move(bytes)](ServerSession& s) { s.send_raw(bytes); });
}

void WsFixture::flood_pings() {
    on_newest(*state_, [](ServerSession& s) { s.flood_pings(); });
}

void WsFixture::drop() {
    on_newest(*state_, [](ServerSession& s) { s.drop(); });
}

}  // namespace vb::test
