// The browser sign-in server over raw sockets: its routes and exact responses, the state, the
// token hand-off, its threads, and what a slow or oversized request gets.
#include "client/account/login.hpp"
#include "client/account/login_http.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <thread>

#include "core/text.hpp"
#include "support/plain_socket.hpp"
#include "support/raw_http.hpp"
#include "support/threads.hpp"

namespace vb::account {
namespace {

using test::settled_thread_count;
using test::thread_count;
using test::threads_become;

const login::PageSettings test_page{R"({"apiKey":"k","authDomain":"d","projectId":"p","appId":"a"})", "/sdk/app.js",
                                    "/sdk/auth.js"};

LoginServer start_server(std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
    auto server = LoginServer::start({.page = test_page, .request_deadline = deadline});
    if (!server) throw std::runtime_error(server.error());
    return std::move(*server);
}

// A plain TCP client whose every wait has a generous deadline, so a broken server fails the
// test instead of hanging it.
class Client {
public:
    explicit Client(std::uint16_t port, bool ipv6 = false) : socket_(port, ipv6) {
        if (!socket_.connected()) ADD_FAILURE() << "cannot connect to the sign-in server";
    }

    // Sends everything; false when the server has gone.
    bool send_text(std::string_view text) { return socket_.send_all(text); }

    // Says that nothing more will come, as a client does once its request is out.
    void finish() { socket_.finish(); }

    // Everything until the server closes the connection.
    std::string receive_all() { return socket_.receive_all(); }

private:
    test::PlainSocket socket_;
};

std::string exchange(std::uint16_t port, std::string_view request) {
    Client client(port);
    client.send_text(request);
    client.finish();
    return client.receive_all();
}

std::string post_token(const LoginServer& server, std::string_view body) {
    return exchange(server.port(),
                    cat("POST /token?state=", server.state(),
                        " HTTP/1.1\r\nHost: localhost\r\nContent-Length: ", body.size(), "\r\n\r\n", body));
}

const std::string forbidden = login::response("403 Forbidden", "text/plain", "forbidden");
const std::string not_found = login::response("404 Not Found", "text/plain", "not found");
const std::string signed_in = login::response("200 OK", "text/plain", "signed in");

TEST(LoginServer, AnswersEachRouteExactly) {
    LoginServer server = start_server();
    const std::string s = server.state();
    const std::string page = login::response("200 OK", "text/html; charset=utf-8", login::page(s, test_page));
    const std::string token_16384(16384, 't');
    struct Case {
        const char* name;
        std::string request;
        std::string expected;
    };
    const Case cases[] = {
        {"the page", cat("GET /?state=", s, " HTTP/1.1\r\nHost: x\r\n\r\n"), page},
        {"the state among other parts", cat("GET /?x=1&state=", s, "&y HTTP/1.1\r\n\r\n"), page},
        {"no query", "GET / HTTP/1.1\r\n\r\n", forbidden},
        {"an empty state", "GET /?state= HTTP/1.1\r\n\r\n", forbidden},
        {"a different state", "GET /?state=0123456789abcdef0123456789abcdef HTTP/1.1\r\n\r\n", forbidden},
        {"the state with more after it", cat("GET /?state=", s, "0 HTTP/1.1\r\n\r\n"), forbidden},
        {"the state's name in capitals", cat("GET /?STATE=", s, " HTTP/1.1\r\n\r\n"), forbidden},
        {"a token without the state", "POST /token HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", forbidden},
        {"Content-Length 0", cat("POST /token?state=", s, " HTTP/1.1\r\nContent-Length: 0\r\n\r\n"), forbidden},
        {"no Content-Length", cat("POST /token?state=", s, " HTTP/1.1\r\n\r\n"), forbidden},
        {"Content-Length not a number", cat("POST /token?state=", s, " HTTP/1.1\r\nContent-Length: 1x\r\n\r\n1x"),
         forbidden},
        {"Content-Length 16385", cat("POST /token?state=", s, " HTTP/1.1\r\nContent-Length: 16385\r\n\r\n"), forbidden},
        {"Content-Length 16384",
         cat("POST /token?state=", s, " HTTP/1.1\r\nContent-Length: 16384\r\n\r\n", token_16384), signed_in},
        {"CONTENT-LENGTH in capitals",
         cat("POST /token?state=", s, " HTTP/1.1\r\nCONTENT-LENGTH:   12  \r\n\r\nabcdefghijkl"), signed_in},
        {"GET /token", cat("GET /token?state=", s, " HTTP/1.1\r\n\r\n"), not_found},
        {"POST /", cat("POST /?state=", s, " HTTP/1.1\r\nContent-Length: 1\r\n\r\nx"), not_found},
        {"GET /index.html", cat("GET /index.html?state=", s, " HTTP/1.1\r\n\r\n"), not_found},
        {"a method in small letters", cat("get /?state=", s, " HTTP/1.1\r\n\r\n"), not_found},
        {"nothing at all", "", not_found},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exchange(server.port(), c.request), c.expected);
    }
    // Exactly the two accepted posts handed over their tokens.
    EXPECT_EQ(server.try_token(), token_16384);
    EXPECT_EQ(server.try_token(), "abcdefghijkl");
    EXPECT_EQ(server.try_token(), std::nullopt);
}

TEST(LoginServer, EveryResponseHasTheFourHeaders) {
    const std::string text = login::response("200 OK", "text/plain", "signed in");
    EXPECT_EQ(text,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\nsigned in");
    // The byte count, not the character count.
    EXPECT_NE(login::response("200 OK", "text/plain", "\xc3\xa9").find("Content-Length: 2\r\n"), std::string::npos);
}

TEST(LoginServer, ThePageHasItsStateAndSettingsFilledIn) {
    const std::string state = "00112233445566778899aabbccddeeff";
    const std::string page = login::page(state, test_page);
    EXPECT_NE(page.find(cat("fetch(\"/token?state=", state, "\"")), std::string::npos);
    EXPECT_NE(page.find(cat("initializeApp(", test_page.firebase_config, ")")), std::string::npos);
    EXPECT_NE(page.find(R"(import { initializeApp } from "/sdk/app.js";)"), std::string::npos);
    EXPECT_NE(page.find(R"(import { getAuth, GoogleAuthProvider, signInWithPopup } from "/sdk/auth.js";)"),
              std::string::npos);
    EXPECT_EQ(page.find("__"), std::string::npos) << "a placeholder was left";
    for (const char* text :
         {"<html lang=\"en\">", "<title>Sign in to Volbrand</title>", "<h1>VOLB<span>RAND</span></h1>",
          "<p id=\"status\">Sign in with your Google account to play.</p>",
          "<button id=\"go\">Sign in with Google</button>", "\"Waiting for Google...\"",
          "\"the game did not accept the sign-in\"", "\"Signed in. You can close this tab and go back to the game.\"",
          "\"Sign-in did not finish: \" + error.message"}) {
        EXPECT_NE(page.find(text), std::string::npos) << text;
    }
    // A value that looks like a placeholder is not filled in again.
    login::PageSettings tricky = test_page;
    tricky.firebase_config = R"({"apiKey":"__STATE__"})";
    EXPECT_NE(login::page(state, tricky).find(R"({"apiKey":"__STATE__"})"), std::string::npos);
}

TEST(LoginServer, TokensArriveCleanedAndInOrder) {
    LoginServer server = start_server();
    EXPECT_EQ(server.try_token(), std::nullopt);
    EXPECT_EQ(post_token(server, " ey.first \r\n"), signed_in);
    EXPECT_EQ(post_token(server, "\t\xe3\x80\x80second\xc2\xa0\n"), signed_in);  // Unicode spaces
    EXPECT_EQ(post_token(server, "bad\xff\xc3(x"), signed_in);
    EXPECT_EQ(server.try_token(), "ey.first");
    EXPECT_EQ(server.try_token(), "second");
    EXPECT_EQ(server.try_token(), "bad\xef\xbf\xbd\xef\xbf\xbd(x");
    EXPECT_EQ(server.try_token(), std::nullopt);
}

TEST(LoginServer, StateAndAddress) {
    LoginServer a = start_server();
    LoginServer b = start_server();
    for (const LoginServer* server : {&a, &b}) {
        ASSERT_EQ(server->state().size(), 32u);
        EXPECT_TRUE(std::ranges::all_of(server->state(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        })) << server->state();
        EXPECT_EQ(server->url(), cat("http://localhost:", server->port(), "/?state=", server->state()));
        EXPECT_NE(server->port(), 0);
    }
    EXPECT_NE(a.state(), b.state());
    EXPECT_NE(a.port(), b.port());
    // Both loopback addresses answer when the system has IPv6.
    if (a.ipv6()) {
        Client client(a.port(), true);
        client.send_text(cat("GET /?state=", a.state(), " HTTP/1.1\r\n\r\n"));
        EXPECT_TRUE(client.receive_all().starts_with("HTTP/1.1 200 OK\r\n"));
    }
}

TEST(LoginServer, ComparesTheStateWithoutStoppingAtTheFirstDifference) {
    EXPECT_TRUE(login::same_secret("abc", "abc"));
    EXPECT_FALSE(login::same_secret("abc", "abd"));
    EXPECT_FALSE(login::same_secret("xbc", "abc"));
    EXPECT_FALSE(login::same_secret("abc", "abcd"));
    EXPECT_TRUE(login::has_state("a=1&state=s&b", "s"));
    EXPECT_FALSE(login::has_state("state=s2", "s"));
    EXPECT_FALSE(login::has_state("", "s"));
}

TEST(LoginServer, DroppingItEndsItsThreads) {
    const std::size_t before = settled_thread_count();
    // A connection in the middle of its request, open past the server's end, does not keep
    // a thread alive either.
    std::optional<Client> slow;
    {
        LoginServer server = start_server();
        const std::size_t listeners = server.ipv6() ? 2 : 1;
        EXPECT_TRUE(threads_become(before + listeners)) << thread_count();
        slow.emplace(server.port());
        slow->send_text("GET /?state=");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it be taken
    }
    EXPECT_TRUE(threads_become(before)) << thread_count() << " threads, expected " << before;
    EXPECT_EQ(slow->receive_all(), "");
}

TEST(LoginServer, ASlowClientLosesItsConnectionAtTheDeadline) {
    // A short deadline for the test; a byte every 100 ms would keep a per-read timeout happy
    // for ever.
    LoginServer server = start_server(std::chrono::milliseconds(600));
    Client trickler(server.port());
    std::thread drip([&] {
        const std::string request =
            cat("POST /token?state=", server.state(), " HTTP/1.1\r\nContent-Length: 5\r\n\r\nslow!");
        for (const char c : request) {
            if (!trickler.send_text(std::string_view(&c, 1))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Queued behind the trickler on the same listener, this request is answered once the
    // trickler's time is up.
    EXPECT_EQ(post_token(server, "next"), signed_in);
    EXPECT_EQ(trickler.receive_all(), "");  // dropped without an answer
    drip.join();
    EXPECT_EQ(server.try_token(), "next");
    EXPECT_EQ(server.try_token(), std::nullopt);
}

// A browser sends every cookie it holds for `localhost`, whatever the port: a head of tens of
// kilobytes is served; past the bound it is answered 431 at once, whether the client has sent
// all of it or is still sending, and the server goes on serving.
TEST(LoginServer, LargeHeadsAreServedAndOversizedOnesRefused) {
    LoginServer server = start_server();
    const std::string get_line = cat("GET /?state=", server.state(), " HTTP/1.1\r\nHost: localhost:1\r\n");
    const auto cookie = [](std::size_t bytes) { return cat("Cookie: ", std::string(bytes, 'c'), "\r\n"); };
    const auto post = [&](std::string_view headers, std::string_view body) {
        return cat("POST /token?state=", server.state(), " HTTP/1.1\r\nHost: localhost:1\r\n", headers,
                   "Content-Length: ", body.size(), "\r\n\r\n", body);
    };
    std::string many_small;
    for (int i = 0; i < 9000; ++i) many_small += "X-Pad: aaaa\r\n";  // 117 000 bytes in short lines
    const std::string exact = [&] {
        // The head exactly at the bound, its blank line included.
        const std::string start = cat(get_line, "Cookie: ");
        return cat(start, std::string(login::max_head_bytes - start.size() - 4, 'c'), "\r\n\r\n");
    }();
    ASSERT_EQ(exact.size(), login::max_head_bytes);
    const std::string refused = login::head_too_large();

    const struct {
        const char* name;
        std::string request;
        std::string answer_starts;
        std::optional<std::string> token;
    } cases[] = {
        {"a 60 KiB cookie on the page", cat(get_line, cookie(60 * 1024), "\r\n"), "HTTP/1.1 200 OK\r\n", {}},
        {"a 60 KiB cookie on the token", post(cookie(60 * 1024), "tok-60k"), signed_in, "tok-60k"},
        {"the head exactly at the bound", exact, "HTTP/1.1 200 OK\r\n", {}},
        {"one byte past the bound", cat(exact.substr(0, exact.size() - 4), "c\r\n\r\n"), refused, {}},
        {"a 70 KiB cookie", cat(get_line, cookie(70 * 1024), "\r\n"), refused, {}},
        {"a 70 KiB cookie on the token", post(cookie(70 * 1024), "never"), refused, {}},
        {"many short headers", cat(get_line, many_small, "\r\n"), refused, {}},
        {"a request line without end", std::string(70 * 1024, 'G'), refused, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The client sends the whole request without saying it is done, then waits for the
        // answer and the end of the connection: a server that waited for more would hold it
        // until the 5 s deadline, which the elapsed time shows.
        const auto started = std::chrono::steady_clock::now();
        Client client(server.port());
        client.send_text(c.request);
        const std::string answer = client.receive_all();
        EXPECT_TRUE(answer.starts_with(c.answer_starts)) << answer.substr(0, 80);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << "held until the deadline";
        EXPECT_EQ(server.try_token(), c.token);
    }
    EXPECT_EQ(refused,
              "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\n"
              "Content-Length: 31\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
              "request header fields too large");

    // A client that sends far more than the server throws away after its answer loses the
    // connection instead of holding the listener.
    {
        Client flooder(server.port());
        std::thread flood([&] {
            const std::string chunk(64 * 1024, 'G');
            for (int i = 0; i < 64 && flooder.send_text(chunk); ++i) {
            }
        });
        EXPECT_TRUE(flooder.receive_all().starts_with(refused));
        flood.join();
    }
    EXPECT_EQ(post_token(server, "after"), signed_in);
    EXPECT_EQ(server.try_token(), "after");
}

// The end of the stream is final: a request that ends early is answered without reading the
// connection again (a second read after the end can wait for the whole deadline on a real
// socket, which is how an empty request once took 5 s).
TEST(LoginHandle, TheEndOfTheStreamIsNotReadTwice) {
    class EndingLink final : public login::Link {
    public:
        explicit EndingLink(std::string bytes) : bytes_(std::move(bytes)) {}
        std::optional<std::size_t> read_some(std::span<char> buffer) override {
            if (ended_) {
                ++reads_after_end;
                return std::nullopt;  // what a read that ran into the deadline gives
            }
            const std::size_t n = std::min(buffer.size(), bytes_.size() - at_);
            std::copy_n(bytes_.data() + at_, n, buffer.data());
            at_ += n;
            ended_ = n == 0;
            return n;
        }
        bool write_all(std::string_view bytes) override {
            written += bytes;
            return true;
        }
        std::string written;
        int reads_after_end = 0;

    private:
        std::string bytes_;
        std::size_t at_ = 0;
        bool ended_ = false;
    };
    const std::string state = "0123456789abcdef0123456789abcdef";
    const struct {
        const char* name;
        std::string request;
        std::string expected;
    } cases[] = {
        {"nothing at all", "", not_found},
        {"a request line alone", "GET /index.html HTTP/1.1", not_found},
        {"headers without the blank line", "GET /?state=ffff HTTP/1.1\r\nHost: x\r\n", forbidden},
        {"a body shorter than its length (dropped)",
         cat("POST /token?state=", state, " HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc"), ""},
    };
    for (const auto& c : cases) {
        EndingLink link(c.request);
        net::Queue<std::string> tokens;
        login::handle(link, state, {}, tokens);
        EXPECT_EQ(link.reads_after_end, 0) << c.name;
        EXPECT_EQ(link.written, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace vb::account
