// The scene's ping: a measured round trip in seconds shown as whole milliseconds.
#include "client/view/scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vb::view {
namespace {

TEST(Scene, RoundTripInWholeMilliseconds) {
    struct Case {
        double seconds;
        std::uint32_t ms;
    };
    const Case cases[] = {
        {0.0, 0},
        {0.0004, 0},
        {0.0005, 1},  // halves round away from zero
        {0.0125, 13},
        {0.25, 250},
        {-0.3, 0},
        {4294967.294, 4294967294u},
        {1e12, 4294967295u},
        {std::numeric_limits<double>::infinity(), 4294967295u},
        {std::nan(""), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(scene::round_trip_ms(c.seconds), c.ms) << c.seconds;
}

}  // namespace
}  // namespace vb::view
