// Rooms across game servers on one PostgreSQL database: the directory's claims, leases and
// look-ups; then two server programs sharing the database, a room made on one and joined by
// its code through the other, the match played through the relay byte for byte, the accounts
// shared, and the relay closing with the server it leads to. Skipped without the tests'
// PostgreSQL server.
#include "server/fleet/room_directory.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <thread>

#include "program_harness.hpp"
#include "store_location.hpp"

namespace vb::test {
namespace {

using server::RoomDirectory;

std::unique_ptr<RoomDirectory> directory(const StoreLocation& location, std::string self,
                                         std::chrono::seconds lease = 30s) {
    auto opened = RoomDirectory::open(location.location(), std::move(self), lease);
    EXPECT_TRUE(opened.has_value()) << opened.error();
    return opened ? std::move(*opened) : nullptr;
}

TEST(RoomDirectory, ACodeHasOneServerWhileItsLeaseRuns) {
    auto location = StoreLocation::make(StoreKind::Postgres);
    if (!location) GTEST_SKIP() << location.error();
    const auto a = directory(*location, "ws://10.0.0.1:8080", 1s);
    const auto b = directory(*location, "ws://10.0.0.2:8080", 1s);
    ASSERT_TRUE(a && b);

    EXPECT_EQ(a->claim("ACDEFG"), true);
    EXPECT_EQ(b->claim("ACDEFG"), false) << "held by the other";
    EXPECT_EQ(a->claim("ACDEFG"), false) << "a code is claimed once";
    EXPECT_EQ(b->find("ACDEFG").value(), "ws://10.0.0.1:8080");
    EXPECT_EQ(b->find("HJKMNP").value(), std::nullopt);
    EXPECT_TRUE(b->release("ACDEFG").has_value());
    EXPECT_EQ(a->find("ACDEFG").value(), "ws://10.0.0.1:8080") << "only its holder forgets it";

    // Renewed, the lease runs on; a code of this server's left out runs out.
    EXPECT_EQ(a->claim("HJKMNP"), true);
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(a->renew({"ACDEFG"}).has_value());
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(b->find("ACDEFG").value(), "ws://10.0.0.1:8080");
    EXPECT_EQ(b->find("HJKMNP").value(), std::nullopt);

    // A server that stops renewing (it died) loses its rooms when the lease runs out.
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(b->find("ACDEFG").value(), std::nullopt);
    EXPECT_EQ(b->claim("ACDEFG"), true);
    EXPECT_EQ(a->find("ACDEFG").value(), "ws://10.0.0.2:8080");
    ASSERT_TRUE(a->release("ACDEFG").has_value());
    EXPECT_EQ(a->find("ACDEFG").value(), "ws://10.0.0.2:8080");
    ASSERT_TRUE(b->release("ACDEFG").has_value());
    EXPECT_EQ(a->find("ACDEFG").value(), std::nullopt);

    // A server that stops forgets all of its codes, and no other's.
    EXPECT_EQ(a->claim("QRTUVW"), true);
    EXPECT_EQ(b->claim("XY3467"), true);
    ASSERT_TRUE(a->release_all().has_value());
    EXPECT_EQ(b->find("QRTUVW").value(), std::nullopt);
    EXPECT_EQ(a->find("XY3467").value(), "ws://10.0.0.2:8080");
}

TEST(RoomDirectory, AdvertisedAddresses) {
    struct Case {
        const char* text;
        const char* address;  // nullptr: refused
    };
    const Case cases[] = {
        {"ws://10.0.0.7:8080", "ws://10.0.0.7:8080"},
        {"ws://10.0.0.7", "ws://10.0.0.7:4100"},
        {"ws://[fd00::7]", "ws://[fd00::7]:4100"},
        {"ws://[fd00::7]:81", "ws://[fd00::7]:81"},
        {"wss://10.0.0.7:8080", nullptr},
        {"ws://game-0.internal:8080", nullptr},
        {"ws://10.0.0.7:0", nullptr},
        {"ws://10.0.0.7:http", nullptr},
        {"10.0.0.7:8080", nullptr},
    };
    for (const Case& c : cases) {
        const auto address = server::advertised_address(c.text, 4100);
        if (!c.address) {
            EXPECT_FALSE(address) << c.text;
            continue;
        }
        EXPECT_EQ(address, c.address) << c.text;
        EXPECT_TRUE(server::parse_ws_address(*address)) << c.text;
    }
}

// The rows the directory holds for `code`.
int rows_of(const StoreLocation& location, const std::string& code) {
    return location.run("SELECT 1 FROM room_directory WHERE code = '" + code + "'").value_or(-1);
}

bool is_snapshot(const std::string& text) { return text.find(R"("type":"snapshot")") != std::string::npos; }

TEST(RoomsAcrossServers, AJoinOnAnotherServerIsCarriedToTheRoomsServer) {
    auto location = StoreLocation::make(StoreKind::Postgres);
    if (!location) GTEST_SKIP() << location.error();
    const std::vector<std::string> shared{"--database", location->location(), "--advertise", "ws://127.0.0.1"};
    ServerProcess one(shared);
    ServerProcess two(shared);
    Net net;

    // The accounts are shared: a name taken through one server is taken through the other.
    const std::string red_session = sign_in(net, one.port(), "red");
    const std::string blue_session = sign_in(net, two.port(), "blue");
    ASSERT_FALSE(red_session.empty());
    ASSERT_FALSE(blue_session.empty());
    const std::string other = sign_in(net, two.port(), "other");
    ASSERT_FALSE(other.empty());
    for (const auto& [port, name] : {std::pair{two.port(), "RED"}, std::pair{one.port(), "blue"}}) {
        const HttpReply taken =
            http(net, port, "PUT", "/api/me/username", std::string(R"({"username":")") + name + "\"}", other);
        EXPECT_EQ(taken.status, 400u) << name;
        EXPECT_NE(taken.body.find("that username is taken"), std::string::npos) << taken.body;
    }

    Player red(net, one.port(), red_session);
    Player blue(net, two.port(), blue_session);  // its session was made through the other server
    const std::string green_session = sign_in(net, two.port(), "green");
    std::optional<Player> green(std::in_place, net, two.port(), green_session);
    ASSERT_TRUE(red.welcomed && blue.welcomed && green->welcomed);

    // An unknown code is what it always was; so is a code whose server cannot be reached.
    blue.send({ClientMessage::JoinRoom{"ACDEFG"}});
    EXPECT_TRUE(blue.next<ServerMessage::Error>(
        0, [](const auto& e) { return e.message == "there is no room with that code"; }))
        << (blue.texts.empty() ? std::string("(nothing)") : blue.texts.back()) << "\n"
        << two.log() << two.output();
    ASSERT_EQ(
        location->run("INSERT INTO room_directory VALUES ('HJKMNP', 'ws://127.0.0.1:1', now() + interval '1 minute')"),
        0);
    blue.send({ClientMessage::JoinRoom{"hjk-mnp"}});
    EXPECT_TRUE(blue.next<ServerMessage::Error>(
        0, [](const auto& e) { return e.message == "the room's game server cannot be reached; try again"; }));

    red.send({ClientMessage::CreateRoom{2}});
    const auto room = red.next<RoomState>();
    ASSERT_TRUE(room);
    EXPECT_EQ(rows_of(*location, room->code), 1);
    const std::size_t before = blue.received.size();
    blue.send({ClientMessage::JoinRoom{room->code}});
    const auto joined = blue.next<RoomState>(before);
    ASSERT_TRUE(joined) << "no room through the other server";
    EXPECT_EQ(joined->code, room->code);
    EXPECT_EQ(joined->players.size(), 2u);
    EXPECT_FALSE(joined->you_are_host);
    green->send({ClientMessage::JoinRoom{room->code}});
    ASSERT_TRUE(green->next<RoomState>(0, [](const RoomState& r) { return r.players.size() == 3; }));
    ASSERT_TRUE(red.next<RoomState>(1, [](const RoomState& r) { return r.players.size() == 3; }));

    red.send({ClientMessage::StartMatch{}});
    ASSERT_TRUE(blue.next<ServerMessage::MatchStarted>(before));
    ASSERT_TRUE(net.until([&] { return std::ranges::count_if(blue.texts, is_snapshot) >= 10; }));
    blue.send({ClientMessage::Ping{42.0}});
    EXPECT_TRUE(blue.next<ServerMessage::Pong>(before));
    // A snapshot is encoded once for its room: through the relay it arrives as it left.
    std::vector<std::string> carried;
    std::ranges::copy_if(blue.texts, std::back_inserter(carried), is_snapshot);
    ASSERT_TRUE(net.until([&] {
        return std::ranges::all_of(carried,
                                   [&](const std::string& t) { return std::ranges::count(red.texts, t) == 1; });
    })) << "a snapshot changed on the way";

    // A player carried there goes: the room's server sees it go.
    green.reset();
    EXPECT_TRUE(red.next<Snapshot>(
        0, [](const Snapshot& s) { return s.left && std::ranges::count(*s.left, std::string("green")) == 1; }));

    // The server holding the room goes: the player carried there is closed too.
    one.signal(SIGINT);
    EXPECT_TRUE(red.ends());
    EXPECT_TRUE(blue.ends());
    EXPECT_TRUE(blue.close_frame);
    EXPECT_EQ(one.wait_exit(patience), 0);
    EXPECT_TRUE(net.until([&] { return rows_of(*location, room->code) == 0; })) << "the closed room's row stays";
}

}  // namespace
}  // namespace vb::test
