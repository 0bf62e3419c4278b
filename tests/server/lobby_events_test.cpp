// The lines the lobby tells its host: rooms opened and closed with the count of rooms, matches
// started with the players each team fields, ended by the clock or abandoned by everyone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rng.hpp"
#include "server/rooms/lobby.hpp"

namespace vb::server {
namespace {

TEST(LobbyEvents, RoomsAndMatchesAreToldInOrder) {
    rng::seed(7);
    auto content = MatchContent::builtin();
    ASSERT_TRUE(content.has_value());
    LobbySettings settings;
    settings.match_seconds = 1.0f;
    settings.results_pause = 0.0f;
    const std::vector<std::string> codes{"ACDEFG", "HJKMNP"};
    std::size_t codes_made = 0;
    Lobby lobby(
        settings, std::move(*content), [](ClientId, Lobby::Text) {},
        [&] { return codes[codes_made++ % codes.size()]; });
    std::vector<std::string> told;
    lobby.tell_events_to([&](std::string_view line) { told.emplace_back(line); });

    for (ClientId c = 1; c <= 5; ++c) lobby.enter(c, "p" + std::to_string(c));
    // Two a side, three players: two on red, one on blue. Then one a side, played out.
    lobby.handle(1, {ClientMessage::CreateRoom{2}});
    lobby.handle(2, {ClientMessage::JoinRoom{"ACDEFG"}});
    lobby.handle(3, {ClientMessage::JoinRoom{"ACDEFG"}});
    lobby.handle(4, {ClientMessage::CreateRoom{1}});
    lobby.handle(5, {ClientMessage::JoinRoom{"HJKMNP"}});
    lobby.handle(1, {ClientMessage::StartMatch{}});
    lobby.handle(4, {ClientMessage::StartMatch{}});
    lobby.handle(4, {ClientMessage::StartMatch{}});  // a second start changes nothing
    for (int t = 0; t < 70; ++t) lobby.tick();       // both clocks run out, both rooms come back
    lobby.leave(5);
    lobby.leave(4);
    lobby.leave(1);
    lobby.leave(2);
    lobby.leave(3);

    const std::vector<std::string> expected{
        "room opened ACDEFG (2 a side): 1 player; rooms open: 1",
        "room opened HJKMNP (1 a side): 1 player; rooms open: 2",
        "match started in ACDEFG: red 2 v blue 1 on hangar; matches running: 1",
        "match started in HJKMNP: red 1 v blue 1 on hangar; matches running: 2",
        "match ended in ACDEFG: a draw; kills: red 0, blue 0",
        "match ended in HJKMNP: a draw; kills: red 0, blue 0",
        "room closed HJKMNP: 0 players; rooms open: 1",
        "room closed ACDEFG: 0 players; rooms open: 0",
    };
    EXPECT_EQ(told, expected);
}

TEST(LobbyEvents, AMatchEveryoneLeavesIsToldAbandoned) {
    rng::seed(7);
    auto content = MatchContent::builtin();
    ASSERT_TRUE(content.has_value());
    Lobby lobby(
        LobbySettings{}, std::move(*content), [](ClientId, Lobby::Text) {}, [] { return std::string("QRTUVW"); });
    std::vector<std::string> told;
    lobby.tell_events_to([&](std::string_view line) { told.emplace_back(line); });
    lobby.enter(1, "red");
    lobby.enter(2, "blue");
    lobby.handle(1, {ClientMessage::CreateRoom{1}});
    lobby.handle(2, {ClientMessage::JoinRoom{"qrt-uvw"}});
    lobby.handle(1, {ClientMessage::StartMatch{}});
    for (int t = 0; t < 10; ++t) lobby.tick();
    lobby.handle(1, {ClientMessage::LeaveRoom{}});  // the match runs on for the one still in it
    ASSERT_EQ(told.size(), 2u);
    lobby.handle(2, {ClientMessage::LeaveRoom{}});

    const std::vector<std::string> expected{
        "room opened QRTUVW (1 a side): 1 player; rooms open: 1",
        "match started in QRTUVW: red 1 v blue 1 on hangar; matches running: 1",
        "match ended in QRTUVW: abandoned, every player left; kills: red 0, blue 0",
        "room closed QRTUVW: 0 players; rooms open: 0",
    };
    EXPECT_EQ(told, expected);
}

}  // namespace
}  // namespace vb::server
