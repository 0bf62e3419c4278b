// The lobby without sockets: rooms, teams, hosts, refusals, the match clock, snapshots and the
// room coming back, with every message decoded as a client would read it.
#include "server/rooms/lobby.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/rng.hpp"

namespace vb::server {
namespace {

struct LobbyFixture : ::testing::Test {
    std::map<ClientId, std::vector<ServerMessage>> inbox;
    int codes_made = 0;
    std::vector<std::string> codes{"ACDEFG", "HJKMNP", "QRTUVW"};

    Lobby make(LobbySettings settings = {}) {
        rng::seed(7);
        codes_made = 0;
        auto content = MatchContent::builtin();
        EXPECT_TRUE(content.has_value());
        return Lobby(
            settings, std::move(*content),
            [this](ClientId client, Lobby::Text text) {
                auto message = ServerMessage::decode(*text);
                ASSERT_TRUE(message.has_value()) << message.error() << " in " << *text;
                inbox[client].push_back(std::move(*message));
            },
            [this] { return codes[static_cast<std::size_t>(codes_made++) % codes.size()]; });
    }

    // Every message of one type that `client` got, taking them out of its inbox.
    template <class M>
    std::vector<M> take(ClientId client) {
        std::vector<M> found;
        for (const ServerMessage& m : inbox[client])
            if (const auto* wanted = std::get_if<M>(&m.detail)) found.push_back(*wanted);
        std::erase_if(inbox[client], [](const ServerMessage& m) { return std::holds_alternative<M>(m.detail); });
        return found;
    }
    std::vector<std::string> errors(ClientId client) {
        std::vector<std::string> texts;
        for (const auto& e : take<ServerMessage::Error>(client)) texts.push_back(e.message);
        return texts;
    }
    static ClientMessage create(std::uint64_t size) { return {ClientMessage::CreateRoom{size}}; }
    static ClientMessage join(std::string code) { return {ClientMessage::JoinRoom{std::move(code)}}; }
};

TEST_F(LobbyFixture, CreatingARoomChecksTheTeamSize) {
    struct Case {
        std::uint64_t size;
        bool made;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{4, true}, Case{5, false},
                         Case{std::numeric_limits<std::uint64_t>::max(), false}}) {
        Lobby lobby = make();
        lobby.enter(1, "ann");
        lobby.handle(1, create(c.size));
        const auto rooms = take<RoomState>(1);
        SCOPED_TRACE(c.size);
        if (c.made) {
            ASSERT_EQ(rooms.size(), 1u);
            EXPECT_EQ(rooms[0].code, "ACDEFG");
            EXPECT_EQ(rooms[0].team_size, c.size);
            EXPECT_TRUE(rooms[0].you_are_host);
            EXPECT_FALSE(rooms[0].playing);
            EXPECT_EQ(rooms[0].players, (std::vector<RoomPlayer>{{"ann", Team::Red, true}}));
        } else {
            EXPECT_TRUE(rooms.empty());
            EXPECT_EQ(errors(1), std::vector<std::string>{"a team has 1 to 4 players"});
            EXPECT_EQ(lobby.room_count(), 0u);
        }
    }
}

TEST_F(LobbyFixture, JoinersFillTheSmallerTeamRedOnATieUntilTheRoomIsFull) {
    Lobby lobby = make();
    for (ClientId c = 1; c <= 5; ++c) lobby.enter(c, "p" + std::to_string(c));
    lobby.handle(1, create(2));
    lobby.handle(2, join("acdefg"));   // typed in lower case
    lobby.handle(3, join("ACD-EFG"));  // with a dash
    lobby.handle(4, join(" ACDEFG"));
    lobby.handle(5, join("ACDEFG"));

    EXPECT_EQ(errors(5), std::vector<std::string>{"that room is full"});
    // Every member heard of every change; the last state is the same for all but the host flag.
    const auto last = take<RoomState>(2).back();
    EXPECT_EQ(
        last.players,
        (std::vector<RoomPlayer>{
            {"p1", Team::Red, true}, {"p2", Team::Blue, false}, {"p3", Team::Red, false}, {"p4", Team::Blue, false}}));
    EXPECT_FALSE(last.you_are_host);
    EXPECT_EQ(take<RoomState>(1).size(), 4u);  // created, then three joins
    EXPECT_TRUE(take<RoomState>(1).empty());
}

TEST_F(LobbyFixture, JoinRefusals) {
    Lobby lobby = make();
    for (ClientId c = 1; c <= 3; ++c) lobby.enter(c, "p" + std::to_string(c));
    lobby.handle(1, create(1));
    for (const char* typed : {"ZZZZZZ", "HJKMNP", "", "ACDEFGH", "ACDEF", "ACDEF\xC3\xA9"}) {
        lobby.handle(2, join(typed));
        EXPECT_EQ(errors(2), std::vector<std::string>{"there is no room with that code"}) << typed;
    }
    lobby.handle(1, join("ACDEFG"));
    EXPECT_EQ(errors(1), std::vector<std::string>{"you are already in a room; leave it first"});
    lobby.handle(2, join("ACDEFG"));
    lobby.handle(1, ClientMessage{ClientMessage::StartMatch{}});
    lobby.handle(3, join("ACDEFG"));
    EXPECT_EQ(errors(3), std::vector<std::string>{"a match is already running in that room"});
}

TEST_F(LobbyFixture, TheHostPassesOnAndAnEmptyRoomDisappears) {
    Lobby lobby = make();
    for (ClientId c = 1; c <= 3; ++c) lobby.enter(c, "p" + std::to_string(c));
    lobby.handle(1, create(2));
    lobby.handle(2, join("ACDEFG"));
    lobby.handle(3, join("ACDEFG"));
    inbox.clear();

    lobby.handle(1, ClientMessage{ClientMessage::LeaveRoom{}});
    EXPECT_EQ(take<ServerMessage::LeftRoom>(1).size(), 1u);
    const auto seen_by_2 = take<RoomState>(2);
    ASSERT_EQ(seen_by_2.size(), 1u);
    EXPECT_TRUE(seen_by_2[0].you_are_host);
    EXPECT_EQ(seen_by_2[0].players, (std::vector<RoomPlayer>{{"p2", Team::Blue, true}, {"p3", Team::Red, false}}));
    EXPECT_FALSE(take<RoomState>(3).at(0).you_are_host);

    lobby.leave(2);  // the connection went
    lobby.handle(3, ClientMessage{ClientMessage::LeaveRoom{}});
    EXPECT_EQ(lobby.room_count(), 0u);
    // Leaving when in no room is still answered.
    lobby.handle(3, ClientMessage{ClientMessage::LeaveRoom{}});
    EXPECT_EQ(take<ServerMessage::LeftRoom>(3).size(), 2u);
}

TEST_F(LobbyFixture, StartRefusals) {
    Lobby lobby = make();
    for (ClientId c = 1; c <= 2; ++c) lobby.enter(c, "p" + std::to_string(c));
    const ClientMessage start{ClientMessage::StartMatch{}};
    lobby.handle(1, start);
    EXPECT_EQ(errors(1), std::vector<std::string>{"you are not in a room"});
    lobby.handle(1, create(2));
    lobby.handle(1, start);
    EXPECT_EQ(errors(1), std::vector<std::string>{"both teams need a player"});
    lobby.handle(2, join("ACDEFG"));
    lobby.handle(2, start);
    EXPECT_EQ(errors(2), std::vector<std::string>{"only the host can start the match"});
    lobby.handle(1, start);
    ASSERT_EQ(take<ServerMessage::MatchStarted>(1).size(), 1u);
    // Once it runs, another start from the host changes nothing and answers nothing.
    lobby.handle(1, start);
    EXPECT_TRUE(errors(1).empty());
    EXPECT_TRUE(take<ServerMessage::MatchStarted>(1).empty());
}

TEST_F(LobbyFixture, AMatchFromStartToTheRoomComingBack) {
    LobbySettings settings;
    settings.match_seconds = 2.0f;
    settings.results_pause = 0.5f;
    Lobby lobby = make(settings);
    lobby.enter(1, "ann");
    lobby.enter(2, "bob");
    lobby.handle(1, create(1));
    lobby.handle(2, join("ACDEFG"));
    inbox.clear();
    lobby.handle(1, ClientMessage{ClientMessage::StartMatch{}});

    const auto started1 = take<ServerMessage::MatchStarted>(1);
    const auto started2 = take<ServerMessage::MatchStarted>(2);
    ASSERT_EQ(started1.size(), 1u);
    ASSERT_EQ(started2.size(), 1u);
    EXPECT_EQ(started1[0].map, "hangar");
    EXPECT_NE(started1[0].you, started2[0].you);
    EXPECT_TRUE(take<RoomState>(1).at(0).playing);
    EXPECT_TRUE(take<RoomState>(2).at(0).playing);
    ASSERT_EQ(take<Snapshot>(1).size(), 1u);  // where everyone starts, at once
    take<Snapshot>(2);

    // 2 s of match at 60 ticks and 30 snapshots a second; the deciding snapshot comes at once.
    std::vector<Snapshot> seen;
    for (int t = 0; t < 130 && (seen.empty() || !seen.back().result); ++t) {
        lobby.tick();
        for (Snapshot& s : take<Snapshot>(1)) seen.push_back(std::move(s));
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_GE(seen.size(), 60u);
    EXPECT_LE(seen.size(), 62u);
    const Snapshot& last = seen.back();
    ASSERT_TRUE(last.result.has_value());
    EXPECT_EQ(*last.result, MatchResult::draw());
    ASSERT_FALSE(last.events.empty());
    EXPECT_EQ(last.events.back(), MatchEvent{MatchEvent::Over{MatchResult::draw()}});
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_FALSE(seen[i].result.has_value());
    EXPECT_EQ(last.players.size(), 2u);
    EXPECT_EQ(last.players[0].name, "ann");
    EXPECT_FLOAT_EQ(last.players[0].health, 1.0f);  // a fraction of a full bar

    // Half a second later the room comes back, to both, not playing.
    EXPECT_TRUE(take<RoomState>(1).empty());
    for (int t = 0; t < 30; ++t) lobby.tick();
    EXPECT_TRUE(take<Snapshot>(1).empty());
    const auto back = take<RoomState>(1);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_FALSE(back[0].playing);
    EXPECT_FALSE(take<RoomState>(2).at(0).playing);
    EXPECT_EQ(lobby.match_count(), 0u);

    // And the next match can start.
    lobby.handle(1, ClientMessage{ClientMessage::StartMatch{}});
    EXPECT_EQ(take<ServerMessage::MatchStarted>(2).size(), 1u);
}

TEST_F(LobbyFixture, APressBetweenTicksIsNeverLostAndEachEventIsSentOnce) {
    Lobby lobby = make();
    lobby.enter(1, "ann");
    lobby.enter(2, "bob");
    lobby.handle(1, create(1));
    lobby.handle(2, join("ACDEFG"));
    lobby.handle(1, ClientMessage{ClientMessage::StartMatch{}});
    for (int t = 0; t < 90; ++t) lobby.tick();  // the first weapon is drawn
    inbox.clear();

    // A click and a release between two ticks: the tick still sees the press, and a click
    // fires even the automatic gun in hand once.
    InputState down;
    down.aim_at = {0.0f, 0.0f};
    down.fire_pressed = true;
    down.fire_held = true;
    InputState up = down;
    up.fire_pressed = false;
    up.fire_held = false;
    lobby.handle(1, ClientMessage{ClientMessage::Input{down}});
    lobby.handle(1, ClientMessage{ClientMessage::Input{up}});
    for (int t = 0; t < 30; ++t) lobby.tick();

    std::size_t shots = 0;
    for (const Snapshot& s : take<Snapshot>(1))
        for (const MatchEvent& e : s.events) shots += std::holds_alternative<MatchEvent::Shot>(e.detail);
    EXPECT_EQ(shots, 1u);
}

// A client that counts its inputs has each stepped once, in order, one per tick, and learns
// from each snapshot which it was; a tick with none waiting moves it nowhere; a burst is
// cut to the newest few. A client that does not count them is taken at its latest state.
TEST_F(LobbyFixture, CountedInputsAreSteppedOncePerTickInOrder) {
    LobbySettings every_tick;
    every_tick.snapshot_hz = every_tick.tick_hz;
    Lobby lobby = make(every_tick);
    lobby.enter(1, "counts");
    lobby.enter(2, "plain");
    lobby.handle(1, create(1));
    lobby.handle(2, join("ACDEFG"));
    lobby.handle(1, ClientMessage{ClientMessage::StartMatch{}});
    inbox.clear();

    struct Seen {
        std::optional<std::uint32_t> counts_seq;
        Vec2 counts_at;
        std::optional<std::uint32_t> plain_seq;
        Vec2 plain_at;
    };
    // One tick, and what its snapshot shows.
    const auto tick = [&] {
        lobby.tick();
        Seen seen;
        const std::vector<Snapshot> snapshots = take<Snapshot>(2);
        if (snapshots.size() != 1) {
            ADD_FAILURE() << snapshots.size() << " snapshots in one tick";
            return seen;
        }
        for (const PlayerState& p : snapshots.back().players) {
            (p.name == "counts" ? seen.counts_seq : seen.plain_seq) = p.input_seq;
            (p.name == "counts" ? seen.counts_at : seen.plain_at) = p.position;
        }
        return seen;
    };
    const auto send = [&](ClientId client, float x, std::optional<std::uint32_t> seq) {
        InputState controls;
        controls.move_axis = {x, 0.0f};
        lobby.handle(client, ClientMessage{ClientMessage::Input{controls, seq}});
    };

    const Seen start = tick();
    send(1, 1.0f, 5);
    send(2, 1.0f, std::nullopt);
    const Seen one = tick();
    EXPECT_EQ(one.counts_seq, 5u);
    EXPECT_EQ(one.plain_seq, std::nullopt);
    EXPECT_GT(one.counts_at.x, start.counts_at.x);
    EXPECT_GT(one.plain_at.x, start.plain_at.x);

    // Two inputs before a tick: stepped on two ticks, the walk right then the stop.
    send(1, 1.0f, 6);
    send(1, 0.0f, 7);
    const Seen two = tick();
    EXPECT_EQ(two.counts_seq, 6u);
    EXPECT_GT(two.counts_at.x, one.counts_at.x);
    const Seen three = tick();
    EXPECT_EQ(three.counts_seq, 7u);
    EXPECT_EQ(three.counts_at, two.counts_at);

    // Nothing waiting: the counting player stands; the latest state keeps the other walking.
    send(1, 1.0f, 8);
    const Seen four = tick();
    const Seen five = tick();
    EXPECT_EQ(five.counts_seq, 8u);
    EXPECT_EQ(five.counts_at, four.counts_at);
    EXPECT_GT(five.plain_at.x, four.plain_at.x);

    // A burst keeps only the newest few.
    for (std::uint32_t seq = 9; seq <= 20; ++seq) send(1, 0.0f, seq);
    EXPECT_EQ(tick().counts_seq, 20u - PendingInput::max_waiting + 1);

    // An input without a count is the written behaviour again: latest state, nothing reported.
    send(1, 0.0f, std::nullopt);
    EXPECT_EQ(tick().counts_seq, std::nullopt);
}

TEST_F(LobbyFixture, APlayerWhoLeavesMidMatchLeavesItRunning) {
    Lobby lobby = make();
    for (ClientId c = 1; c <= 3; ++c) lobby.enter(c, "p" + std::to_string(c));
    lobby.handle(1, create(2));
    lobby.handle(2, join("ACDEFG"));
    lobby.handle(3, join("ACDEFG"));
    lobby.handle(1, ClientMessage{ClientMessage::StartMatch{}});
    lobby.tick();
    inbox.clear();

    lobby.handle(3, ClientMessage{ClientMessage::LeaveRoom{}});
    const auto room = take<RoomState>(1);
    ASSERT_EQ(room.size(), 1u);
    EXPECT_TRUE(room[0].playing);
    EXPECT_EQ(room[0].players.size(), 2u);
    for (int t = 0; t < 10; ++t) lobby.tick();
    const auto snapshots = take<Snapshot>(2);
    ASSERT_FALSE(snapshots.empty());
    for (const Snapshot& s : snapshots) {
        EXPECT_EQ(s.players.size(), 2u);
        for (const PlayerState& p : s.players) EXPECT_NE(p.name, "p3");
    }
    EXPECT_EQ(lobby.match_count(), 1u);
    // Inputs from someone no longer in the match change nothing and break nothing.
    lobby.handle(3, ClientMessage{ClientMessage::Input{}});
    lobby.handle(1, ClientMessage{ClientMessage::LeaveRoom{}});
    lobby.handle(2, ClientMessage{ClientMessage::LeaveRoom{}});
    EXPECT_EQ(lobby.room_count(), 0u);
    lobby.tick();
}

// A connection that drops mid-match keeps its player's place for the away time: the figure
// stays, the others are told, and a new connection of the same account takes it back. Past
// the away time the place is gone, and a team with nobody connected that long loses.
TEST_F(LobbyFixture, ADroppedPlayerKeepsItsPlaceAndATeamGoneTooLongLoses) {
    LobbySettings settings;
    settings.away_seconds = 1.0f;  // 60 ticks
    Lobby lobby = make(settings);
    for (ClientId c = 1; c <= 3; ++c) lobby.enter(c, "p" + std::to_string(c));
    lobby.handle(1, create(2));
    lobby.handle(2, join("ACDEFG"));  // blue
    lobby.handle(3, join("ACDEFG"));  // red
    lobby.handle(1, ClientMessage{ClientMessage::StartMatch{}});
    lobby.tick();
    const std::uint32_t id3 = take<ServerMessage::MatchStarted>(3).at(0).you;
    inbox.clear();

    const auto newest = [&](ClientId client) {
        std::vector<Snapshot> snapshots = take<Snapshot>(client);
        EXPECT_FALSE(snapshots.empty());
        return snapshots.empty() ? Snapshot{} : snapshots.back();
    };
    const auto shown = [](const Snapshot& s, std::string_view name) {
        return std::ranges::count(s.players, name, &PlayerState::name) == 1;
    };

    lobby.leave(3);
    lobby.tick();
    lobby.tick();
    Snapshot s = newest(1);
    EXPECT_EQ(s.left, std::vector<std::string>{"p3"});
    EXPECT_TRUE(shown(s, "p3"));
    EXPECT_TRUE(take<RoomState>(1).empty());  // still in the room: nothing to tell the room

    // Back in time, on a new connection: the same figure, and the others are told.
    lobby.enter(7, "p3");
    const auto again = take<ServerMessage::MatchStarted>(7);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].you, id3);
    lobby.tick();
    lobby.tick();
    EXPECT_EQ(newest(1).back, std::vector<std::string>{"p3"});
    EXPECT_TRUE(shown(newest(7), "p3"));

    // Away past the time: gone for good, and the room says so.
    lobby.leave(7);
    for (int t = 0; t < 62; ++t) lobby.tick();
    EXPECT_FALSE(shown(newest(1), "p3"));
    const auto room = take<RoomState>(1);
    ASSERT_FALSE(room.empty());
    EXPECT_EQ(room.back().players.size(), 2u);

    // Blue's only player drops and stays away: red wins when the away time is up.
    lobby.leave(2);
    for (int t = 0; t < 58; ++t) lobby.tick();
    EXPECT_FALSE(newest(1).result.has_value());
    for (int t = 0; t < 4; ++t) lobby.tick();
    EXPECT_EQ(newest(1).result, MatchResult::won(Team::Red));
}

TEST(PendingInput, HostileValuesAreMadeHarmless) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    PendingInput pending;
    InputState first;
    first.aim_at = {3.0f, 4.0f};
    pending.take(first);

    struct Case {
        MoveAxis axis;
        Vec2 aim;
        MoveAxis want_axis;
        Vec2 want_aim;
    };
    for (const Case c : {Case{{nan, 5.0f}, {nan, 1.0f}, {0.0f, 1.0f}, {3.0f, 4.0f}},
                         Case{{-inf, 0.5f}, {1.0f, inf}, {-1.0f, 0.5f}, {3.0f, 4.0f}},
                         Case{{1.0f, -1.0f}, {1e30f, -1e30f}, {1.0f, -1.0f}, {max_aim_distance, -max_aim_distance}},
                         Case{{0.0f, 0.0f}, {-2.5f, 7.0f}, {0.0f, 0.0f}, {-2.5f, 7.0f}}}) {
        InputState input;
        input.move_axis = c.axis;
        input.aim_at = c.aim;
        pending.take(input);
        const InputState seen = pending.for_tick();
        EXPECT_EQ(seen.move_axis, c.want_axis);
        EXPECT_EQ(seen.aim_at, c.want_aim);
        if (c.want_aim != Vec2{3.0f, 4.0f}) {
            // Restore the remembered aim for the next case.
            InputState back;
            back.aim_at = {3.0f, 4.0f};
            pending.take(back);
        }
    }

    InputState press;
    press.reload = true;
    press.fire_pressed = true;
    pending.take(press);
    pending.take(InputState{});
    const InputState tick1 = pending.for_tick();
    EXPECT_TRUE(tick1.reload);
    EXPECT_TRUE(tick1.fire_pressed);
    const InputState tick2 = pending.for_tick();
    EXPECT_FALSE(tick2.reload);
    EXPECT_FALSE(tick2.fire_pressed);
}

TEST(RoomCodes, TypedCodesAreCleanedOrRefused) {
    struct Case {
        const char* typed;
        std::optional<std::string> code;
    };
    for (const Case& c : {Case{"ACDEFG", "ACDEFG"}, Case{"acdefg", "ACDEFG"}, Case{"AC DE-FG", "ACDEFG"},
                          Case{"ACDEF", std::nullopt}, Case{"ACDEFGH", std::nullopt}, Case{"ACDEF0", std::nullopt},
                          Case{"ACDEFO", std::nullopt}, Case{"", std::nullopt}, Case{"ACDEF\n", std::nullopt}}) {
        EXPECT_EQ(normalize_room_code(c.typed), c.code) << c.typed;
    }
    // The alphabet has no look-alikes.
    for (const char c : std::string_view("0O1IL5S2Z8B"))
        EXPECT_EQ(room_code_alphabet.find(c), std::string_view::npos) << c;
}

}  // namespace
}  // namespace vb::server

namespace vb::server {
namespace {

// What a draining server asks of the lobby: who is in a running match, and how many are.
TEST_F(LobbyFixture, WhoIsInARunningMatchFromItsStartToTheRoomComingBack) {
    LobbySettings settings;
    settings.match_seconds = 1.0f;
    settings.results_pause = 0.5f;
    Lobby lobby = make(settings);
    for (ClientId c = 1; c <= 4; ++c) lobby.enter(c, "p" + std::to_string(c));
    lobby.handle(1, create(2));
    lobby.handle(2, join("ACDEFG"));
    lobby.handle(3, join("ACDEFG"));
    lobby.handle(4, create(1));  // a room of its own, never started
    const auto in_match = [&] {
        std::vector<ClientId> found;
        for (ClientId c = 1; c <= 5; ++c)
            if (lobby.in_running_match(c)) found.push_back(c);
        return found;
    };
    EXPECT_EQ(in_match(), std::vector<ClientId>{});
    EXPECT_EQ(lobby.players_in_matches(), 0u);

    lobby.handle(1, ClientMessage{ClientMessage::StartMatch{}});
    EXPECT_EQ(in_match(), (std::vector<ClientId>{1, 2, 3}));
    EXPECT_EQ(lobby.players_in_matches(), 3u);

    lobby.handle(3, ClientMessage{ClientMessage::LeaveRoom{}});
    EXPECT_EQ(in_match(), (std::vector<ClientId>{1, 2}));
    EXPECT_EQ(lobby.players_in_matches(), 2u);

    // Through the result and the results pause the match still runs; then the room is back.
    int ticks = 0;
    while (lobby.match_count() > 0 && ticks < 200) {
        EXPECT_EQ(in_match(), (std::vector<ClientId>{1, 2})) << "tick " << ticks;
        lobby.tick();
        ++ticks;
    }
    EXPECT_GE(ticks, 60 + 30);
    EXPECT_EQ(in_match(), std::vector<ClientId>{});
    EXPECT_EQ(lobby.players_in_matches(), 0u);
}

}  // namespace
}  // namespace vb::server
