// The game itself (the App, frame by frame in real time at 144 frames a second) against a real
// server behind a proxy that adds a 150 ms round trip: with the server's counted inputs the
// player's own figure moves on the frame of the key and ends where the server has it;
// without them (the client as it was) it moves a round trip later.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "client/app/app_harness.hpp"
#include "client_server/server_harness.hpp"
#include "support/delay_proxy.hpp"

namespace vb::test {
namespace {

using namespace std::chrono_literals;
using app::Harness;
using app::screen::Playing;
using app::screen::Room;

struct Played {
    double first_movement = INFINITY;  // seconds from the key's first frame to the figure moving
    float final_distance = INFINITY;   // metres between the figure and the server's word, at the end
    float walked = 0.0f;               // metres walked east
};

// One match: "mover" in the App through the proxy, "stander" on a plain connection. The key
// goes down 1 s into the match for 1 s; the run ends 1.5 s later.
Played play(bool counted) {
    auto server = start_server();
    const std::string mover = signed_in(*server, "mover");
    Client stander(server->url(), signed_in(*server, "stander"));
    DelayProxy proxy(server->port(), 75ms);

    app::LaunchOptions options;
    options.server = "http://127.0.0.1:" + std::to_string(proxy.port());
    Harness h(options);
    h.step = 1.0f / 144.0f;
    h.app.user.player = account::Player{"u1", "mover"};
    h.app.user.token = mover;
    h.app.show(app::screen::Menu{});
    h.app.send({ClientMessage::CreateRoom{1}});
    const auto until = [&](auto done) {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < limit) {
            h.frame(Input{});
            stander.pump();
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    };
    EXPECT_TRUE(until([&] { return h.app.shows<Room>(); }));
    if (!h.app.shows<Room>()) return {};
    stander.send({ClientMessage::JoinRoom{h.app.current<Room>().state.code}});
    EXPECT_TRUE(until([&] { return h.app.current<Room>().state.players.size() == 2; }));
    if (!counted) h.app.link.counted_tick_hz.reset();  // as a server without counted inputs
    h.app.send({ClientMessage::StartMatch{}});
    EXPECT_TRUE(until([&] { return h.app.shows<Playing>() && h.app.current<Playing>().match.scene(h.time); }));
    if (!h.app.shows<Playing>()) return {};
    EXPECT_EQ(h.app.current<Playing>().match.prediction.has_value(), counted);

    // Frames at 144 a second on the real clock, the figure as each one drew it.
    Played run;
    const double start = h.time;
    const auto began = std::chrono::steady_clock::now();
    std::optional<double> pressed;
    Vec2 before;
    Vec2 first_place;
    for (int frame = 0; h.time - start < 3.5; ++frame) {
        const double t = h.time - start;
        Input input;
        input.mouse = {900.0f, 400.0f};
        if (t >= 1.0 && t < 2.0) input.hold(Key::D);
        h.frame(input);
        stander.pump();
        const std::optional<view::Scene> scene = h.app.current<Playing>().match.scene(h.time);
        if (!scene || !scene->me) break;
        if (frame == 0) first_place = scene->me->position;
        if (input.is_held(Key::D) && !pressed) pressed = t;
        if (pressed && std::isinf(run.first_movement) && scene->me->position != before) {
            run.first_movement = t - *pressed;
        }
        before = scene->me->position;
        std::this_thread::sleep_until(began + std::chrono::duration<double>(h.time - start));
    }
    const view::OnlineMatch& match = h.app.current<Playing>().match;
    for (const PlayerState& p : match.current->snapshot.players) {
        if (p.id == match.you) run.final_distance = length(before - p.position);
    }
    run.walked = before.x - first_place.x;
    return run;
}

TEST(PredictionThroughAProxy, TheOwnFigureMovesOnTheKeysFrameInsteadOfARoundTripLater) {
    const Played predicted = play(true);
    EXPECT_EQ(predicted.first_movement, 0.0);
    EXPECT_GT(predicted.walked, 3.0f);
    EXPECT_LT(predicted.final_distance, 0.01f);

    const Played written = play(false);
    EXPECT_GE(written.first_movement, 0.15);
    EXPECT_LT(written.final_distance, 0.01f);
    std::printf(
        "150 ms round trip, 144 fps: first movement %.1f ms after the key with prediction, %.1f ms "
        "without; at rest %.3f cm from the server's position\n",
        predicted.first_movement * 1000, written.first_movement * 1000, predicted.final_distance * 100);
}

}  // namespace
}  // namespace vb::test
