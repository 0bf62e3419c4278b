// The App driven frame by frame with scripted input into a recording canvas: practice from
// the first gun to the pan kill and a new run, the pause overlay, leaving practice, the menu,
// and the network pump's reactions to server messages.
#include "client/app/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/app/app_harness.hpp"
#include "client/draw/hud.hpp"
#include "client/view/practice.hpp"
#include "core/builtin.hpp"
#include "core/sight.hpp"
#include "core/text.hpp"
#include "platform/recording_canvas.hpp"
#include "support/ws_fixture.hpp"

namespace vb::app {
namespace {

LaunchOptions practice_options() {
    LaunchOptions options;
    options.practice = true;
    return options;
}

// ---- The practice player ---------------------------------------------------------------------------

// One frame of a player who goes for the nearest dummy in sight: walks up to it (right up
// to it with the pan), aims at it and pulls the trigger (held for automatic guns, clicked
// every other frame otherwise). With nothing in sight it waits for the dummies to return.
Input practice_player(const World& world, const view::Effects& effects, int frame) {
    Input input;
    input.mouse = {640.0f, 600.0f};

    const Dummy* target = nullptr;
    float best = 0.0f;
    for (const Dummy& dummy : world.dummies) {
        if (!dummy.alive() || !can_see(world.position, dummy.position, world.pieces)) continue;
        const float d = length(dummy.position - world.position);
        if (target == nullptr || d < best) {
            target = &dummy;
            best = d;
        }
    }
    if (target == nullptr) return input;

    const Camera2D camera = draw::render::view(world.position + effects.nudge, window);
    input.mouse = camera.world_to_screen(target->position, window);

    const bool melee = world.weapon.mode == FireMode::Melee;
    const float close_enough = melee ? 1.0f : std::min(world.weapon.range * 0.5f, 6.0f);
    const Vec2 to = target->position - world.position;
    if (best > close_enough) {
        if (to.x > 0.2f) input.hold(Key::D);
        if (to.x < -0.2f) input.hold(Key::A);
        if (to.z > 0.2f) input.hold(Key::S);  // south is +z, down on the keys
        if (to.z < -0.2f) input.hold(Key::W);
    }
    const bool in_reach = best <= (melee ? world.weapon.range : world.weapon.range * 0.9f);
    if (in_reach) {
        if (world.weapon.mode == FireMode::Auto) {
            input.mouse_held = true;
            input.mouse_pressed = frame % 30 == 0;
        } else if (frame % 2 == 0) {
            input.mouse_held = true;
            input.mouse_pressed = true;
        }
    }
    return input;
}

TEST(AppPractice, PlaysTheWholeChainThroughInputAndStartsAgainOnEnter) {
    Harness h(practice_options());
    ASSERT_TRUE(h.app.shows<screen::Practice>());
    const Chain chain = h.world().chain;
    ASSERT_EQ(chain.size(), 15u);

    std::set<std::string> seen;
    int frame = 0;
    constexpr int limit = 60 * 60 * 10;  // ten minutes of play
    for (; frame < limit && !h.world().done; ++frame) {
        h.frame(practice_player(h.world(), h.app.effects, frame));
        for (const std::string& text : h.canvas.texts()) {
            if (text.starts_with("Kill!") || text.starts_with("PAN KILL!")) seen.insert(text);
        }
    }
    ASSERT_TRUE(h.world().done) << "chain not completed in " << frame << " frames, at slot " << h.world().slot;

    std::set<std::string> expected{"PAN KILL!  You win"};
    for (std::size_t slot = 1; slot < chain.size(); ++slot) {
        expected.insert(cat("Kill!  Next: ", chain[slot].name, "  (", slot + 1, "/15)"));
    }
    EXPECT_EQ(seen, expected);

    // Done: the banner stays, playing on changes nothing, and Enter starts a fresh run.
    h.frame(practice_player(h.world(), h.app.effects, 0));
    EXPECT_TRUE(h.shows("Press Enter to play again"));
    EXPECT_TRUE(h.shows("PAN KILL!  You win"));
    EXPECT_EQ(h.world().slot, 14u);

    h.frame(key(Key::Enter));
    const World& fresh = h.world();
    EXPECT_FALSE(fresh.done);
    EXPECT_EQ(fresh.slot, 0u);
    EXPECT_EQ(fresh.position, (Vec2{-2.5f, -19.0f}));  // the first Red spawn
    EXPECT_TRUE(std::all_of(fresh.dummies.begin(), fresh.dummies.end(),
                            [](const Dummy& d) { return d.health == d.max_health; }));
    EXPECT_FALSE(h.app.effects.headline.has_value());
    EXPECT_TRUE(h.app.effects.particles.empty());
    EXPECT_FALSE(h.shows("Press Enter to play again"));
}

TEST(AppPractice, EnterBeforeTheChainIsDoneDoesNothing) {
    Harness h(practice_options());
    h.frame(Input{});
    const Chain chain = h.world().chain;
    h.frame(key(Key::Enter));
    EXPECT_EQ(h.world().chain, chain);
    EXPECT_FALSE(h.world().done);
}

TEST(AppPractice, PauseFreezesTheWorldAndTheEffects) {
    Harness h(practice_options());
    // Shoot at the dummy in front of the spawn until bullets fly and sparks are in the air.
    for (int frame = 0; frame < 300; ++frame) {
        h.frame(practice_player(h.world(), h.app.effects, frame));
        if (!h.world().bullets.empty() && !h.app.effects.particles.empty()) break;
    }
    ASSERT_FALSE(h.world().bullets.empty());
    ASSERT_FALSE(h.app.effects.particles.empty());

    h.frame(key(Key::Escape));
    ASSERT_EQ(h.app.overlay, menus::MenuState::Paused);
    EXPECT_TRUE(h.shows("Resume"));
    const World frozen = h.world();
    const std::size_t particles = h.app.effects.particles.size();
    const float shake = h.app.effects.shake;
    const std::optional<view::Headline> headline = h.app.effects.headline;

    for (int frame = 0; frame < 120; ++frame) {
        Input input = practice_player(h.world(), h.app.effects, frame);
        input.hold(Key::D);
        input.hold(Key::LeftShift);
        input.mouse_held = true;
        h.frame(input);
    }
    EXPECT_EQ(h.world().position, frozen.position);
    EXPECT_EQ(h.world().dummies, frozen.dummies);
    EXPECT_EQ(h.world().bullets, frozen.bullets);
    EXPECT_EQ(h.world().ammo, frozen.ammo);
    EXPECT_EQ(h.app.effects.particles.size(), particles);
    EXPECT_EQ(h.app.effects.shake, shake);
    EXPECT_EQ(h.app.effects.headline.has_value(), headline.has_value());

    // Escape again: the world goes on from where it stood.
    h.frame(key(Key::Escape));
    EXPECT_EQ(h.app.overlay, menus::MenuState::Off);
    Input walk;
    walk.mouse = {640.0f, 600.0f};
    walk.hold(Key::S);
    h.frame(walk);
    EXPECT_GT(h.world().position.z, frozen.position.z);
}

TEST(AppPractice, ThePauseButtonPausesWithoutMovingOrFiring) {
    Harness h(practice_options());
    h.frame(Input{});
    const Vec2 start = h.world().position;

    // Hovering over the button with a move key and the trigger held: no move, no shot.
    Input hover;
    hover.mouse = top_button(draw::hud::TopButton::Pause);
    hover.hold(Key::S);
    hover.mouse_held = true;
    h.frame(hover);
    EXPECT_EQ(h.world().position, start);
    EXPECT_TRUE(h.world().bullets.empty());

    // The click itself pauses, and the held key does not move the player in that frame.
    Input click = click_at(top_button(draw::hud::TopButton::Pause));
    click.hold(Key::S);
    h.frame(click);
    EXPECT_EQ(h.app.overlay, menus::MenuState::Paused);
    EXPECT_EQ(h.world().position, start);

    // A second click resumes.
    h.frame(click_at(top_button(draw::hud::TopButton::Pause)));
    EXPECT_EQ(h.app.overlay, menus::MenuState::Off);
}

TEST(AppPractice, LeavingGoesToSignInOrToTheMenu) {
    for (const bool signed_in : {false, true}) {
        Harness h(practice_options());
        if (signed_in) h.app.user.player = account::Player{"u1", "ace"};
        h.frame(Input{});
        h.frame(click_at(top_button(draw::hud::TopButton::Exit)));
        ASSERT_EQ(h.app.overlay, menus::MenuState::Confirm);
        EXPECT_TRUE(h.shows("Leave practice?"));

        // "Stay" resumes; EXIT again and "Leave" ends practice.
        h.frame(click_at(h.button("Stay").value()));
        EXPECT_EQ(h.app.overlay, menus::MenuState::Off);
        EXPECT_TRUE(h.app.shows<screen::Practice>());
        h.frame(click_at(top_button(draw::hud::TopButton::Exit)));
        h.frame(click_at(h.button("Leave").value()));
        EXPECT_EQ(h.app.overlay, menus::MenuState::Off);
        if (signed_in) {
            ASSERT_TRUE(h.app.shows<screen::Menu>());
            EXPECT_FALSE(h.app.current<screen::Menu>().message.has_value());
        } else {
            ASSERT_TRUE(h.app.shows<screen::SignIn>());
            EXPECT_FALSE(h.app.current<screen::SignIn>().error.has_value());
        }
        // The next frame draws that screen.
        h.frame(Input{});
        EXPECT_TRUE(h.shows(signed_in ? "Signed in as ace" : "Sign in with Google"));
    }
}

// ---- Start and the menu ------------------------------------------------------------------------------

TEST(AppStart, SignInWithoutThePracticeOption) {
    Harness h(LaunchOptions{});
    EXPECT_TRUE(h.app.shows<screen::SignIn>());
    EXPECT_EQ(h.app.overlay, menus::MenuState::Off);
    EXPECT_FALSE(h.app.link.connection.has_value());
    h.frame(Input{});
    EXPECT_TRUE(h.shows("4v4 Volbrand. Fourteen guns, one pan."));
}

TEST(AppMenu, PracticeAndSignOut) {
    Harness h(LaunchOptions{});
    h.app.user.player = account::Player{"u1", "ace"};
    h.app.user.token = "tok";
    h.app.show(screen::Menu{"Lost the connection: gone"});
    h.frame(Input{});
    EXPECT_TRUE(h.shows("Lost the connection: gone"));

    h.frame(click_at(h.button("Practice").value()));
    ASSERT_TRUE(h.app.shows<screen::Practice>());
    EXPECT_EQ(h.world().slot, 0u);

    h.app.show(screen::Menu{});
    h.frame(Input{});
    h.frame(click_at(h.button("Sign out").value()));
    EXPECT_TRUE(h.app.shows<screen::SignIn>());
    EXPECT_FALSE(h.app.user.player.has_value());
    EXPECT_FALSE(h.app.user.token.has_value());
}

// Through the menus to a room on the loopback game server, and back.
TEST(AppMenu, CreateARoomThenLeaveIt) {
    test::WsFixture server;
    LaunchOptions options;
    options.server = server.address();
    Harness h(options);
    h.app.user.player = account::Player{"u1", "player"};
    h.app.user.token = "tok";
    h.app.show(screen::Menu{});
    h.frame(Input{});
    h.frame(click_at(h.button("Create a room").value()));
    ASSERT_TRUE(h.app.shows<screen::RoomSize>());
    h.frame(Input{});
    EXPECT_TRUE(h.shows("How big is the room?"));
    h.frame(click_at(h.button("3 v 3").value()));
    ASSERT_TRUE(h.app.shows<screen::Opening>());  // Opening
    ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::Room>(); }));
    const auto& room = h.app.current<screen::Room>().state;
    EXPECT_EQ(room.team_size, 3u);
    EXPECT_EQ(h.out.str(), "room code: ABC123\n");
    h.frame(Input{});
    EXPECT_TRUE(h.shows("3 v 3   Share the code so friends can join"));
    EXPECT_TRUE(h.shows("player (host)"));

    h.frame(click_at(h.button("Leave the room").value()));
    EXPECT_TRUE(h.app.shows<screen::Menu>());
    const auto sent = server.wait_for_messages(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].text, R"({"type":"hello","version":4,"session":"tok"})");
    EXPECT_EQ(sent[1].text, R"({"type":"create_room","team_size":3})");
    EXPECT_EQ(sent[2].text, R"({"type":"leave_room"})");
}

TEST(AppMenu, ARoomCodeNeedsSixCharactersAndARefusalComesBackToTheCode) {
    test::WsFixture server;
    LaunchOptions options;
    options.server = server.address();
    Harness h(options);
    h.app.user.player = account::Player{"u1", "player"};
    h.app.show(screen::JoinCode{});

    Input typing;
    typing.typed = U"zzz99";
    h.frame(typing);
    h.frame(key(Key::Enter));
    EXPECT_TRUE(h.app.shows<screen::JoinCode>());  // five characters: Enter does nothing
    EXPECT_FALSE(h.app.link.connection.has_value());
    typing.typed = U"9";
    h.frame(typing);
    EXPECT_EQ(h.app.current<screen::JoinCode>().code, "ZZZ999");
    h.frame(key(Key::Enter));
    ASSERT_TRUE(h.app.shows<screen::Opening>());
    ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::JoinCode>(); }));
    EXPECT_EQ(h.app.current<screen::JoinCode>().code, "");
    EXPECT_EQ(h.app.current<screen::JoinCode>().error, "no room with code ZZZ999");
}

// With --start the host starts the match once both teams have someone, and only once.
TEST(AppMenu, TheHostStartsAutomaticallyOnce) {
    test::WsFixture server(test::FixtureOptions{.answer = false});
    LaunchOptions options;
    options.server = server.address();
    options.start = true;
    Harness h(options);
    h.app.user.player = account::Player{"u1", "player"};
    RoomState alone{"ABC123", 2, {{"player", Team::Red, true}}, true, false};
    h.app.receive({alone}, 0.0);
    h.frame(Input{});
    EXPECT_FALSE(h.app.plan.start_sent);
    EXPECT_TRUE(h.shows("Waiting for players on both teams"));

    RoomState both = alone;
    both.players.push_back({"guest", Team::Blue, false});
    h.app.receive({both}, 0.0);
    h.frame(Input{});
    h.frame(Input{});
    EXPECT_TRUE(h.app.plan.start_sent);
    EXPECT_TRUE(h.shows("Starting the match..."));
    // A click on the button as well starts nothing more.
    h.frame(click_at(*h.button("Starting the match...")));
    const auto sent = server.wait_for_messages(3, std::chrono::milliseconds(300));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].text, R"({"type":"start_match"})");
}

TEST(AppMenu, TheStartButtonReactsOnceUntilTheServerRefuses) {
    test::WsFixture server(test::FixtureOptions{.answer = false});
    LaunchOptions options;
    options.server = server.address();
    Harness h(options);
    h.app.user.player = account::Player{"u1", "player"};
    h.app.receive({RoomState{"ABC123", 2, {{"player", Team::Red, true}, {"guest", Team::Blue, false}}, true, false}},
                  0.0);
    h.frame(Input{});
    const Vec2 start = h.button("Start the match").value();

    // A double click: one start_match, and the button says the start is on its way.
    h.frame(click_at(start));
    h.frame(click_at(start));
    EXPECT_TRUE(h.shows("Starting the match..."));
    EXPECT_EQ(server.wait_for_messages(3, std::chrono::milliseconds(300)).size(), 2u);  // hello, start

    // A refusal brings the button back for another try.
    h.app.receive({ServerMessage::Error{"need players on both teams"}}, 0.0);
    h.frame(Input{});
    EXPECT_TRUE(h.shows("Start the match"));
    h.frame(click_at(start));
    EXPECT_EQ(server.wait_for_messages(3).size(), 3u);
}

// ---- The network pump ----------------------------------------------------------------------------------

TEST(AppPump, PongsSmoothTheRoundTrip) {
    Harness h(LaunchOptions{});
    h.app.receive({ServerMessage::Pong{10.0}}, 10.1);
    ASSERT_TRUE(h.app.link.round_trip.has_value());
    EXPECT_NEAR(*h.app.link.round_trip, 0.100, 1e-9);
    h.app.receive({ServerMessage::Pong{11.0}}, 11.2);
    EXPECT_NEAR(*h.app.link.round_trip, 0.130, 1e-9);
    // A pong from the future or of no number changes nothing.
    h.app.receive({ServerMessage::Pong{13.0}}, 12.0);
    h.app.receive({ServerMessage::Pong{std::nan("")}}, 12.0);
    EXPECT_NEAR(*h.app.link.round_trip, 0.130, 1e-9);
}

RoomState room_of(bool host) { return RoomState{"ABC123", 2, {{"ace", Team::Red, host}}, host, false}; }

TEST(AppPump, ServerMessagesMoveBetweenScreens) {
    Harness h(LaunchOptions{});
    h.app.user.player = account::Player{"u1", "ace"};

    // A room while the menu shows: the lobby, and the host's code printed once.
    h.app.show(screen::Menu{});
    h.app.plan.start_sent = true;
    h.app.receive({room_of(true)}, 0.0);
    ASSERT_TRUE(h.app.shows<screen::Room>());
    EXPECT_FALSE(h.app.plan.start_sent);
    h.app.receive({room_of(true)}, 0.0);  // an update in the lobby prints nothing
    EXPECT_EQ(h.out.str(), "room code: ABC123\n");
    EXPECT_EQ(h.out.flushes(), 1);  // at once, for a script reading a pipe
    h.frame(Input{});
    EXPECT_TRUE(h.shows("ABC123"));
    EXPECT_TRUE(h.shows("ace (host)"));
    EXPECT_TRUE(h.shows("Waiting for players on both teams"));

    // Refusals land where the user is.
    h.app.receive({ServerMessage::Error{"room is full"}}, 0.0);
    EXPECT_EQ(h.app.current<screen::Room>().error, "room is full");
    h.app.show(screen::Opening{});
    h.app.receive({ServerMessage::Error{"no such room"}}, 0.0);
    ASSERT_TRUE(h.app.shows<screen::JoinCode>());
    EXPECT_EQ(h.app.current<screen::JoinCode>().code, "");
    EXPECT_EQ(h.app.current<screen::JoinCode>().error, "no such room");

    // A lost connection matters only on the screens that need it.
    h.app.show(screen::Room{room_of(false), std::nullopt});
    h.app.connection_closed("disconnected");
    ASSERT_TRUE(h.app.shows<screen::Menu>());
    EXPECT_EQ(h.app.current<screen::Menu>().message, "The server closed the connection");
    h.app.show(h.app.practice());
    h.app.connection_closed("disconnected");
    EXPECT_TRUE(h.app.shows<screen::Practice>());

    h.app.show(screen::Room{room_of(false), std::nullopt});
    h.app.receive({ServerMessage::LeftRoom{}}, 0.0);
    ASSERT_TRUE(h.app.shows<screen::Menu>());
    EXPECT_EQ(h.out.str(), "room code: ABC123\n");  // not the host the second time
}

// ---- Practice as the presentation sees it ------------------------------------------------------------

TEST(PracticeScene, MirrorsTheWorld) {
    World world(builtin::map("hangar").value(), builtin::weapons().value(), builtin::movement().value());
    world.dummies[1].health = 0.0f;  // dead: not drawn
    world.dummies[2].health = 25.0f;
    world.reload_left = world.weapon.reload * 0.25f;
    world.bullets.push_back(Bullet{{1.0f, 2.0f}, {0.0f, 1.0f}, 10.0f, 5.0f});

    const view::Scene scene = view::scene::practice(world);
    ASSERT_EQ(scene.bodies.size(), world.dummies.size() - 1);
    EXPECT_EQ(scene.bodies[0].id, 0u);
    EXPECT_EQ(scene.bodies[1].id, 2u);  // ids stay positions in the dummy list
    EXPECT_FLOAT_EQ(scene.bodies[1].health, 0.25f);
    EXPECT_EQ(scene.bodies[1].side, view::Side::Enemy);
    EXPECT_FALSE(scene.bodies[1].gun.has_value());
    EXPECT_EQ(scene.bodies[1].aim, (Vec2{0.0f, 1.0f}));
    EXPECT_EQ(scene.bullets, (std::vector<view::Tracer>{{{1.0f, 2.0f}, {0.0f, 1.0f}}}));
    EXPECT_EQ(scene.weapon, world.chain[0].name);
    ASSERT_TRUE(scene.reload_progress.has_value());
    EXPECT_FLOAT_EQ(*scene.reload_progress, 0.75f);
    EXPECT_EQ(scene.magazine, world.chain[0].magazine);
    EXPECT_TRUE(scene.swapping);  // a fresh weapon is being drawn
    EXPECT_EQ(scene.chain.size(), 15u);
    EXPECT_EQ(scene.chain.back(), Category::Melee);
    ASSERT_TRUE(scene.next_weapon.has_value());
    EXPECT_EQ(scene.next_weapon->name, world.chain[1].name);
    EXPECT_FALSE(scene.banner.has_value());
    ASSERT_TRUE(scene.me.has_value());
    EXPECT_EQ(scene.me->id, 4294967295u);
    EXPECT_EQ(scene.me->side, view::Side::Me);
    EXPECT_EQ(scene.me->gun, (view::HeldGun{world.chain[0].category, world.chain[0].mode}));
    EXPECT_EQ(scene.pieces.data(), world.pieces.data());  // borrowed, not copied
    EXPECT_EQ(scene.half_size, (Vec2{12.0f, 22.0f}));
    EXPECT_EQ(scene.eye, world.position);
    EXPECT_TRUE(scene.feed.empty());
    EXPECT_FALSE(scene.ping_ms.has_value() || scene.score.has_value());

    // On the last slot there is no next weapon; once done, the banner asks for Enter.
    world.equip(14);
    world.done = true;
    const view::Scene last = view::scene::practice(world);
    EXPECT_FALSE(last.next_weapon.has_value());
    EXPECT_EQ(last.banner, "Press Enter to play again");
    EXPECT_EQ(last.magazine, 0u);
}

TEST(PracticeScene, CuesFollowTheEventsInOrder) {
    World world(builtin::map("hangar").value(), builtin::weapons().value(), builtin::movement().value());
    world.equip(14);  // the pan: a swing's reach is its range
    world.events = {
        {WorldEvent::Shot{Category::Sniper, {1, 2}, {0, 1}}},
        {WorldEvent::Swing{{3, 4}, {1, 0}}},
        {WorldEvent::Impact{{5, 6}}},
        {WorldEvent::Hit{30.0f, {7, 8}, 3, {0, -1}}},
        {WorldEvent::Kill{{7, 8}}},
        {WorldEvent::NewWeapon{"Kestrel", 1}},
        {WorldEvent::ChainDone{}},
    };
    const std::vector<view::Cue> cues = view::scene::practice_cues(world);
    ASSERT_EQ(cues.size(), 7u);

    const auto& shot = std::get<view::cue::Shot>(cues[0]);
    EXPECT_EQ(shot.category, Category::Sniper);
    EXPECT_TRUE(shot.mine);
    EXPECT_EQ(shot.muzzle, (Vec2{1, 2}));
    const auto& swing = std::get<view::cue::Swing>(cues[1]);
    EXPECT_TRUE(swing.mine);
    EXPECT_FLOAT_EQ(swing.reach, world.chain[14].range);
    EXPECT_EQ(std::get<view::cue::Impact>(cues[2]).at, (Vec2{5, 6}));
    const auto& hit = std::get<view::cue::Hit>(cues[3]);
    EXPECT_TRUE(hit.by_me);
    EXPECT_FALSE(hit.on_me);
    EXPECT_EQ(hit.victim, 3u);
    EXPECT_EQ(hit.direction, (Vec2{0, -1}));
    EXPECT_FLOAT_EQ(hit.damage, 30.0f);
    EXPECT_TRUE(std::get<view::cue::Kill>(cues[4]).by_me);
    EXPECT_EQ(std::get<view::cue::Banner>(cues[5]).text, "Kill!  Next: Kestrel  (2/15)");
    EXPECT_EQ(std::get<view::cue::FinalBanner>(cues[6]).text, "PAN KILL!  You win");
}

}  // namespace
}  // namespace vb::app
