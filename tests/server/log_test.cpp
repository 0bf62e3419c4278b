// The server's log lines: the UTC timestamp they start with, outside text kept to one line,
// and how a flood of one kind of event is held to one line a second with the rest counted.
#include "server/base/log.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vb::server {
namespace {

using namespace std::chrono_literals;

TEST(LogLines, BeginWithTheUtcTime) {
    struct Case {
        std::chrono::system_clock::time_point when;
        const char* stamp;
    };
    using std::chrono::sys_days;
    const Case cases[] = {
        {std::chrono::system_clock::time_point{}, "1970-01-01T00:00:00Z"},
        {sys_days{std::chrono::year{2026} / 12 / 16} + 11h + 20min + 3s + 999ms, "2026-12-16T11:20:03Z"},
        {sys_days{std::chrono::year{2024} / 2 / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utc_timestamp(c.when), c.stamp);
        EXPECT_EQ(log_line_text(c.when, "drained"), std::string(c.stamp) + " drained\n");
    }
}

TEST(LogLines, OutsideTextStaysOnOneLine) {
    struct Case {
        std::string_view text;
        std::size_t max;
        const char* line;
    };
    const Case cases[] = {
        {"the sign-in token has expired", 200, "the sign-in token has expired"},
        {"two\nlines\r\tand\x7f", 200, "two?lines??and?"},
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abcdef..."},
        {"caf\xc3\xa9!", 4, "caf..."},  // not inside the two bytes of the e
        {"caf\xc3\xa9!", 5, "caf\xc3\xa9..."},
    };
    for (const Case& c : cases) EXPECT_EQ(one_line(c.text, c.max), c.line) << c.text;
}

TEST(LogThrottle, OneLineASecondWithTheRestCounted) {
    using ThrottleClock = LogThrottle::Clock;
    const ThrottleClock::time_point t0{std::chrono::seconds(1000)};
    struct Step {
        ThrottleClock::duration at;
        bool event;                          // an event, or a look for overdue ones
        std::optional<std::uint64_t> lines;  // event: the line's count of held-back ones, if any
        std::uint64_t overdue;               // a look: how many it tells
    };
    // A flood of events: the first is written, those within the second are held back and
    // told with the next line or, when the flood stops, by the next look after the second.
    const Step steps[] = {
        {0ms, true, 0, 0},                 // written
        {100ms, true, std::nullopt, 0},    // held back
        {200ms, true, std::nullopt, 0},    // held back
        {500ms, false, std::nullopt, 0},   // too early to tell
        {1000ms, true, 2, 0},              // written, telling the two
        {1001ms, true, std::nullopt, 0},   // held back
        {1999ms, false, std::nullopt, 0},  // too early
        {2000ms, false, std::nullopt, 1},  // the flood stopped: told now
        {2100ms, false, std::nullopt, 0},  // nothing left
        {2500ms, true, std::nullopt, 0},   // within a second of the last line
        {3500ms, false, std::nullopt, 1},  // told
        {10000ms, true, 0, 0},             // a quiet spell, then a fresh line
    };
    LogThrottle throttle;
    for (const Step& s : steps) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count());
        if (s.event)
            EXPECT_EQ(throttle.event(t0 + s.at), s.lines);
        else
            EXPECT_EQ(throttle.overdue(t0 + s.at), s.overdue);
    }
}

}  // namespace
}  // namespace vb::server
