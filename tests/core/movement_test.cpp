// Movement tuning: reading the movement file.
#include "core/movement.hpp"

#include <gtest/gtest.h>

#include "core/notation.hpp"

namespace vb {
namespace {

// Checks movement::parse by running tables of input text through it, one table for text it must
// accept and one for text it must reject. A successful result is compared on its two speeds, a
// failed one on its exact error text. For two malformed inputs the expected text comes from
// notation::read itself, so parse must pass the reader's message on unchanged.
TEST(MovementParse, ReadsBothSpeeds) {
    struct Case {
        const char* text;
        float walk, sprint;
    };
    // The last row pins down leniency: a comment, a trailing comma and the extra crouch_speed
    // field must not make parsing fail. The 100 row shows that the upper limit is inclusive.
    const Case cases[] = {
        {"(walk_speed: 4.5, sprint_speed: 6.5)", 4.5f, 6.5f},
        {"(sprint_speed: 7, walk_speed: 4)", 4.0f, 7.0f},            // whole numbers; any order
        {"(walk_speed: 100, sprint_speed: 0.001)", 100.0f, 0.001f},  // the extremes
        {"// tuning\n(walk_speed: 4.5, sprint_speed: 6.5, crouch_speed: 2.0,)\n", 4.5f, 6.5f},
    };
    for (const Case& c : cases) {
        const auto params = movement::parse(c.text);
        // Stops the test before a failed result is dereferenced; error() is evaluated only when
        // the check fails.
        ASSERT_TRUE(params) << c.text << ": " << params.error();
        EXPECT_EQ(params->walk_speed, c.walk) << c.text;
        EXPECT_EQ(params->sprint_speed, c.sprint) << c.text;
    }
}

TEST(MovementParse, ErrorsAreTheReadersDescription) {
    struct Case {
        const char* text;
        // Owns its text, because two rows build it from a temporary read result that is gone
        // before the loop runs.
        std::string error;
    };
    const Case cases[] = {
        {"(walk_speed: 4.5", notation::read("(walk_speed: 4.5").error()},
        {"(sprint_speed: 6.5)", "line 1, column 1: missing field 'walk_speed'"},
        {"\n  (walk_speed: 4.5)", "line 2, column 3: missing field 'sprint_speed'"},
        {"(walk_speed: fast, sprint_speed: 6.5)", "line 1, column 14: expected a number, found a name"},
        {"(walk_speed: 4.5, walk_speed: 5.0, sprint_speed: 6.5)",
         notation::read("(walk_speed: 4.5, walk_speed: 5.0, sprint_speed: 6.5)").error()},
        {"[4.5, 6.5]", "line 1, column 1: expected a record (name: value, ...), found a list"},
        // speeds that cannot be played, named with their place
        {"(walk_speed: -4.5, sprint_speed: 6.5)",
         "line 1, column 14: walk_speed must be above 0 and at most 100.0 metres per second, found -4.5"},
        {"(walk_speed: 4.5, sprint_speed: 0)",
         "line 1, column 33: sprint_speed must be above 0 and at most 100.0 metres per second, found 0.0"},
        {"(walk_speed: NaN, sprint_speed: 6.5)",
         "line 1, column 14: walk_speed must be above 0 and at most 100.0 metres per second, found NaN"},
        {"(walk_speed: 4.5, sprint_speed: inf)",
         "line 1, column 33: sprint_speed must be above 0 and at most 100.0 metres per second, found inf"},
        {"(walk_speed: 100.5, sprint_speed: 6.5)",
         "line 1, column 14: walk_speed must be above 0 and at most 100.0 metres per second, found 100.5"},
    };
    for (const Case& c : cases) {
        const auto params = movement::parse(c.text);
        ASSERT_FALSE(params) << c.text;
        EXPECT_EQ(params.error(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace vb
