// The server program under the pressures of a public server: a locked accounts database
// while a match runs, sessions that expire, sign-ins limited per address, one game
// connection per account, and a too-large request whose answer must still be read.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "program_harness.hpp"
#include "support/temp_folder.hpp"

namespace vb::test {
namespace {

namespace fs = std::filesystem;

// Another connection to the accounts file, as another process would have.
class Sql {
public:
    explicit Sql(const fs::path& file) {
        sqlite3_open(file.c_str(), &db_);
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Sql() { sqlite3_close_v2(db_); }
    Sql(const Sql&) = delete;
    Sql& operator=(const Sql&) = delete;
    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    const char* error() const { return sqlite3_errmsg(db_); }

private:
    sqlite3* db_ = nullptr;
};

std::string sign_in_body(const std::string& name) { return R"({"id_token":"dev:)" + name + "\"}"; }

std::string session_of(const std::string& reply) {
    const auto parsed = nlohmann::json::parse(reply, nullptr, false);
    return parsed.is_object() && parsed.contains("session_token") ? parsed["session_token"].get<std::string>() : "";
}

TEST(AccountsDatabase, ALockedFileNeverHoldsUpAMatch) {
    test::TempFolder folder{"volbrand-fairness"};
    const fs::path file = folder.file("accounts.db");
    ServerProcess server({"--database", file.string(), "--match-seconds", "600"});
    Net net;
    Match match(net, server.port());
    ASSERT_TRUE(match.start());

    // Another process takes the write lock for two seconds.
    Sql locker(file);
    ASSERT_TRUE(locker.exec("BEGIN EXCLUSIVE")) << locker.error();
    const auto locked_at = Clock::now();
    Clock::time_point released_at{};
    boost::asio::steady_timer release(net.io);
    release.expires_after(2s);
    release.async_wait([&](boost::system::error_code) {
        EXPECT_TRUE(locker.exec("ROLLBACK")) << locker.error();
        released_at = Clock::now();
    });

    // A sign-in meanwhile, which must write; the players' snapshots are read as it waits.
    const HttpReply late = http(net, server.port(), "POST", "/api/auth/google", sign_in_body("late"));
    const auto answered_at = Clock::now();
    ASSERT_TRUE(net.until([&] { return released_at != Clock::time_point{}; }, 10s));
    net.until([] { return false; }, 300ms);

    // The snapshots kept coming all through the lock.
    for (const Player* p : {&match.red, &match.blue}) {
        Clock::time_point last = locked_at;
        Clock::duration longest{};
        int during = 0;
        for (std::size_t i = 0; i < p->received.size(); ++i) {
            const auto at = p->received_at[i];
            if (!std::holds_alternative<Snapshot>(p->received[i].detail) || at < locked_at || at > released_at)
                continue;
            longest = std::max(longest, at - last);
            last = at;
            ++during;
        }
        longest = std::max(longest, released_at - last);
        const auto longest_ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
        std::cout << "snapshots during the lock: " << during << ", longest gap " << longest_ms << " ms\n";
        EXPECT_LT(longest, 500ms);
        EXPECT_GE(during, 20) << "30 a second for two seconds";
        EXPECT_FALSE(p->ended);
    }

    // The sign-in waited for the lock, or was refused with a reason; either way it was answered.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(answered_at - locked_at);
    std::cout << "the sign-in during the lock answered " << late.status << " after " << waited.count() << " ms\n";
    if (late.status == 200) {
        EXPECT_GE(waited, 1500ms) << "it cannot have written while the file was locked";
    } else {
        EXPECT_TRUE(late.status == 500 || late.status == 503) << late.status;
        EXPECT_NE(late.body.find("\"error\""), std::string::npos) << late.body;
    }
    EXPECT_EQ(http(net, server.port(), "POST", "/api/auth/google", sign_in_body("after")).status, 200u);
}

TEST(Sessions, AnExpiredSessionIsRefusedLikeAnUnknownOne) {
    test::TempFolder folder{"volbrand-fairness"};
    const fs::path file = folder.file("accounts.db");
    ServerProcess server({"--database", file.string(), "--session-days", "1"});
    Net net;
    const std::string for_me = sign_in(net, server.port(), "ann");
    const std::string for_hello = sign_in(net, server.port(), "ann");
    ASSERT_FALSE(for_me.empty());
    ASSERT_FALSE(for_hello.empty());
    ASSERT_EQ(http(net, server.port(), "GET", "/api/me", {}, for_me).status, 200u);

    // Both sessions were last used two days ago.
    Sql sql(file);
    ASSERT_TRUE(sql.exec("UPDATE sessions SET used_at = used_at - 2 * 86400")) << sql.error();

    const std::string unknown(32, '0');
    const HttpReply expired_me = http(net, server.port(), "GET", "/api/me", {}, for_me);
    const HttpReply unknown_me = http(net, server.port(), "GET", "/api/me", {}, unknown);
    EXPECT_EQ(expired_me.status, 401u);
    EXPECT_EQ(expired_me.body, unknown_me.body);
    EXPECT_EQ(unknown_me.status, 401u);

    for (const std::string* token : {&for_hello, &unknown}) {
        Player player(net, server.port(), *token);
        EXPECT_FALSE(player.welcomed);
        const auto error = player.next<ServerMessage::Error>();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, "please sign in again");
        EXPECT_TRUE(player.ends());
    }
    // Signing in again gives a session that works.
    const std::string fresh = sign_in(net, server.port(), "ann");
    EXPECT_EQ(http(net, server.port(), "GET", "/api/me", {}, fresh).status, 200u);
}

TEST(SignIns, AreLimitedPerAddressCountedAndLogged) {
    ServerProcess server({"--sign-ins-per-minute", "3"});
    Net net;
    std::string token;
    for (int i = 0; i < 3; ++i) {
        const HttpReply in =
            http(net, server.port(), "POST", "/api/auth/google", sign_in_body("p" + std::to_string(i)));
        EXPECT_EQ(in.status, 200u) << i;
        if (i == 0) token = session_of(in.body);
    }
    const HttpReply refused = http(net, server.port(), "POST", "/api/auth/google", sign_in_body("p3"));
    EXPECT_EQ(refused.status, 429u);
    EXPECT_EQ(refused.body, R"({"error":"too many sign-ins from your address; try again in a minute"})");
    EXPECT_EQ(refused.content_type, "application/json; charset=utf-8");
    // Other requests are not sign-ins.
    EXPECT_EQ(http(net, server.port(), "GET", "/api/me", {}, token).status, 200u);
    EXPECT_EQ(http(net, server.port(), "POST", "/api/auth/google", sign_in_body("p4")).status, 429u);

    const std::string page = http(net, server.port(), "GET", "/metrics").body;
    EXPECT_EQ(sample(page, R"(volbrand_limit_refusals_total{limit="sign_in_rate"})"), 2.0) << page;
    EXPECT_TRUE(
        server.output_has("refused by limit sign_in_rate: a sign-in: too many from its address (from 127.0.0.1)"))
        << server.output();
}

TEST(GameConnections, OneAccountHasOneTheNewestTakesOver) {
    ServerProcess server;
    Net net;
    const std::string laptop = sign_in(net, server.port(), "ann");
    const std::string phone = sign_in(net, server.port(), "ann");
    const std::string other = sign_in(net, server.port(), "bob");
    ASSERT_FALSE(laptop.empty() || phone.empty() || other.empty());

    Player first(net, server.port(), laptop);
    ASSERT_TRUE(first.welcomed);
    first.send({ClientMessage::CreateRoom{1}});
    ASSERT_TRUE(first.next<RoomState>());
    Player bob(net, server.port(), other);
    ASSERT_TRUE(bob.welcomed);

    // Another session of the same account: the first connection hears why and is closed.
    Player second(net, server.port(), phone);
    ASSERT_TRUE(second.welcomed);
    const auto told = first.next<ServerMessage::Error>();
    ASSERT_TRUE(told);
    EXPECT_EQ(told->message, "you signed in somewhere else");
    EXPECT_TRUE(first.ends());
    EXPECT_TRUE(first.close_frame);
    // The newest plays on, in the room the first one had; another account was not touched.
    const auto seat = second.next<RoomState>();
    ASSERT_TRUE(seat);
    EXPECT_EQ(seat->players.size(), 1u);
    EXPECT_TRUE(seat->you_are_host);
    EXPECT_FALSE(bob.ended);

    // The same session again takes over in turn.
    Player third(net, server.port(), phone);
    ASSERT_TRUE(third.welcomed);
    const auto told_again = second.next<ServerMessage::Error>();
    ASSERT_TRUE(told_again);
    EXPECT_EQ(told_again->message, "you signed in somewhere else");
    EXPECT_TRUE(second.ends());
    EXPECT_FALSE(bob.ended);
    bob.send({ClientMessage::Ping{1.0}});
    EXPECT_TRUE(bob.next<ServerMessage::Pong>());
}

TEST(TooLargeRequests, TheRefusalIsReadNotReset) {
    ServerProcess server;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // A small send buffer keeps the client sending while the server answers, as over a real
    // network, instead of handing the whole body to loopback's large buffers at once.
    const int small = 16 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

    // A body far past the limit, sent whole as a client would, before reading the answer.
    const std::size_t body = 512 * 1024;
    std::string request =
        "POST /api/auth/google HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body) + "\r\n\r\n" + std::string(body, 'x');
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(sent, request.size()) << "the server read what was sent instead of resetting";

    std::string answer;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer;
    EXPECT_NE(answer.find(R"({"error":"the request is too large"})"), std::string::npos) << answer;
}

}  // namespace
}  // namespace vb::test
