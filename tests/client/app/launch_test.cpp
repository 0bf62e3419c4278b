// Launch options: every option, the defaults, and every error text.
#include "client/app/launch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace vb::app {
namespace {

// The braced lists and table rows bind to this by-value vector, which then converts to the
// parameter of LaunchOptions::parse. The views in it point at string literals, so the text they
// refer to outlives the call even though the vector does not.
std::expected<LaunchOptions, std::string> parse(std::vector<std::string_view> args) {
    return LaunchOptions::parse(args);
}

// Brackets each argument so that empty arguments and stray spaces stay visible in a failure
// message: {"--create", " 4"} becomes "[--create] [ 4]", and {"--map", ""} becomes "[--map] []".
std::string joined(const std::vector<std::string_view>& args) {
    std::string text;
    for (const auto arg : args) {
        // The separator depends on whether anything has been written yet. An empty first argument
        // still leaves "[]" behind, so the second one is separated as usual.
        text += std::string(text.empty() ? "" : " ") + "[" + std::string(arg) + "]";
    }
    return text;
}

TEST(LaunchOptions, UsageAndDefaults) {
    // The two literals below join into one string without a line break, and the comparison is
    // exact, so adding or rewording an option means changing this text too.
    EXPECT_EQ(usage_text,
              "usage: volbrand2d [--map NAME] [--server URL] [--practice] "
              "[--create PER_TEAM | --join CODE] [--start] [--screenshot FILE [--after SECONDS]]");
    // Checks the scheme only, which leaves the host free to change without breaking the test.
    EXPECT_TRUE(default_server.starts_with("https://")) << default_server;

    // The braces make an empty vector, which means no arguments at all. One empty argument is a
    // different case, and ErrorTexts shows that it is refused.
    const auto options = parse({});
    // This has to be an ASSERT, because the lines after it dereference the result, and that is
    // undefined when the expected holds an error.
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->map, "hangar");
    // No server named: the one chosen on the first screen, else the build's own.
    EXPECT_EQ(options->server, std::nullopt);
    EXPECT_FALSE(options->practice);
    // An absent room means that neither --create nor --join was given. It differs from Create{0},
    // which is an accepted request.
    EXPECT_EQ(options->room, std::nullopt);
    EXPECT_FALSE(options->start);
    EXPECT_EQ(options->screenshot, std::nullopt);
    EXPECT_EQ(options->after, 2.0);
}

// Each row states only what differs from the defaults, and the whole struct is compared, so an
// option that also disturbs another field fails its row.
TEST(LaunchOptions, AcceptedCommandLines) {
    using Create = RoomRequest::Create;
    using Join = RoomRequest::Join;
    struct Case {
        std::vector<std::string_view> args;
        std::function<void(LaunchOptions&)> expect;  // applied to the defaults
    };
    // An option that takes a value consumes the next argument whatever it looks like: "--map
    // --practice" names a map "--practice" and leaves practice off. A repeated option keeps its
    // last value, and --create and --join write the same room, so the later of the two wins.
    // 4294967295 is the largest 32-bit unsigned value.
    const Case cases[] = {
        {{"--map", "desert"}, [](LaunchOptions& o) { o.map = "desert"; }},
        {{"--map", "--practice"}, [](LaunchOptions& o) { o.map = "--practice"; }},
        {{"--map", ""}, [](LaunchOptions& o) { o.map = ""; }},
        {{"--map", "a", "--map", "b"}, [](LaunchOptions& o) { o.map = "b"; }},
        {{"--server", "http://127.0.0.1:8080/"}, [](LaunchOptions& o) { o.server = "http://127.0.0.1:8080/"; }},
        {{"--practice"}, [](LaunchOptions& o) { o.practice = true; }},
        {{"--start", "--start"}, [](LaunchOptions& o) { o.start = true; }},

        {{"--create", "4"}, [](LaunchOptions& o) { o.room = RoomRequest{Create{4}}; }},
        {{"--create", "+4"}, [](LaunchOptions& o) { o.room = RoomRequest{Create{4}}; }},
        {{"--create", "007"}, [](LaunchOptions& o) { o.room = RoomRequest{Create{7}}; }},
        {{"--create", "0"}, [](LaunchOptions& o) { o.room = RoomRequest{Create{0}}; }},
        {{"--create", "4294967295"}, [](LaunchOptions& o) { o.room = RoomRequest{Create{4294967295u}}; }},
        {{"--join", "ABC123"}, [](LaunchOptions& o) { o.room = RoomRequest{Join{"ABC123"}}; }},
        {{"--join", "--start"}, [](LaunchOptions& o) { o.room = RoomRequest{Join{"--start"}}; }},
        {{"--create", "2", "--join", "ABC123"}, [](LaunchOptions& o) { o.room = RoomRequest{Join{"ABC123"}}; }},
        {{"--join", "ABC123", "--create", "2"}, [](LaunchOptions& o) { o.room = RoomRequest{Create{2}}; }},

        {{"--screenshot", "out.png"}, [](LaunchOptions& o) { o.screenshot = "out.png"; }},
        {{"--after", "0"}, [](LaunchOptions& o) { o.after = 0.0; }},
        {{"--after", "1.5"}, [](LaunchOptions& o) { o.after = 1.5; }},
        {{"--after", "+2"}, [](LaunchOptions& o) { o.after = 2.0; }},
        {{"--after", ".5"}, [](LaunchOptions& o) { o.after = 0.5; }},
        {{"--after", "5."}, [](LaunchOptions& o) { o.after = 5.0; }},
        {{"--after", "1e1"}, [](LaunchOptions& o) { o.after = 10.0; }},
        {{"--after", "2.5E-1"}, [](LaunchOptions& o) { o.after = 0.25; }},
        {{"--after", "-0"}, [](LaunchOptions& o) { o.after = -0.0; }},  // not below zero
        // Too small to hold: zero.
        {{"--after", "1e-400"}, [](LaunchOptions& o) { o.after = 0.0; }},
        {{"--after", "-1e-400"}, [](LaunchOptions& o) { o.after = -0.0; }},
        {{"--after", "1e308"}, [](LaunchOptions& o) { o.after = 1e308; }},

        {{"--map", "m", "--server", "s", "--practice", "--create", "3", "--start", "--screenshot", "shot.png",
          "--after", "0.25"},
         [](LaunchOptions& o) {
             // Every option except --join appears in this row, because --join would replace the
             // room that --create sets.
             o.map = "m";
             o.server = "s";
             o.practice = true;
             o.room = RoomRequest{Create{3}};
             o.start = true;
             o.screenshot = "shot.png";
             o.after = 0.25;
         }},
    };
    for (const Case& c : cases) {
        // Built afresh for each row, so the changes of one row cannot leak into the next.
        LaunchOptions expected;
        c.expect(expected);
        const auto options = parse(c.args);
        // The streamed message is evaluated only on failure, which matters because error() may not
        // be read while the expected holds a value. A failure here also ends the test, so the rows
        // after it are not tried.
        ASSERT_TRUE(options) << joined(c.args) << ": " << options.error();
        // Floating-point comparison treats -0.0 and 0.0 as equal, so the rows with a negative zero
        // prove that the text is accepted, not which sign is kept.
        EXPECT_EQ(*options, expected) << joined(c.args);
    }
}

// Each text is compared in full and quotes the refused argument unchanged, including its spaces,
// so a message can be traced back to what was typed.
TEST(LaunchOptions, ErrorTexts) {
    struct Case {
        std::vector<std::string_view> args;
        std::string error;
    };
    // A number out of range gets the same text as a malformed one: 4294967296 is one past the
    // 32-bit limit and reads like "4x". One leading plus is accepted elsewhere, but a second sign
    // is not. For --after, 1e400 is too large for a double and is refused, whereas 1e-400 is
    // accepted as zero.
    const Case cases[] = {
        {{"--help"}, "unknown option '--help'"},
        {{"-h"}, "unknown option '-h'"},
        {{""}, "unknown option ''"},
        {{"--MAP", "x"}, "unknown option '--MAP'"},
        {{"--map=desert"}, "unknown option '--map=desert'"},
        {{"practice"}, "unknown option 'practice'"},
        {{"--practice", "yes"}, "unknown option 'yes'"},
        // The first error ends reading.
        {{"--practice", "--bogus", "--map"}, "unknown option '--bogus'"},

        {{"--map"}, "--map needs a value"},
        {{"--server"}, "--server needs a value"},
        {{"--create"}, "--create needs a value"},
        {{"--join"}, "--join needs a value"},
        {{"--screenshot"}, "--screenshot needs a value"},
        {{"--after"}, "--after needs a value"},
        {{"--practice", "--map", "a", "--map"}, "--map needs a value"},

        {{"--create", "-1"}, "--create needs a whole number, got '-1'"},
        {{"--create", "4x"}, "--create needs a whole number, got '4x'"},
        {{"--create", "4294967296"}, "--create needs a whole number, got '4294967296'"},
        {{"--create", "99999999999999999999"}, "--create needs a whole number, got '99999999999999999999'"},
        {{"--create", ""}, "--create needs a whole number, got ''"},
        {{"--create", "+"}, "--create needs a whole number, got '+'"},
        {{"--create", "++4"}, "--create needs a whole number, got '++4'"},
        {{"--create", " 4"}, "--create needs a whole number, got ' 4'"},
        {{"--create", "4 "}, "--create needs a whole number, got '4 '"},
        {{"--create", "4.0"}, "--create needs a whole number, got '4.0'"},
        {{"--create", "0x10"}, "--create needs a whole number, got '0x10'"},
        {{"--create", "x", "--help"}, "--create needs a whole number, got 'x'"},

        {{"--after", "-1"}, "--after needs a number of seconds, got '-1'"},
        {{"--after", "inf"}, "--after needs a number of seconds, got 'inf'"},
        {{"--after", "infinity"}, "--after needs a number of seconds, got 'infinity'"},
        {{"--after", "nan"}, "--after needs a number of seconds, got 'nan'"},
        {{"--after", "NaN"}, "--after needs a number of seconds, got 'NaN'"},
        {{"--after", "1e400"}, "--after needs a number of seconds, got '1e400'"},
        {{"--after", "x"}, "--after needs a number of seconds, got 'x'"},
        {{"--after", ""}, "--after needs a number of seconds, got ''"},
        {{"--after", "+"}, "--after needs a number of seconds, got '+'"},
        {{"--after", "+-1"}, "--after needs a number of seconds, got '+-1'"},
        {{"--after", "++1"}, "--after needs a number of seconds, got '++1'"},
        {{"--after", " 1"}, "--after needs a number of seconds, got ' 1'"},
        {{"--after", "1s"}, "--after needs a number of seconds, got '1s'"},
        {{"--after", "1,5"}, "--after needs a number of seconds, got '1,5'"},
        {{"--after", "0x10"}, "--after needs a number of seconds, got '0x10'"},
        {{"--after", "1e"}, "--after needs a number of seconds, got '1e'"},
    };
    for (const Case& c : cases) {
        const auto options = parse(c.args);
        // Stops before error() is read, since reading it from a successful result is undefined.
        ASSERT_FALSE(options) << joined(c.args);
        EXPECT_EQ(options.error(), c.error) << joined(c.args);
    }
}

}  // namespace
}  // namespace vb::app
