// The program near its connection cap: connections that trickle their request headers fill
// it, yet players still sign in, say hello and play, since the oldest connection not yet in
// the game makes room for each newcomer and such connections get a shorter deadline while
// the server is crowded; a player who has said hello is never closed for it.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <memory>
#include <vector>

#include "program_harness.hpp"

namespace vb::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A client that sends a request line and then one header byte every 200 ms, never ending
// its headers; it notes when the server closes it.
class Trickler {
public:
    Trickler(Net& net, std::uint16_t port) : socket_(net.io), timer_(net.io) {
        socket_.async_connect({asio::ip::make_address("127.0.0.1"), port}, [this](boost::system::error_code ec) {
            if (ec) return end();
            connected = true;
            opened_at = Clock::now();
            send("GET /api/sign-in-methods HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
            read();
            drip();
        });
    }
    ~Trickler() {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

    bool connected = false;
    bool closed = false;  // by the server
    Clock::time_point opened_at{};
    Clock::time_point closed_at{};

private:
    void send(std::string text) {
        auto shared = std::make_shared<std::string>(std::move(text));
        asio::async_write(socket_, asio::buffer(*shared), [shared](boost::system::error_code, std::size_t) {});
    }
    void read() {
        socket_.async_read_some(asio::buffer(sink_), [this](boost::system::error_code ec, std::size_t) {
            if (ec) return end();
            read();
        });
    }
    void drip() {
        timer_.expires_after(200ms);
        timer_.async_wait([this](boost::system::error_code ec) {
            if (ec || closed) return;
            send("a");
            drip();
        });
    }
    void end() {
        if (closed) return;
        closed = true;
        closed_at = Clock::now();
        timer_.cancel();
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    std::array<char, 256> sink_{};
};

using Tricklers = std::vector<std::unique_ptr<Trickler>>;

void trickle(Net& net, std::uint16_t port, Tricklers& into, std::size_t count) {
    const std::size_t from = into.size();
    for (std::size_t i = 0; i < count; ++i) into.push_back(std::make_unique<Trickler>(net, port));
    ASSERT_TRUE(net.until([&] {
        for (std::size_t i = from; i < into.size(); ++i)
            if (!into[i]->connected && !into[i]->closed) return false;
        return true;
    }));
}

TEST(ServerProgram, SlowConnectionsAtTheCapMakeRoomForPlayers) {
    constexpr std::size_t cap = 10;
    ServerProcess server(
        {"--max-connections", std::to_string(cap), "--match-seconds", "600", "--admin-listen", "127.0.0.1:0"});
    Net net;
    Tricklers slow;
    trickle(net, server.port(), slow, cap);
    net.until([] { return false; }, 300ms);  // the server has taken them all

    // The cap is full of connections that never finish a request; players get in all the same.
    Match match(net, server.port());
    ASSERT_FALSE(match.red_session.empty());
    ASSERT_FALSE(match.blue_session.empty());
    ASSERT_TRUE(match.red.welcomed);
    ASSERT_TRUE(match.blue.welcomed);
    ASSERT_TRUE(match.start());

    // Each newcomer at the cap took the place of the oldest slow one, long before its deadline.
    std::size_t made_room = 0;
    for (const auto& s : slow) made_room += s->closed ? 1 : 0;
    EXPECT_GE(made_room, 2u);
    // ...and the operators see each counted as a refusal by that limit (a closing the slow
    // side has not yet noticed included).
    const std::string page = http(net, *server.admin_port(), "GET", "/metrics").body;
    EXPECT_GE(sample(page, R"(volbrand_limit_refusals_total{limit="crowded"})").value_or(0),
              static_cast<double>(made_room))
        << page;

    // More slow ones than the room left: they push each other out, never the players, and
    // while the server stays crowded (90% full) those left get 2 s rather than the usual 10 s.
    Tricklers more;
    trickle(net, server.port(), more, cap);
    const std::size_t snapshots = match.red.received.size();
    net.until([] { return false; }, 3s);
    EXPECT_FALSE(match.red.ended);
    EXPECT_FALSE(match.blue.ended);
    EXPECT_GT(match.red.received.size(), snapshots + 30);
    ASSERT_TRUE(net.until([&] {
        for (const auto& s : more)
            if (!s->closed) return false;
        return true;
    }));
    for (const auto& s : more) EXPECT_LT(s->closed_at - s->opened_at, 8s);
    EXPECT_FALSE(match.red.ended);
    EXPECT_FALSE(match.blue.ended);
}

TEST(ServerProgram, PlayersWhoSaidHelloAreNeverClosedToMakeRoom) {
    constexpr std::size_t cap = 3;
    ServerProcess server({"--max-connections", std::to_string(cap)});
    Net net;
    const std::string sessions[] = {sign_in(net, server.port(), "one"), sign_in(net, server.port(), "two"),
                                    sign_in(net, server.port(), "three")};
    net.until([] { return false; }, 300ms);  // the sign-ins' connections have closed
    Player one(net, server.port(), sessions[0]);
    Player two(net, server.port(), sessions[1]);
    Player three(net, server.port(), sessions[2]);
    ASSERT_TRUE(one.welcomed && two.welcomed && three.welcomed);

    // Full of players: a newcomer is turned away, and nobody is closed for it.
    Tricklers slow;
    trickle(net, server.port(), slow, 1);
    ASSERT_TRUE(net.until([&] { return slow[0]->closed; }));
    net.until([] { return false; }, 300ms);
    EXPECT_FALSE(one.ended || two.ended || three.ended);
}

}  // namespace
}  // namespace vb::test
