// A whole match on a real server between two clients built on the client's own Connection:
// the room, the start, a steady stream of snapshots, kills, the result, and the room back with
// `playing` false. Each client is a small bot: it walks a fixed route from its bay into the
// east lane, aims at the other player and keeps firing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "server_harness.hpp"

namespace vb::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Routes on the Hangar from each team's first spawn point to where the two see each other.
const std::vector<Vec2> red_route{{-2.5f, -16.5f}, {7.8f, -16.3f}, {7.8f, -4.0f}};
const std::vector<Vec2> blue_route{{2.5f, 16.8f}, {10.0f, 16.8f}, {10.0f, 2.0f}};

struct Bot {
    Client client;
    std::vector<Vec2> route;
    std::size_t leg = 0;
    std::uint32_t you = 0;
    std::optional<Snapshot> latest;
    std::size_t read = 0;  // messages of `client.received` looked at
    std::size_t snapshots = 0;
    std::vector<MatchEvent> events;
    bool was_alive = true;
    std::uint64_t frame = 0;

    // Looks at what arrived; every snapshot's events are kept in order.
    void take() {
        client.pump();
        for (; read < client.received.size(); ++read) {
            if (auto* s = std::get_if<Snapshot>(&client.received[read].detail)) {
                ++snapshots;
                events.insert(events.end(), s->events.begin(), s->events.end());
                latest = *s;
            }
        }
    }

    // One frame of controls: along the route, aiming at the other player, firing.
    InputState controls() {
        InputState input;
        if (!latest) return input;
        const auto me = std::ranges::find(latest->players, you, &PlayerState::id);
        if (me == latest->players.end()) return input;
        if (!me->alive) {
            was_alive = false;
            return input;
        }
        if (!was_alive) leg = 0;  // back in the bay: walk the route again
        was_alive = true;
        if (leg < route.size()) {
            const Vec2 to = route[leg] - me->position;
            const float length = std::sqrt(to.x * to.x + to.z * to.z);
            if (length < 0.2f)
                ++leg;
            else
                input.move_axis = {to.x / length, -to.z / length};  // up is towards -z
        }
        input.aim_at = me->position + me->aim;
        for (const PlayerState& other : latest->players)
            if (other.id != you && other.alive) input.aim_at = other.position;
        input.fire_held = true;
        input.fire_pressed = frame++ % 4 == 0;  // single-shot guns need a fresh press
        return input;
    }
};

TEST(ServerMatch, AWholeMatchBetweenTwoClients) {
    server::ServerConfig config;
    config.lobby.match_seconds = 20.0f;
    config.lobby.results_pause = 1.0f;
    const auto server = start_server(config);
    Bot red{Client(server->url(), signed_in(*server, "red")), red_route};
    Bot blue{Client(server->url(), signed_in(*server, "blue")), blue_route};

    red.client.send({ClientMessage::CreateRoom{1}});
    const auto room = red.client.next<RoomState>();
    ASSERT_TRUE(room.has_value());
    blue.client.send({ClientMessage::JoinRoom{room->code}});
    ASSERT_TRUE(blue.client.next<RoomState>().has_value());
    red.client.send({ClientMessage::StartMatch{}});
    const auto red_start = red.client.next<ServerMessage::MatchStarted>();
    const auto blue_start = blue.client.next<ServerMessage::MatchStarted>();
    ASSERT_TRUE(red_start && blue_start);
    red.you = red_start->you;
    blue.you = blue_start->you;

    const auto began = Clock::now();
    while (Clock::now() - began < 40s) {
        red.take();
        blue.take();
        if (red.latest && red.latest->result && blue.latest && blue.latest->result) break;
        red.client.send({ClientMessage::Input{red.controls()}});
        blue.client.send({ClientMessage::Input{blue.controls()}});
        std::this_thread::sleep_for(16ms);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    ASSERT_TRUE(red.latest && red.latest->result) << "no result after " << seconds << " s";
    ASSERT_TRUE(blue.latest && blue.latest->result);

    // Snapshots came at a steady 30 a second, the same events to both, each once.
    EXPECT_GT(static_cast<double>(red.snapshots), 25.0 * seconds);
    EXPECT_EQ(red.events, blue.events);
    const Snapshot& end = *red.latest;
    std::uint32_t kills = 0;
    for (const MatchEvent& e : red.events) kills += std::holds_alternative<MatchEvent::Kill>(e.detail);
    EXPECT_GE(kills, 1u) << "the bots never killed each other";
    EXPECT_EQ(kills, end.red_kills + end.blue_kills);
    ASSERT_FALSE(red.events.empty());
    EXPECT_EQ(red.events.back(), MatchEvent{MatchEvent::Over{*end.result}});
    if (end.red_kills != end.blue_kills) {
        EXPECT_EQ(*end.result, MatchResult::won(end.red_kills > end.blue_kills ? Team::Red : Team::Blue));
    }

    // The room comes back, not playing, after the pause; nothing but that after the result.
    for (Bot* bot : {&red, &blue}) {
        const auto back = bot->client.next<RoomState>(bot->read, 3s);
        ASSERT_TRUE(back.has_value());
        EXPECT_FALSE(back->playing);
        EXPECT_EQ(back->players.size(), 2u);
    }
}

}  // namespace
}  // namespace vb::test
