// The App through online matches against the loopback game server, scripted as the service
// would play them: the room, the match start, snapshots with events, the result, the room
// back, the results table and the next round; the input each frame sends; leaving and
// losing the connection mid-match; and the pump's match transitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "client/app/app.hpp"
#include "client/app/app_harness.hpp"
#include "support/ws_fixture.hpp"

namespace vb::app {
namespace {

using namespace std::chrono_literals;

PlayerState fighter(std::uint32_t id, std::string name, Team team, Vec2 position) {
    PlayerState p;
    p.id = id;
    p.name = std::move(name);
    p.team = team;
    p.position = position;
    p.aim = {0.0f, 1.0f};
    p.health = 1.0f;
    p.alive = true;
    p.weapon = "Viper";
    p.ammo = 30;
    p.magazine = 30;
    return p;
}

// "ace" (id 1, Red, this client) and "bot" (id 2, Blue).
Snapshot both(float time_left = 300.0f) {
    Snapshot s;
    s.time_left = time_left;
    s.players = {fighter(1, "ace", Team::Red, {-2.5f, -19.0f}), fighter(2, "bot", Team::Blue, {2.5f, 19.0f})};
    return s;
}

RoomState room(bool playing, std::vector<RoomPlayer> extra = {}) {
    RoomState state{"QX7K2M", 2, {{"ace", Team::Red, true}, {"bot", Team::Blue, false}}, true, playing};
    state.players.insert(state.players.end(), extra.begin(), extra.end());
    return state;
}

// The messages of one type among those that reached the server.
std::vector<ClientMessage> of_type(const std::vector<test::WsFixture::Arrival>& arrivals, std::string_view type) {
    std::vector<ClientMessage> found;
    for (const auto& arrival : arrivals) {
        auto message = ClientMessage::decode(arrival.text);
        EXPECT_TRUE(message.has_value()) << arrival.text;
        if (message && message->type() == type) found.push_back(std::move(*message));
    }
    return found;
}

InputState input_of(const ClientMessage& message) { return std::get<ClientMessage::Input>(message.detail).controls; }

// A signed-in App on the menu, talking to a loopback server that answers nothing by itself.
struct Online {
    test::WsFixture server{test::FixtureOptions{.answer = false}};
    Harness h{options()};

    Online() {
        h.app.user.player = account::Player{"u1", "ace"};
        h.app.user.token = "tok";
        h.app.show(screen::Menu{});
    }

    LaunchOptions options() const {
        LaunchOptions o;
        o.server = server.address();
        return o;
    }

    void push(const ServerMessage& message) { server.send_text(message.encode()); }

    // The inputs the server has received, once there are `count` (or after `wait`).
    std::vector<InputState> inputs(std::size_t count, std::chrono::milliseconds wait = 5s) const {
        std::vector<InputState> found;
        const auto until = std::chrono::steady_clock::now() + wait;
        do {
            found.clear();
            for (const auto& m : of_type(server.wait_for_messages(0, 0ms), "input")) {
                found.push_back(input_of(m));
            }
            if (found.size() >= count) break;
            std::this_thread::sleep_for(2ms);
        } while (std::chrono::steady_clock::now() < until);
        return found;
    }

    // No more than `count` inputs arrive within a short while.
    std::vector<InputState> settled_inputs(std::size_t count) const { return inputs(count + 1, 300ms); }

    view::OnlineMatch& match() { return h.app.current<screen::Playing>().match; }
    bool playing() const { return h.app.shows<screen::Playing>(); }

    // From the menu into a room of two, then into a match.
    void into_match() {
        h.app.send({ClientMessage::CreateRoom{2}});
        h.app.show(screen::Opening{});
        ASSERT_EQ(server.wait_for_messages(2).size(), 2u);
        push({room(false)});
        ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::Room>(); }));
        push({room(true)});
        push({ServerMessage::MatchStarted{1, "hangar"}});
        ASSERT_TRUE(h.frames_until([&] { return playing(); }));
    }
};

TEST(AppOnline, AWholeMatchFromTheRoomToTheResultsAndBack) {
    Online o;
    Harness& h = o.h;
    o.into_match();
    EXPECT_EQ(h.app.current<screen::Playing>().match.you, 1u);

    // Before a snapshot that lists this player: the waiting screen, and no input.
    Input busy;
    busy.hold(Key::W);
    busy.mouse_held = busy.mouse_pressed = true;
    h.frame(busy);
    EXPECT_TRUE(h.shows("Starting the match..."));
    Snapshot without_me = both();
    without_me.players.erase(without_me.players.begin());
    o.push({without_me});
    ASSERT_TRUE(h.frames_until([&] { return o.match().current.has_value(); }));
    h.frame(busy);
    EXPECT_TRUE(h.shows("Starting the match..."));
    EXPECT_TRUE(o.settled_inputs(0).empty());
    EXPECT_FALSE(of_type(o.server.wait_for_messages(0, 0ms), "ping").empty());  // pings go out

    // The first snapshot with this player: the match is drawn and one input goes per frame.
    Snapshot first = both();
    first.events = {{MatchEvent::Shot{2, {2.5f, 18.5f}, {0, -1}, Category::Smg}}};
    o.push({first});
    ASSERT_TRUE(h.frames_until([&] { return !h.shows("Starting the match..."); }));
    std::size_t sent = 1;
    EXPECT_TRUE(h.shows("FIRST TO 15"));  // the HUD over the world

    Input walk;
    walk.mouse = {1000.0f, 400.0f};
    walk.hold(Key::W);
    walk.hold(Key::LeftShift);
    walk.press(Key::R);
    walk.mouse_held = walk.mouse_pressed = true;
    h.frame(walk);
    ++sent;
    for (int i = 0; i < 3; ++i, ++sent) h.frame(Input{.mouse = {640.0f, 400.0f}});

    // The overlay: the match goes on with idle controls, the aim still follows the mouse.
    h.frame(key(Key::Escape));
    ++sent;
    ASSERT_EQ(h.app.overlay, menus::MenuState::Paused);
    Input paused = walk;
    paused.mouse = {200.0f, 400.0f};
    h.frame(paused);
    ++sent;
    EXPECT_TRUE(h.shows("Resume"));
    h.frame(key(Key::Escape));
    ++sent;
    // Clicking PAUSE with the trigger and a key held fires nothing and moves nothing.
    Input pause_click = click_at(top_button(draw::hud::TopButton::Pause));
    pause_click.hold(Key::S);
    h.frame(pause_click);
    ++sent;
    EXPECT_EQ(h.app.overlay, menus::MenuState::Paused);
    h.frame(key(Key::Escape));
    ++sent;

    const std::vector<InputState> inputs = o.inputs(sent);
    ASSERT_EQ(inputs.size(), sent);
    const Vec2 eye{-2.5f, -19.0f};
    const InputState& walked = inputs[1];
    EXPECT_EQ(walked.move_axis, (MoveAxis{0.0f, 1.0f}));
    EXPECT_TRUE(walked.sprint && walked.fire_held && walked.fire_pressed && walked.reload);
    EXPECT_GT(walked.aim_at.x, eye.x + 3.0f);  // the mouse right of the centre
    EXPECT_NEAR(walked.aim_at.z, eye.z, 0.5f);
    EXPECT_EQ(inputs[2], (InputState{{}, false, inputs[2].aim_at, false, false, false}));
    EXPECT_NEAR(inputs[2].aim_at.x, eye.x, 0.5f);
    const InputState& overlay = inputs[6];
    EXPECT_EQ(overlay, (InputState{{}, false, overlay.aim_at, false, false, false}));
    EXPECT_LT(overlay.aim_at.x, eye.x - 3.0f);  // the mouse left of the centre
    const InputState& clicked = inputs[8];
    EXPECT_EQ(clicked, (InputState{{}, false, clicked.aim_at, false, false, false}));

    // The result: the final banner, the wait for the room, and no more input.
    Snapshot decided = both(41.0f);
    decided.players[0].kills = 15;
    decided.red_kills = 15;
    decided.events = {{MatchEvent::Kill{1, 2, {2.5f, 19.0f}}}, {MatchEvent::Over{MatchResult::won(Team::Red)}}};
    decided.result = MatchResult::won(Team::Red);
    o.push({decided});
    // Every frame before the result arrives still sends its input.
    const auto decided_yet = [&] { return o.match().current->snapshot.result.has_value(); };
    for (int i = 0; i < 2000 && !decided_yet(); ++i) {
        h.frame(walk);
        if (!decided_yet()) ++sent;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(decided_yet());
    for (int i = 0; i < 5; ++i) h.frame(walk);
    EXPECT_TRUE(h.shows("Your team wins"));
    EXPECT_TRUE(h.shows("Back to the room in a moment"));
    EXPECT_EQ(o.settled_inputs(sent).size(), sent);

    // The room without a match: the results table.
    o.push({room(false)});
    ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::Results>(); }));
    h.frame(Input{});
    EXPECT_TRUE(h.shows("VICTORY"));
    EXPECT_TRUE(h.shows("ace (you)"));
    EXPECT_TRUE(h.shows("bot"));
    EXPECT_TRUE(h.shows("15.00"));
    // While it shows, room changes only update what the room will show.
    o.push({room(false, {{"cat", Team::Red, false}})});
    ASSERT_TRUE(h.frames_until([&] { return h.app.current<screen::Results>().room.players.size() == 3; }));
    EXPECT_TRUE(h.app.shows<screen::Results>());

    // Back to the room, by Enter; the automatic start may go again in the next round.
    h.app.plan.start_sent = true;
    h.frame(key(Key::Enter));
    ASSERT_TRUE(h.app.shows<screen::Room>());
    EXPECT_EQ(h.app.current<screen::Room>().state, room(false, {{"cat", Team::Red, false}}));
    EXPECT_FALSE(h.app.plan.start_sent);
    EXPECT_EQ(o.settled_inputs(sent).size(), sent);
}

TEST(AppOnline, TheNextMatchStartsStraightFromTheResults) {
    Online o;
    Harness& h = o.h;
    o.into_match();
    Snapshot decided = both();
    decided.events = {{MatchEvent::Over{MatchResult::draw()}}};
    decided.result = MatchResult::draw();
    o.push({decided});
    o.push({room(false)});
    ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::Results>(); }));
    h.frame(Input{});
    EXPECT_TRUE(h.shows("DRAW"));
    ASSERT_TRUE(h.app.effects.headline.has_value());  // "Draw" from the Over event

    o.push({ServerMessage::MatchStarted{1, "hangar"}});
    ASSERT_TRUE(h.frames_until([&] { return o.playing(); }));
    EXPECT_FALSE(o.match().current.has_value());       // a new match
    EXPECT_FALSE(h.app.effects.headline.has_value());  // with fresh effects
    h.frame(Input{});
    EXPECT_TRUE(h.shows("Starting the match..."));
}

TEST(AppOnline, LeavingMidMatchSendsLeaveRoomOnceAndShowsTheMenuAtOnce) {
    Online o;
    Harness& h = o.h;
    o.into_match();
    o.push({both()});
    ASSERT_TRUE(h.frames_until([&] { return !h.shows("Starting the match..."); }));

    h.frame(click_at(top_button(draw::hud::TopButton::Exit)));
    ASSERT_EQ(h.app.overlay, menus::MenuState::Confirm);
    h.frame(Input{});
    EXPECT_TRUE(h.shows("Leave the match?"));
    h.frame(click_at(h.button("Leave").value()));
    ASSERT_TRUE(h.app.shows<screen::Menu>());
    EXPECT_FALSE(h.app.current<screen::Menu>().message.has_value());
    EXPECT_EQ(h.app.overlay, menus::MenuState::Off);
    for (int i = 0; i < 10; ++i) h.frame(Input{});
    // Later snapshots find no match to go to.
    o.push({both()});
    for (int i = 0; i < 10; ++i) h.frame(Input{});
    EXPECT_TRUE(h.app.shows<screen::Menu>());
    EXPECT_EQ(of_type(o.server.wait_for_messages(100, 300ms), "leave_room").size(), 1u);
}

// A connection lost mid-match is not the end of it: the match stays on screen with its
// connection problem, the game connects again (its hello takes the place back on a real
// server), and only when no place comes back does it end on the menu, in plain words.
TEST(AppOnline, ALostConnectionMidMatchConnectsAgainThenGivesUpInPlainWords) {
    test::WsFixture server;
    LaunchOptions options;
    options.server = server.address();
    Harness h(options);
    h.app.user.player = account::Player{"u1", "player"};
    h.app.user.token = "tok";
    h.app.show(screen::Menu{});
    h.app.send({ClientMessage::CreateRoom{2}});
    ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::Room>(); }));
    h.app.send({ClientMessage::StartMatch{}});
    ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::Playing>() && !h.shows("Starting the match..."); }));
    const std::size_t upgrades = server.sessions();

    server.drop();
    ASSERT_TRUE(h.frames_until([&] { return h.app.link.rejoin.has_value(); }));
    EXPECT_TRUE(h.app.shows<screen::Playing>());
    EXPECT_EQ(h.app.link.rejoin->reason, "The server closed the connection");
    // A while later the screen says so; the game has connected again by then.
    h.time += App::rejoin_retry;
    ASSERT_TRUE(h.frames_until([&] { return server.sessions() > upgrades; }));
    EXPECT_TRUE(h.shows("Connection problem..."));

    // This server never gives the place back: after the wait for it, the menu.
    h.time += App::rejoin_answer + 0.1;
    ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::Menu>(); }));
    EXPECT_EQ(h.app.current<screen::Menu>().message, "The server closed the connection");
    EXPECT_FALSE(h.app.link.rejoin.has_value());
}

TEST(AppOnline, LostConnectionsInPlainWords) {
    struct Case {
        const char* reason;
        const char* shown;
    };
    for (const Case c :
         {Case{"disconnected", "The server closed the connection"},
          Case{"connection lost: End of file", "The server closed the connection"},
          Case{"connection lost: Connection reset by peer", "The server closed the connection"},
          Case{"connection lost: The socket was closed due to a timeout", "The server stopped answering"},
          Case{"connection lost: a message could not be sent within 5000 ms", "The server stopped answering"},
          Case{"you signed in somewhere else", "you signed in somewhere else"},
          Case{"bad message from server: larger than 1048576 bytes",
               "bad message from server: larger than 1048576 bytes"}}) {
        EXPECT_EQ(App::in_plain_words(c.reason), c.shown) << c.reason;
    }
}

// ---- The pump's match transitions, message by message --------------------------------------------

TEST(AppPumpMatch, StartsEndsAndLeavesTheMatch) {
    test::WsFixture server(test::FixtureOptions{.answer = false});
    LaunchOptions options;
    options.server = server.address();
    Harness h(options);
    h.app.user.player = account::Player{"u1", "ace"};

    // A map this client does not have: ignored, the room stays.
    h.app.show(screen::Room{room(false), std::nullopt});
    h.app.receive({ServerMessage::MatchStarted{1, "desert"}}, 0.0);
    EXPECT_TRUE(h.app.shows<screen::Room>());
    // A snapshot outside a match: ignored.
    h.app.receive({both()}, 0.0);
    EXPECT_TRUE(h.app.shows<screen::Room>());

    const auto start = [&] {
        h.app.show(screen::Room{room(true), std::nullopt});
        h.app.effects.shake = 1.0f;
        h.app.receive({ServerMessage::MatchStarted{1, "hangar"}}, 0.0);
        ASSERT_TRUE(h.app.shows<screen::Playing>());
        EXPECT_EQ(h.app.effects.shake, 0.0f);
        Snapshot s = both();
        s.events = {{MatchEvent::Hit{1, 2, {-2.5f, -19.0f}, 30.0f, {0, 1}}}};
        h.app.receive({s}, 0.1);
        EXPECT_TRUE(h.app.effects.hurt.has_value());  // the cue reached the effects
    };

    // The room while still playing changes nothing; without a result, the room is next.
    start();
    h.app.receive({room(true)}, 0.2);
    EXPECT_TRUE(h.app.shows<screen::Playing>());
    h.app.receive({room(false)}, 0.3);
    EXPECT_TRUE(h.app.shows<screen::Room>());

    // With the overlay open, the room with the result still moves on to the results.
    start();
    h.app.overlay = menus::MenuState::Paused;
    Snapshot decided = both();
    decided.result = MatchResult::won(Team::Blue);
    h.app.receive({decided}, 0.2);
    h.app.receive({room(false)}, 0.3);
    ASSERT_TRUE(h.app.shows<screen::Results>());
    EXPECT_EQ(h.app.overlay, menus::MenuState::Off);
    EXPECT_EQ(h.app.current<screen::Results>().report.title, "DEFEAT");

    // An error (the room is left on the server too) or the server's left_room ends the match
    // on the menu.
    start();
    h.app.receive({ServerMessage::Error{"the room was closed"}}, 0.2);
    ASSERT_TRUE(h.app.shows<screen::Menu>());
    EXPECT_EQ(h.app.current<screen::Menu>().message, "the room was closed");
    start();
    h.app.receive({ServerMessage::LeftRoom{}}, 0.2);
    ASSERT_TRUE(h.app.shows<screen::Menu>());
    EXPECT_FALSE(h.app.current<screen::Menu>().message.has_value());
    // A lost connection on the results screen changes nothing.
    h.app.show(screen::Results{view::MatchReport{"DRAW", {}}, room(false)});
    h.app.connection_closed("disconnected");
    EXPECT_TRUE(h.app.shows<screen::Results>());
}

TEST(AppPumpMatch, ThePingShownIsTheSmoothedRoundTrip) {
    test::WsFixture server(test::FixtureOptions{.answer = false});
    LaunchOptions options;
    options.server = server.address();
    Harness h(options);
    h.app.receive({ServerMessage::MatchStarted{1, "hangar"}}, 0.0);
    h.app.receive({both()}, 0.0);
    h.app.link.round_trip = 0.0125;
    h.frame(Input{});
    EXPECT_TRUE(h.shows("13 ms"));
    // The ping went out through a connection the App opened for it; inputs follow.
    const auto arrivals = server.wait_for_messages(3);
    EXPECT_EQ(of_type(arrivals, "ping").size(), 1u);
}

// The input never opens a connection: with none open, a match frame sends nothing.
TEST(AppPumpMatch, InputNeverOpensAConnection) {
    Harness h(LaunchOptions{});
    h.app.receive({ServerMessage::MatchStarted{1, "hangar"}}, 0.0);
    h.app.receive({both()}, 0.0);
    h.app.link.last_ping = 0.0;  // no ping due in this frame
    h.frame(Input{});
    EXPECT_FALSE(h.shows("Starting the match..."));
    EXPECT_FALSE(h.app.link.connection.has_value());
}

TEST(AppOnline, AFastDisplaySendsControlsAtTheServersPaceAndLosesNoTap) {
    Online o;
    Harness& h = o.h;
    o.into_match();
    o.push({both()});
    ASSERT_TRUE(h.frames_until([&] { return !h.shows("Starting the match..."); }));
    const std::size_t before = o.inputs(1).size();

    // One second at 500 frames a second, with one tap on a frame of its own halfway.
    h.step = 1.0f / 500.0f;
    for (int i = 0; i < 500; ++i) {
        Input in;
        in.mouse = {640.0f, 600.0f};
        if (i == 251) in.mouse_pressed = true;  // down and up within the frame
        h.frame(in);
    }
    const std::vector<InputState> sent = o.settled_inputs(before + 62);
    const std::size_t during = sent.size() - before;
    EXPECT_GE(during, 55u);
    EXPECT_LE(during, 61u);
    const auto taps = std::count_if(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end(),
                                    [](const InputState& s) { return s.fire_pressed; });
    EXPECT_EQ(taps, 1);
}

TEST(AppOnline, ARefusalDuringTheMatchLeavesTheRoomOnTheServerToo) {
    Online o;
    Harness& h = o.h;
    o.into_match();
    o.push({ServerMessage::Error{"the room was closed"}});
    ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::Menu>(); }));
    EXPECT_EQ(h.app.current<screen::Menu>().message, "the room was closed");
    const auto leaves = [&] {
        return of_type(o.server.wait_for_messages(0, std::chrono::milliseconds(0)), "leave_room");
    };
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (leaves().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(leaves().size(), 1u);
}

TEST(AppOnline, TabHoldsUpTheLiveScoreboard) {
    Online o;
    Harness& h = o.h;
    o.into_match();
    Snapshot s = both();
    s.players[0].kills = 2;
    o.push({s});
    ASSERT_TRUE(h.frames_until([&] { return !h.shows("Starting the match..."); }));
    EXPECT_FALSE(h.shows("SCOREBOARD"));

    Input tab;
    tab.hold(Key::Tab);
    h.frame(tab);
    EXPECT_TRUE(h.shows("SCOREBOARD"));
    EXPECT_TRUE(h.shows("ace (you)"));
    EXPECT_TRUE(h.shows("bot"));
    EXPECT_TRUE(h.shows("2"));  // the kills as the snapshot has them
    h.frame(Input{});
    EXPECT_FALSE(h.shows("SCOREBOARD"));
}

TEST(AppOnline, AMatchWithoutSnapshotsForASecondSaysSo) {
    Online o;
    Harness& h = o.h;
    o.into_match();
    o.push({both()});
    ASSERT_TRUE(h.frames_until([&] { return !h.shows("Starting the match..."); }));
    // Snapshots every few frames: no word.
    for (int f = 0; f < 90; ++f) {
        if (f % 3 == 0) h.app.receive({both()}, h.time);
        h.frame(Input{});
        ASSERT_FALSE(h.shows("Connection problem...")) << f;
    }
    // Then none for a second and more.
    for (int f = 0; f < 62; ++f) h.frame(Input{});
    EXPECT_TRUE(h.shows("Connection problem..."));
    EXPECT_TRUE(o.playing());
    // The next snapshot clears it.
    h.app.receive({both()}, h.time);
    h.frame(Input{});
    EXPECT_FALSE(h.shows("Connection problem..."));
}

}  // namespace
}  // namespace vb::app
