// The local player's predicted movement against the real lobby over a simulated network with
// a 150 ms round trip: the figure moves on the frame of the key, lands where the server has
// it, and does not shake when it slides along a wall.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>

#include "client_server/prediction_sim.hpp"

namespace vb::test {
namespace {

constexpr double key_down = 2.0;  // seconds: the match has begun and every snapshot flows
constexpr double key_up = 3.0;

MoveAxis walk_right(double t) { return t >= key_down && t < key_up ? MoveAxis{1.0f, 0.0f} : MoveAxis{}; }

// Seconds from the first frame that saw the key held to the first frame that drew the
// figure elsewhere.
double first_movement(const std::vector<SimFrame>& frames) {
    std::optional<double> pressed;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (!pressed && frames[i].keys != MoveAxis{}) pressed = frames[i].time;
        if (pressed && frames[i].shown != frames[i - 1].shown) return frames[i].time - *pressed;
    }
    return INFINITY;
}

double largest_correction(const std::vector<SimFrame>& frames) {
    double most = 0.0;
    for (std::size_t i = 1; i < frames.size(); ++i)
        most = std::max(most, double(length(frames[i].offset - frames[i - 1].offset)));
    return most;
}

struct Case {
    double fps;
    double jitter;
};

TEST(Prediction, TheFigureMovesOnTheKeysFrameAndLandsWhereTheServerHasIt) {
    for (const Case c : {Case{144.0, 0.0}, Case{60.0, 0.0}, Case{30.0, 0.0}, Case{240.0, 0.02}, Case{75.0, 0.03}}) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps, jitter " << c.jitter * 1000 << " ms");
        PredictionSim sim({c.fps, 0.075, c.jitter, true});
        sim.run(4.5, walk_right);
        const std::vector<SimFrame>& frames = sim.frames();
        ASSERT_FALSE(frames.empty());

        // The first frame with the key held draws the figure moved.
        const double first = first_movement(frames);
        EXPECT_EQ(first, 0.0);

        // It walked, then stopped where the server has it: the snapshot shown last and the
        // server's newest word.
        const SimFrame& last = frames.back();
        ASSERT_TRUE(last.server.has_value());
        EXPECT_GT(last.shown.x - frames.front().shown.x, 3.0f);
        EXPECT_LT(length(last.shown - *last.server), 0.01f);
        EXPECT_LT(length(last.shown - sim.server_position()), 0.01f);
        // Walking in the open needs no correction at all.
        EXPECT_LT(largest_correction(frames), 0.02);
        std::printf(
            "%5.0f fps, jitter %2.0f ms: first movement %.1f ms after the key, largest correction %.2f cm, "
            "final distance to the server %.3f cm\n",
            c.fps, c.jitter * 1000, first * 1000, largest_correction(frames) * 100,
            length(last.shown - *last.server) * 100.0);
    }
}

TEST(Prediction, WithoutItTheFigureWaitsARoundTrip) {
    PredictionSim sim({144.0, 0.075, 0.0, false});
    sim.run(4.5, walk_right);
    const double first = first_movement(sim.frames());
    EXPECT_GE(first, 0.15);
    std::printf("without prediction: first movement %.1f ms after the key\n", first * 1000);
}

TEST(Prediction, SlidingAlongAWallDoesNotShake) {
    PredictionSim sim({144.0, 0.075, 0.02, true});
    // Up and right from the red spawn: the map's north wall, a second along it, a corner.
    sim.run(7.0, [](double t) { return t >= key_down ? MoveAxis{1.0f, 1.0f} : MoveAxis{}; });
    const std::vector<SimFrame>& frames = sim.frames();
    ASSERT_FALSE(frames.empty());

    // It did meet a wall: for a while one coordinate stood while the other moved.
    std::size_t sliding = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const Vec2 step = frames[i].shown - frames[i - 1].shown;
        if (frames[i].time > key_down && (std::abs(step.x) < 1e-4f) != (std::abs(step.z) < 1e-4f)) ++sliding;
    }
    EXPECT_GT(sliding, 100u);
    EXPECT_LT(largest_correction(frames), 0.02);
    EXPECT_LT(length(frames.back().shown - sim.server_position()), 0.01f);
    std::printf("along a wall: %zu frames sliding, largest correction %.2f cm\n", sliding,
                largest_correction(frames) * 100);
}

}  // namespace
}  // namespace vb::test
