// The game server connection against a loopback server, plain and over TLS: what goes out
// and in what order, every way it ends and the reason it gives, redirects, and hanging up
// (a Close frame, and no thread left behind).
#include "client/net/connection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/text.hpp"
#include "support/ws_fixture.hpp"
#include "support/threads.hpp"

#if defined(_WIN32)
#include "platform/windows_api.hpp"
#include <wincrypt.h>
#endif

namespace vb::net {
namespace {

using test::settled_thread_count;
using test::thread_count;
using test::threads_become;

using namespace std::chrono_literals;
using test::FixtureOptions;
using test::WsFixture;

// The next event, waiting at most `timeout` (a generous bound: nothing here is timed).
std::optional<NetEvent> next_event(Connection& connection, std::chrono::milliseconds timeout = 5s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (auto event = connection.poll()) return event;
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

// The reason of the connection's `Closed`, skipping messages before it; `patience` bounds
// the wait for each event.
std::string closed_reason(Connection& connection, std::chrono::milliseconds patience = 5s) {
    while (auto event = next_event(connection, patience)) {
        if (const auto* closed = std::get_if<NetEvent::Closed>(&event->detail)) return closed->reason;
    }
    return "(no Closed event)";
}

ServerMessage next_message(Connection& connection) {
    auto event = next_event(connection);
    if (!event) {
        ADD_FAILURE() << "no event";
        return {ServerMessage::Error{"(none)"}};
    }
    if (const auto* closed = std::get_if<NetEvent::Closed>(&event->detail)) {
        ADD_FAILURE() << "closed: " << closed->reason;
        return {ServerMessage::Error{"(closed)"}};
    }
    return std::get<NetEvent::Message>(event->detail).message;
}

std::vector<std::string> texts(const std::vector<WsFixture::Arrival>& arrivals) {
    std::vector<std::string> out;
    for (const auto& a : arrivals) out.push_back(a.text);
    return out;
}

// ---- The URL -------------------------------------------------------------------------------------

TEST(ConnectionUrl, FromTheServerAddress) {
    struct Case {
        const char* address;
        const char* url;
    };
    const Case cases[] = {
        {"https://volbrand.example", "wss://volbrand.example/api/ws"},
        {"https://volbrand.example/", "wss://volbrand.example/api/ws"},
        {"http://127.0.0.1:8080///", "ws://127.0.0.1:8080/api/ws"},
        {"https://volbrand.example:8443/game/", "wss://volbrand.example:8443/game/api/ws"},
        {"ws://127.0.0.1:9000", "ws://127.0.0.1:9000/api/ws"},
        {"wss://volbrand.example//", "wss://volbrand.example/api/ws"},
        {"127.0.0.1:9000", "127.0.0.1:9000/api/ws"},
        {"HTTPS://volbrand.example", "HTTPS://volbrand.example/api/ws"},
        {"Http://volbrand.example", "Http://volbrand.example/api/ws"},
        {"", "/api/ws"},
    };
    for (const auto& c : cases) EXPECT_EQ(Connection::url(c.address), c.url) << c.address;
}

// ---- Talking to the server -----------------------------------------------------------------------

// What a client needs to reach the fixture: over TLS, trust in the fixture's authority.
ConnectionOptions options_for(const FixtureOptions& fixture_options) {
    ConnectionOptions options;
    if (fixture_options.tls) options.tls = test::tls_trusting(fixture_options.tls->ca_pem);
    return options;
}

class ConnectionTalk : public ::testing::TestWithParam<bool> {
protected:
    static FixtureOptions fixture_options(bool tls) {
        FixtureOptions options;
        if (tls) options.tls = test::TestPki::make();
        return options;
    }
};

// Messages sent while the connection is still opening wait, and follow the hello in order;
// the answers come back in order.
TEST_P(ConnectionTalk, HelloFirstThenEverythingQueuedInOrder) {
    const auto fixture_options = ConnectionTalk::fixture_options(GetParam());
    WsFixture server(fixture_options);
    Connection connection = Connection::open(server.address(), "tok-123", options_for(fixture_options));
    connection.send({ClientMessage::CreateRoom{2}});
    connection.send({ClientMessage::JoinRoom{"NOPE00"}});
    connection.send({ClientMessage::Ping{12.75}});
    connection.send({ClientMessage::LeaveRoom{}});

    EXPECT_EQ(texts(server.wait_for_messages(5)), (std::vector<std::string>{
                                                      R"({"type":"hello","version":4,"session":"tok-123"})",
                                                      R"({"type":"create_room","team_size":2})",
                                                      R"({"type":"join_room","code":"NOPE00"})",
                                                      R"({"type":"ping","sent":12.75})",
                                                      R"({"type":"leave_room"})",
                                                  }));
    EXPECT_EQ(next_message(connection), (ServerMessage{ServerMessage::Welcome{"player"}}));
    EXPECT_EQ(next_message(connection),
              (ServerMessage{RoomState{"ABC123", 2, {{"player", Team::Red, true}}, true, false}}));
    EXPECT_EQ(next_message(connection), (ServerMessage{ServerMessage::Error{"no room with code NOPE00"}}));
    EXPECT_EQ(next_message(connection), (ServerMessage{ServerMessage::Pong{12.75}}));
    EXPECT_EQ(next_message(connection), (ServerMessage{ServerMessage::LeftRoom{}}));

    // once open, a message goes out without anything else happening
    connection.send({ClientMessage::StartMatch{}});
    EXPECT_EQ(server.wait_for_messages(6).back().text, R"({"type":"start_match"})");
    EXPECT_EQ(next_message(connection), (ServerMessage{ServerMessage::MatchStarted{1, "hangar"}}));
    EXPECT_EQ(next_message(connection).type(), "snapshot");
    EXPECT_EQ(server.sessions(), 1u);
}

TEST_P(ConnectionTalk, SignedOutHelloCarriesAnEmptySession) {
    const auto fixture_options = ConnectionTalk::fixture_options(GetParam());
    WsFixture server(fixture_options);
    Connection connection = Connection::open(server.address(), std::nullopt, options_for(fixture_options));
    EXPECT_EQ(next_message(connection), (ServerMessage{ServerMessage::Welcome{"guest"}}));
    EXPECT_EQ(texts(server.wait_for_messages(1)),
              (std::vector<std::string>{R"({"type":"hello","version":4,"session":""})"}));
}

// The server's Close frame ends the connection normally; `Closed` is the last event, and
// what is sent afterwards goes nowhere: no new connection is made.
TEST_P(ConnectionTalk, AServerCloseIsDisconnectedAndFinal) {
    const auto fixture_options = ConnectionTalk::fixture_options(GetParam());
    WsFixture server(fixture_options);
    Connection connection = Connection::open(server.address(), "s", options_for(fixture_options));
    EXPECT_EQ(next_message(connection).type(), "welcome");
    server.close();
    EXPECT_EQ(closed_reason(connection), "disconnected");

    connection.send({ClientMessage::Ping{1.0}});
    EXPECT_FALSE(next_event(connection, 200ms).has_value());
    EXPECT_EQ(server.sessions(), 1u);
    EXPECT_EQ(server.request_targets().size(), 1u);
    EXPECT_EQ(server.wait_for_messages(1).size(), 1u);  // the hello alone
}

// The server going away without a Close frame is a lost connection.
TEST_P(ConnectionTalk, ASocketClosedWithoutACloseFrameIsLost) {
    const auto fixture_options = ConnectionTalk::fixture_options(GetParam());
    WsFixture server(fixture_options);
    Connection connection = Connection::open(server.address(), "s", options_for(fixture_options));
    EXPECT_EQ(next_message(connection).type(), "welcome");
    server.drop();
    const std::string reason = closed_reason(connection);
    EXPECT_TRUE(reason.starts_with("connection lost: ")) << reason;
}

// A binary frame means nothing and changes nothing.
TEST_P(ConnectionTalk, ABinaryFrameIsIgnored) {
    const auto fixture_options = ConnectionTalk::fixture_options(GetParam());
    WsFixture server(fixture_options);
    Connection connection = Connection::open(server.address(), "s", options_for(fixture_options));
    EXPECT_EQ(next_message(connection).type(), "welcome");
    server.send_binary("\x01\x02{\"type\":\"left_room\"}");
    server.send_text(R"({"type":"pong","sent":2.5})");
    EXPECT_EQ(next_message(connection), (ServerMessage{ServerMessage::Pong{2.5}}));
    connection.send({ClientMessage::Ping{3.0}});
    EXPECT_EQ(next_message(connection), (ServerMessage{ServerMessage::Pong{3.0}}));
}

// Hanging up: what was queued still goes out, then a Close frame without a status code, and
// the thread ends.
TEST_P(ConnectionTalk, DroppingSendsTheQueueThenACloseAndEndsTheThread) {
    const auto fixture_options = ConnectionTalk::fixture_options(GetParam());
    WsFixture server(fixture_options);
    const std::size_t threads = settled_thread_count();
    {
        Connection connection = Connection::open(server.address(), "s", options_for(fixture_options));
        EXPECT_EQ(next_message(connection).type(), "welcome");
        EXPECT_EQ(thread_count(), threads + test::threads_per_connection);
        connection.send({ClientMessage::Ping{1.0}});
        connection.send({ClientMessage::LeaveRoom{}});
    }
    const auto ending = server.wait_for_ending();
    ASSERT_TRUE(ending.has_value());
    EXPECT_TRUE(ending->close_frame);
    EXPECT_FALSE(ending->status_code);
    EXPECT_EQ(texts(server.wait_for_messages(3)),
              (std::vector<std::string>{R"({"type":"hello","version":4,"session":"s"})",
                                        R"({"type":"ping","sent":1.0})", R"({"type":"leave_room"})"}));
    EXPECT_TRUE(threads_become(threads)) << thread_count() << " threads, expected " << threads;
}

// Dropped while still connecting: the attempt completes, the hello goes out, then the Close.
TEST_P(ConnectionTalk, DroppedWhileConnectingStillSaysHelloThenCloses) {
    const auto fixture_options = ConnectionTalk::fixture_options(GetParam());
    WsFixture server(fixture_options);
    const std::size_t threads = settled_thread_count();
    Connection::open(server.address(), "early", options_for(fixture_options));
    const auto ending = server.wait_for_ending();
    ASSERT_TRUE(ending.has_value());
    EXPECT_TRUE(ending->close_frame);
    EXPECT_EQ(texts(server.wait_for_messages(1)),
              (std::vector<std::string>{R"({"type":"hello","version":4,"session":"early"})"}));
    EXPECT_TRUE(threads_become(threads));
}

// A server that stops answering cannot keep the thread: the Close goes unanswered and the
// thread still ends.
TEST_P(ConnectionTalk, AStalledServerDoesNotHoldTheThread) {
    const auto fixture_options = ConnectionTalk::fixture_options(GetParam());
    WsFixture server(fixture_options);
    const std::size_t threads = settled_thread_count();
    {
        ConnectionOptions options = options_for(fixture_options);
        options.close_timeout = 100ms;
        Connection connection = Connection::open(server.address(), "s", options);
        EXPECT_EQ(next_message(connection).type(), "welcome");
        server.stall();
        connection.send({ClientMessage::Ping{1.0}});
    }
    EXPECT_TRUE(threads_become(threads)) << thread_count() << " threads, expected " << threads;
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ConnectionTalk, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "wss" : "ws"; });

// ---- Ends and their reasons ----------------------------------------------------------------------

TEST(ConnectionEnds, BadMessagesEndItWithTheDecodersWords) {
    struct Case {
        std::string sent;
        std::string reason;
    };
    const Case cases[] = {
        {"garbage",
         "bad message from server: parse error at line 1, column 1: syntax error while parsing value - invalid "
         "literal; last read: 'g'"},
        {R"({"type":"teleport"})", "bad message from server: unknown message type `teleport`"},
        {R"({"type":"pong","sent":1,"sent":2})", "bad message from server: repeated member `sent`"},
        {R"({"type":"match_started","you":-1,"map":"hangar"})",
         "bad message from server: you: expected an unsigned 32-bit integer, found -1"},
        // a text frame that is not UTF-8 never reaches the decoder
        {"{\"type\":\"welcome\",\"username\":\"\xff\"}",
         "bad message from server: The WebSocket frame payload was not valid utf8"},
        // larger than the bound on incoming messages
        {std::string(ConnectionOptions{}.max_message_bytes + 1, ' '),
         "bad message from server: larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        WsFixture server;
        Connection connection = Connection::open(server.address(), "s");
        EXPECT_EQ(next_message(connection).type(), "welcome");
        server.send_text(c.sent);
        EXPECT_EQ(closed_reason(connection), c.reason);
        EXPECT_FALSE(next_event(connection, 50ms).has_value()) << "an event after Closed";
    }
}

// A message at the bound itself is still read.
TEST(ConnectionEnds, AMessageAtTheSizeBoundIsRead) {
    WsFixture server;
    Connection connection = Connection::open(server.address(), "s");
    EXPECT_EQ(next_message(connection).type(), "welcome");
    const std::string message = R"({"type":"error","message":")";
    server.send_text(message + std::string(ConnectionOptions{}.max_message_bytes - message.size() - 2, 'x') + "\"}");
    EXPECT_EQ(next_message(connection).type(), "error");
}

TEST(ConnectionEnds, CannotConnect) {
    const std::uint16_t closed_port = test::unused_port();
    FixtureOptions stalling;
    stalling.stall_upgrade = true;
    WsFixture stalled(stalling);
    FixtureOptions tls;
    tls.tls = test::TestPki::make();
    WsFixture secure(tls);
    FixtureOptions other_name;
    other_name.tls = test::TestPki::make({"DNS:other.example"});
    WsFixture misnamed(other_name);
    FixtureOptions downgrade = tls;
    downgrade.redirects = 1;
    downgrade.redirect_location = "ws://127.0.0.1:1/api/ws";
    WsFixture downgrading(downgrade);
    WsFixture plain;

    struct Case {
        const char* name;
        std::string address;
        ConnectionOptions options;
        std::string reason;  // the whole reason, or its start when it ends in "..."
    };
    ConnectionOptions quick;
    quick.open_timeout = 300ms;
    const Case cases[] = {
        {"nothing listens", cat("http://127.0.0.1:", closed_port), {}, "cannot connect: Connection refused"},
        {"capitalised scheme",
         cat("HTTP://127.0.0.1:", plain.port()),
         {},
         cat("cannot connect: `HTTP://127.0.0.1:", plain.port(), "/api/ws` is not a ws:// or wss:// URL")},
        {"no scheme",
         cat("127.0.0.1:", plain.port()),
         {},
         cat("cannot connect: `127.0.0.1:", plain.port(), "/api/ws` is not a ws:// or wss:// URL")},
        {"bad port", "http://127.0.0.1:99999", {}, "cannot connect: bad port `99999`"},
        {"upgrade never answered", stalled.address(), quick, "cannot connect: The socket was closed due to a timeout"},
        {"certificate of an unknown authority", secure.address(), {}, "cannot connect: certificate verify failed..."},
        {"certificate for another name",
         misnamed.address(),
         {.tls = test::tls_trusting(other_name.tls->ca_pem)},
         "cannot connect: certificate verify failed..."},
        {"tls to a plain server",
         cat("https://127.0.0.1:", plain.port()),
         {.tls = test::tls_trusting(tls.tls->ca_pem)},
         "cannot connect: ..."},
        {"redirect from wss to ws",
         downgrading.address(),
         {.tls = test::tls_trusting(tls.tls->ca_pem)},
         cat("cannot connect: refusing a redirect from wss://127.0.0.1:", downgrading.port(),
             "/api/ws to the unencrypted ws://127.0.0.1:1/api/ws")},
    };
    for (const auto& c : cases) {
        Connection connection = Connection::open(c.address, "s", c.options);
        const std::string reason = closed_reason(connection);
        if (c.reason.ends_with("...")) {
            EXPECT_TRUE(reason.starts_with(c.reason.substr(0, c.reason.size() - 3))) << c.name << ": " << reason;
        } else {
            EXPECT_EQ(reason, c.reason) << c.name;
        }
    }
    // none of them got as far as a WebSocket
    EXPECT_EQ(plain.sessions() + secure.sessions() + misnamed.sessions() + downgrading.sessions(), 0u);
}

// ---- The system's authorities -------------------------------------------------------------------

#if defined(_WIN32)
// A certificate authority in the current user's ROOT store for as long as it lives. Each change
// is made through a store opened and closed for it alone, which is when a registry-backed store
// is written. (Windows asks the user to confirm such an addition; Wine, where the tests run,
// does not.)
class TrustedRoot {
public:
    explicit TrustedRoot(const std::string& pem) {
        DWORD size = 0;
        CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
        der_.resize(size);
        if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der_.data(), &size, nullptr, nullptr))
            return;
        HCERTSTORE store = open();
        if (store == nullptr) return;
        added_ = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der_.data(), size,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
        CertCloseStore(store, 0);
    }
    ~TrustedRoot() {
        if (!added_) return;
        HCERTSTORE store = open();
        if (store == nullptr) return;
        PCCERT_CONTEXT ours = CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(), DWORD(der_.size()));
        if (PCCERT_CONTEXT found =
                CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, ours, nullptr);
            found != nullptr)
            CertDeleteCertificateFromStore(found);
        if (ours != nullptr) CertFreeCertificateContext(ours);
        CertCloseStore(store, 0);
    }
    TrustedRoot(const TrustedRoot&) = delete;
    TrustedRoot& operator=(const TrustedRoot&) = delete;
    bool added() const { return added_; }

private:
    static HCERTSTORE open() {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    }

    std::vector<BYTE> der_;
    bool added_ = false;
};
#endif

// OpenSSL on Windows finds no authority by itself: without the system's ROOT store every wss
// server would be refused. An authority the store has is trusted; one it lacks is not.
TEST(ConnectionTrust, TheSystemRootStoreDecidesOnWindows) {
#if !defined(_WIN32)
    GTEST_SKIP() << "elsewhere OpenSSL reads the system's authorities from its own default paths";
#else
    FixtureOptions tls;
    tls.tls = test::TestPki::make();
    WsFixture secure(tls);
    {
        Connection unknown = Connection::open(secure.address(), "s", {.tls = system_trust()});
        EXPECT_TRUE(closed_reason(unknown).starts_with("cannot connect: certificate verify failed"));
    }
    TrustedRoot root(tls.tls->ca_pem);
    ASSERT_TRUE(root.added()) << "could not add the test authority to the ROOT store";
    Connection trusted = Connection::open(secure.address(), "s", {.tls = system_trust()});
    const auto arrivals = secure.wait_for_messages(1);
    ASSERT_EQ(arrivals.size(), 1u) << closed_reason(trusted, 100ms);
    EXPECT_TRUE(arrivals[0].text.find("\"hello\"") != std::string::npos) << arrivals[0].text;
#endif
}

// ---- Redirects ----------------------------------------------------------------------------------

TEST(ConnectionRedirects, AChainOfThreeIsFollowed) {
    FixtureOptions options;
    options.redirects = 3;
    WsFixture server(options);
    Connection connection = Connection::open(server.address(), "s");
    EXPECT_EQ(next_message(connection).type(), "welcome");
    EXPECT_EQ(server.request_targets(), (std::vector<std::string>{"/api/ws", "/hop1", "/hop2", "/hop3"}));
    EXPECT_EQ(texts(server.wait_for_messages(1)),
              (std::vector<std::string>{R"({"type":"hello","version":4,"session":"s"})"}));
}

TEST(ConnectionRedirects, AFourthIsNot) {
    FixtureOptions options;
    options.redirects = 4;
    WsFixture server(options);
    Connection connection = Connection::open(server.address(), "s");
    EXPECT_EQ(closed_reason(connection), "cannot connect: too many redirects");
    EXPECT_EQ(server.request_targets(), (std::vector<std::string>{"/api/ws", "/hop1", "/hop2", "/hop3"}));
    EXPECT_EQ(server.sessions(), 0u);
}

// A redirect may go to another port of the same host, and from ws to wss.
TEST(ConnectionRedirects, ToAnotherPortOverTls) {
    FixtureOptions tls;
    tls.tls = test::TestPki::make();
    WsFixture secure(tls);
    FixtureOptions redirecting;
    redirecting.redirects = 1;
    redirecting.redirect_location = cat("wss://127.0.0.1:", secure.port(), "/api/ws");
    WsFixture first(redirecting);
    Connection connection = Connection::open(first.address(), "s", {.tls = test::tls_trusting(tls.tls->ca_pem)});
    EXPECT_EQ(next_message(connection).type(), "welcome");
    EXPECT_EQ(first.sessions(), 0u);
    EXPECT_EQ(secure.sessions(), 1u);
}

// The hello carries the session token: never to another host than the one chosen.
TEST(ConnectionRedirects, NeverToAnotherHost) {
    WsFixture elsewhere;
    FixtureOptions redirecting;
    redirecting.redirects = 1;
    redirecting.redirect_location = cat("ws://localhost:", elsewhere.port(), "/api/ws");
    WsFixture first(redirecting);
    Connection connection = Connection::open(first.address(), "secret");
    EXPECT_EQ(closed_reason(connection), cat("cannot connect: refusing a redirect from ws://127.0.0.1:", first.port(),
                                             "/api/ws to another host, ws://localhost:", elsewhere.port(), "/api/ws"));
    EXPECT_EQ(elsewhere.request_targets().size(), 0u);
}

// Nor in the clear once the way in was encrypted.
TEST(ConnectionRedirects, NeverFromWssToWs) {
    WsFixture plain;
    FixtureOptions redirecting;
    redirecting.tls = test::TestPki::make();
    redirecting.redirects = 1;
    redirecting.redirect_location = cat("ws://127.0.0.1:", plain.port(), "/api/ws");
    WsFixture first(redirecting);
    Connection connection =
        Connection::open(first.address(), "secret", {.tls = test::tls_trusting(redirecting.tls->ca_pem)});
    EXPECT_EQ(closed_reason(connection), cat("cannot connect: refusing a redirect from wss://127.0.0.1:", first.port(),
                                             "/api/ws to the unencrypted ws://127.0.0.1:", plain.port(), "/api/ws"));
    EXPECT_EQ(plain.request_targets().size(), 0u);
}

// ---- Hostile servers ------------------------------------------------------------------------------

// Each way a server can try to hold the connection ends it with a Closed of its own, and
// leaves no thread behind. The bounds are the options', shortened for the test.
ConnectionOptions short_limits() {
    ConnectionOptions options;
    options.idle_timeout = 600ms;
    options.write_timeout = 600ms;
    options.close_timeout = 200ms;
    return options;
}

// A text frame's header announcing `length` bytes in its 64-bit form, unmasked as a server
// writes it.
std::string frame_header(std::uint64_t length) {
    std::string header{char(0x81), char(0x7f)};
    for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((length >> shift) & 0xff);
    return header;
}

TEST(ConnectionHostile, SilenceStalledFramesAndPingFloodsEndTheConnection) {
    struct Case {
        const char* name;
        std::function<void(WsFixture&)> misbehave;
        std::string reason;  // how it ends: the whole text, or its start ending in ": "
    };
    const Case cases[] = {
        {"silent after the welcome", [](WsFixture& s) { s.stall(); }, "connection lost: "},
        // a text frame announcing 126+ bytes, then nothing
        {"a frame header and no more",
         [](WsFixture& s) {
             s.stall();
             s.send_raw(std::string{char(0x81), char(0x7e), char(0x01)});
         },
         "connection lost: "},
        // the size in the header is enough: the connection ends as the header arrives, although
        // the server neither sends more nor answers the Close that says why
        {"a frame header announcing 2^63-1 bytes",
         [](WsFixture& s) {
             s.stall();
             s.send_raw(frame_header(0x7fff'ffff'ffff'ffffu));
         },
         "bad message from server: larger than 1048576 bytes"},
        {"a frame header announcing one byte past the limit",
         [](WsFixture& s) {
             s.stall();
             s.send_raw(frame_header(ConnectionOptions{}.max_message_bytes + 1));
         },
         "bad message from server: larger than 1048576 bytes"},
        // ended by counting, not by the time it takes to fill the socket buffers with pongs
        {"pings without end, reading nothing", [](WsFixture& s) { s.flood_pings(); },
         "bad message from server: more than 50 pings in a second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WsFixture server;
        const std::size_t threads = settled_thread_count();
        {
            Connection connection = Connection::open(server.address(), "s", short_limits());
            EXPECT_EQ(next_message(connection).type(), "welcome");
            c.misbehave(server);
            // Each case ends within the 600 ms idle timeout; the patience is for slow builds.
            const std::string reason = closed_reason(connection, 10s);
            if (c.reason.ends_with(": ")) {
                EXPECT_TRUE(reason.starts_with(c.reason)) << reason;
            } else {
                EXPECT_EQ(reason, c.reason);
            }
        }
        EXPECT_TRUE(threads_become(threads)) << thread_count() << " threads, expected " << threads;
    }
}

// A server that stops reading while the game keeps sending: the write gives up, and a
// connection dropped in that state still ends within its close timeout.
TEST(ConnectionHostile, AServerThatStopsReading) {
    const std::string big_input(4000, 'x');
    for (const bool drop_it : {false, true}) {
        SCOPED_TRACE(drop_it ? "dropped by the App" : "kept by the App");
        WsFixture server;
        const std::size_t threads = settled_thread_count();
        {
            ConnectionOptions options = short_limits();
            options.idle_timeout = 10s;  // the write's own deadline is what this is about
            Connection connection = Connection::open(server.address(), "s", options);
            EXPECT_EQ(next_message(connection).type(), "welcome");
            server.stall();
            // Far more than the socket buffers hold.
            for (int i = 0; i < 20000; ++i) connection.send({ClientMessage::JoinRoom{big_input}});
            if (!drop_it) {
                EXPECT_EQ(closed_reason(connection), "connection lost: a message could not be sent within 600 ms");
            }
        }
        EXPECT_TRUE(threads_become(threads)) << thread_count() << " threads, expected " << threads;
    }
}

// A game that stops taking its messages (its frame loop stalled) ends the connection in its
// own words, not as a bad server; what came before the bound is still delivered.
TEST(ConnectionHostile, AGameThatTakesNothingFallsBehind) {
    WsFixture server;
    ConnectionOptions options;
    options.max_pending_events = 100;
    Connection connection = Connection::open(server.address(), "s", options);
    EXPECT_EQ(next_message(connection).type(), "welcome");
    for (int i = 0; i < 1000; ++i) server.send_text(ServerMessage{ServerMessage::Pong{1.0 * i}}.encode());
    std::this_thread::sleep_for(300ms);  // the App polls nothing meanwhile
    int pongs = 0;
    std::string reason;
    while (auto event = next_event(connection)) {
        if (const auto* closed = std::get_if<NetEvent::Closed>(&event->detail)) {
            reason = closed->reason;
            break;
        }
        EXPECT_EQ(std::get<NetEvent::Message>(event->detail).message,
                  (ServerMessage{ServerMessage::Pong{1.0 * pongs}}));
        ++pongs;
    }
    EXPECT_EQ(reason, "the game fell behind the server's messages (100 waiting)");
    EXPECT_EQ(pongs, 100);
}

// A frame larger than the limit ends the connection as its header arrives, over TLS as over
// TCP, with timeouts far longer than the test waits: no timer is what ends it.
TEST(ConnectionHostile, AnOversizedFrameEndsItAtOnce) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        FixtureOptions fixture_options;
        if (tls) fixture_options.tls = test::TestPki::make();
        WsFixture server(fixture_options);
        const std::size_t threads = settled_thread_count();
        {
            ConnectionOptions options = options_for(fixture_options);
            options.idle_timeout = 60s;
            options.close_timeout = 60s;
            Connection connection = Connection::open(server.address(), "s", options);
            EXPECT_EQ(next_message(connection).type(), "welcome");
            server.stall();
            server.send_raw(frame_header(0x7fff'ffff'ffff'ffffu));
            EXPECT_EQ(closed_reason(connection, 10s), "bad message from server: larger than 1048576 bytes");
        }
        EXPECT_TRUE(threads_become(threads)) << thread_count() << " threads, expected " << threads;
    }
}

// Slow redirects share one deadline: three hops of 200 ms do not fit in 500 ms, although
// each one would.
TEST(ConnectionHostile, SlowRedirectsShareOneDeadline) {
    FixtureOptions slow;
    slow.redirects = 3;
    slow.redirect_delay = 200ms;
    WsFixture server(slow);
    ConnectionOptions options;
    options.open_timeout = 500ms;
    const std::size_t threads = settled_thread_count();
    {
        Connection connection = Connection::open(server.address(), "s", options);
        EXPECT_EQ(closed_reason(connection), "cannot connect: The socket was closed due to a timeout");
    }
    EXPECT_EQ(server.sessions(), 0u);
    EXPECT_TRUE(threads_become(threads)) << thread_count() << " threads, expected " << threads;
}

// Name lookups run beside the connection's thread, so that the open timeout and hanging up
// bound them too: the system's resolver cannot be interrupted.
TEST(ConnectionLookup, NamesAreLookedUpWithinTheDeadline) {
    WsFixture server;
    auto lookups = std::make_shared<std::atomic<int>>(0);  // lookups still going
    const auto after = [lookups](std::chrono::milliseconds delay, std::vector<std::string> addresses) {
        return [delay, addresses, lookups](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
            ++*lookups;
            std::this_thread::sleep_for(delay);
            --*lookups;
            if (addresses.empty()) return std::unexpected("Host not found");
            return addresses;
        };
    };
    struct Case {
        const char* name;
        std::chrono::milliseconds delay;
        std::vector<std::string> addresses;
        std::string reason;  // empty: the connection opens
    };
    const Case cases[] = {
        {"a quick answer", 0ms, {"127.0.0.1"}, ""},
        {"an answer in time, its first address refusing", 100ms, {"127.0.0.2", "127.0.0.1"}, ""},
        {"no such host", 50ms, {}, "cannot connect: Host not found"},
        {"not an address",
         0ms,
         {"volbrand"},
         "cannot connect: the name lookup gave `volbrand`, which is not an address"},
        {"an answer too late", 800ms, {"127.0.0.1"}, "cannot connect: looking up game.test took too long"},
    };
    for (const auto& c : cases) {
        ConnectionOptions options;
        options.open_timeout = 400ms;
        options.look_up = after(c.delay, c.addresses);
        const auto start = std::chrono::steady_clock::now();
        Connection connection = Connection::open(cat("http://game.test:", server.port()), "s", options);
        if (c.reason.empty()) {
            EXPECT_EQ(next_message(connection).type(), "welcome") << c.name;
        } else {
            EXPECT_EQ(closed_reason(connection), c.reason) << c.name;
            EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << c.name;
        }
    }
    // the lookup that came too late still ends by itself
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (*lookups > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(*lookups, 0);
}

// Hanging up while a lookup is still going ends the connection's thread within the close
// timeout; the lookup's thread ends when the lookup does.
TEST(ConnectionLookup, HangingUpDoesNotWaitForALookup) {
    const std::size_t threads = settled_thread_count();
    ConnectionOptions options;
    options.close_timeout = 200ms;
    options.look_up = [](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
        std::this_thread::sleep_for(1500ms);
        return std::vector<std::string>{"127.0.0.1"};
    };
    {
        Connection connection = Connection::open("http://game.test:1", "s", options);
        std::this_thread::sleep_for(50ms);
    }
    // the lookup's thread alone is left
    EXPECT_TRUE(threads_become(threads + 1)) << thread_count() << " threads, expected " << threads + 1;
    EXPECT_TRUE(threads_become(threads)) << thread_count() << " threads, expected " << threads;
}

}  // namespace
}  // namespace vb::net
