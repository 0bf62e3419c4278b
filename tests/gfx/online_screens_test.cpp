// The App's online match and results screens drawn through the real SFML canvas (under a
// virtual display) from a busy 4v4 snapshot stream, saved as online_match.png and
// results.png in the test's working folder for people to look at; a few pixels are checked
// against what must stand where.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <SFML/Graphics/Image.hpp>

#include "gfx/offscreen.hpp"
#include "gfx/pixels.hpp"
#include "client/app/app.hpp"
#include "client/draw/palette.hpp"
#include "core/builtin.hpp"
#include "support/busy_match.hpp"

namespace vb {
namespace {

constexpr unsigned width = test::Offscreen::width;
constexpr unsigned height = test::Offscreen::height;

using test::near;

// Pixels of `colour` (within a few levels) in the rectangle.
std::size_t count(const sf::Image& image, Color colour, unsigned x0, unsigned y0, unsigned x1, unsigned y1) {
    std::size_t n = 0;
    for (unsigned y = y0; y < y1; ++y) {
        for (unsigned x = x0; x < x1; ++x) n += near(image.getPixel(x, y), colour, 6) ? 1 : 0;
    }
    return n;
}

struct Screens : test::Offscreen {
    std::optional<draw::Renderer> renderer;
    std::optional<app::App> app;
    double time = 0.0;

    void SetUp() override {
        Offscreen::SetUp();
        if (HasFatalFailure()) return;
        auto r = draw::Renderer::create(*canvas);
        ASSERT_TRUE(r) << r.error();
        renderer = std::move(*r);
        app::AppServices services;  // no saved session of the user's is read
        services.sessions = [] { return std::optional<account::SessionStore>(); };
        app.emplace(
            app::LaunchOptions{},
            app::Content{builtin::map("hangar").value(), builtin::weapons().value(), builtin::movement().value()},
            std::move(services));
        app->user.player = account::Player{"u1", "ace"};
        app->link.round_trip = 0.031;
        app->link.last_ping = 1e9;  // no ping due: these frames open no connection
    }

    sf::Image frame(const Input& base = {}) {
        Input input = base;
        input.time = time;
        input.frame_time = 1.0f / 60.0f;
        input.window = window_input().window;
        time += 1.0 / 60.0;
        return draw([&](Canvas& c) { app->frame(*renderer, c, input); });
    }
};

TEST_F(Screens, AMatchInProgressThenTheResults) {
    app->receive({ServerMessage::MatchStarted{test::busy_you, "hangar"}}, time);
    ASSERT_TRUE(app->shows<app::screen::Playing>());

    // Two seconds of play at 60 frames and 30 snapshots a second, the mouse south-east of
    // the player, towards the opponents.
    Input aiming;
    aiming.mouse = {820.0f, 560.0f};
    sf::Image image;
    for (std::uint32_t f = 0; f < 120; ++f) {
        if (f % 2 == 0) app->receive({test::busy_snapshot(f / 2)}, time);
        image = frame(aiming);
    }
    save(image, "online_match.png");

    // The local player's orange body near the middle of the window (the camera follows it,
    // moved a little by nudges and shake), and the HUD's score strip at the top.
    EXPECT_GT(count(image, draw::palette::orange, 600, 360, 680, 440), 100u);
    EXPECT_GT(count(image, draw::palette::team_blue, 0, 0, width, 120), 200u);
    EXPECT_GT(count(image, draw::palette::team_red, 0, 0, width, 120), 200u);

    // Tab held: the live scoreboard over the match, its eight row stripes at the table's edge.
    Input tabbed = aiming;
    tabbed.hold(Key::Tab);
    const sf::Image board = frame(tabbed);
    save(board, "scoreboard.png");
    const unsigned edge = (width - 860) / 2 + 2;
    EXPECT_GT(count(board, draw::palette::team_blue, edge, 0, edge + 3, height), 100u);
    EXPECT_GT(count(board, draw::palette::team_red, edge, 0, edge + 3, height), 100u);

    // A second and a half without snapshots: the strip that says so, over the frozen match.
    time += 1.5;
    const sf::Image stalled = frame(aiming);
    save(stalled, "connection_problem.png");
    EXPECT_GT(count(stalled, draw::palette::white, 400, 230, 880, 280), 300u);

    // The decisive snapshot, then the room without a match: the results table.
    Snapshot decided = test::busy_snapshot(60);
    decided.events = {{MatchEvent::Over{MatchResult::won(Team::Red)}}};
    decided.result = MatchResult::won(Team::Red);
    app->receive({decided}, time);
    frame(aiming);
    app->receive({RoomState{"QX7K2M", 4, {{"ace", Team::Red, true}}, true, false}}, time);
    ASSERT_TRUE(app->shows<app::screen::Results>());
    const sf::Image results = frame(Input{});
    save(results, "results.png");

    // "VICTORY" in team blue above the table; eight row stripes down the table's left edge,
    // four blue then four red, squeezed so that all of them and the "Back to the room" button
    // under them fit the 800-pixel window; the local player's name in orange among the first.
    EXPECT_GT(count(results, draw::palette::team_blue, 400, 80, 880, 180), 1000u);
    const unsigned left = (width - 860) / 2;
    std::vector<char> runs;  // 'b' or 'r' for each stripe met from the top
    unsigned last_stripe = 0;
    for (unsigned y = 150; y < height; ++y) {
        const sf::Color stripe = results.getPixel(left + 2, y);
        const char kind = near(stripe, draw::palette::team_blue, 4)  ? 'b'
                          : near(stripe, draw::palette::team_red, 4) ? 'r'
                                                                     : 0;
        if (kind && (y != last_stripe + 1)) runs.push_back(kind);
        if (kind) last_stripe = y;
    }
    EXPECT_EQ(std::string(runs.begin(), runs.end()), "bbbbrrrr");
    // The button's orange fill between the last row and the bottom of the window.
    EXPECT_GT(count(results, draw::palette::orange, left + 220, last_stripe, left + 640, height), 5000u);
    EXPECT_GT(count(results, draw::palette::orange, left, 200, left + 300, 420), 100u);
}

}  // namespace
}  // namespace vb
