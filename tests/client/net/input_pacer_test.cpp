// Pacing the match's controls: at most one set per tick at any frame rate, every frame at
// the tick rate or slower, and no press lost between two sets sent.
#include "client/net/input_pacer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vb::net {
namespace {

// The times at which controls went out over `seconds` of frames at `fps`.
std::vector<double> sent_times(double fps, double seconds) {
    InputPacer pacer;
    std::vector<double> times;
    const long frames = std::lround(fps * seconds);
    for (long i = 0; i < frames; ++i) {
        double now = 0.0;
        for (long k = 0; k < i; ++k) now += 1.0 / fps;  // the frame loop's summed clock
        if (pacer.offer(InputState{}, now)) times.push_back(now);
    }
    return times;
}

TEST(InputPacer, AtMostOneSetPerTickAtAnyFrameRate) {
    struct Case {
        double fps;
        long low, high;  // sets sent in two seconds
    };
    const Case cases[] = {
        {20.0, 40, 40},      // slower than the tick: every frame
        {60.0, 120, 120},    // the tick rate itself: every frame, despite the clock's rounding
        {144.0, 118, 121},   // a gaming display
        {500.0, 118, 121},   // past what the server takes as a flood when sent per frame
        {2000.0, 118, 121},  // VSync off
    };
    for (const Case& c : cases) {
        const std::vector<double> times = sent_times(c.fps, 2.0);
        EXPECT_GE(static_cast<long>(times.size()), c.low) << c.fps << " fps";
        EXPECT_LE(static_cast<long>(times.size()), c.high) << c.fps << " fps";
        // Never more than 61 in any one second.
        for (std::size_t i = 0; i + 61 < times.size(); ++i) {
            EXPECT_GE(times[i + 61] - times[i], 1.0 - 1e-9) << c.fps << " fps, from " << times[i];
        }
    }
}

TEST(InputPacer, PressesBetweenSetsRideWithTheNextOne) {
    InputPacer pacer;
    ASSERT_TRUE(pacer.offer(InputState{}, 0.0));  // the first frame goes at once

    // A tap (down and up) and a reload on frames that send nothing.
    InputState tap;
    tap.fire_pressed = tap.fire_held = true;
    EXPECT_FALSE(pacer.offer(tap, 0.002));
    InputState reload;
    reload.reload = true;
    EXPECT_FALSE(pacer.offer(reload, 0.004));
    InputState now;
    now.move_axis.x = 1.0f;
    const auto sent = pacer.offer(now, 1.0 / 60.0);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->fire_pressed);
    EXPECT_FALSE(sent->fire_held);  // the button is up by now
    EXPECT_TRUE(sent->reload);
    EXPECT_EQ(sent->move_axis.x, 1.0f);  // the rest is this frame's

    // Once sent, a press is not sent again.
    const auto next = pacer.offer(now, 2.0 / 60.0);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->fire_pressed);
    EXPECT_FALSE(next->reload);
}

// Counted inputs: one per tick of the server's clock at any frame rate, so the server steps
// the player as far as the clock went; presses ride with the next input; a stall sends a
// few, not all it missed.
TEST(InputTicks, OnePerServerTickAtAnyFrameRate) {
    for (const double fps : {20.0, 30.0, 60.0, 75.0, 144.0, 500.0}) {
        InputTicks ticks(60.0);
        std::size_t sent = 0;
        std::size_t most = 0;
        double now = 0.0;
        for (long i = 0; i < std::lround(fps * 10.0); ++i) {
            const std::size_t count = ticks.offer(InputState{}, now).size();
            sent += count;
            most = std::max(most, count);
            EXPECT_LT(ticks.elapsed(), 1.0 / 60.0 + 1e-9);
            now += 1.0 / fps;
        }
        // The first frame's input, then one for each tick up to the last frame, at 10 s - 1/fps.
        EXPECT_NEAR(static_cast<double>(sent), 1.0 + std::floor((10.0 - 1.0 / fps) * 60.0), 1.0) << fps << " fps";
        EXPECT_EQ(most, static_cast<std::size_t>(std::ceil(60.0 / fps))) << fps << " fps";
    }
}

TEST(InputTicks, PressesRideWithTheNextInputAndAStallSendsAFew) {
    InputTicks ticks(60.0);
    ASSERT_EQ(ticks.offer(InputState{}, 0.0).size(), 1u);

    InputState tap;
    tap.fire_pressed = true;
    tap.reload = true;
    EXPECT_TRUE(ticks.offer(tap, 0.005).empty());  // inside the tick: nothing goes yet
    const std::vector<InputState> next = ticks.offer(InputState{}, 0.040);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_TRUE(next[0].fire_pressed && next[0].reload);
    EXPECT_FALSE(next[1].fire_pressed || next[1].reload);

    EXPECT_EQ(ticks.offer(InputState{}, 2.0).size(), InputTicks::max_burst);
    EXPECT_LT(ticks.elapsed(), 1.0 / 60.0);
}

}  // namespace
}  // namespace vb::net
