// The drain on SIGTERM, on the program itself: a running match plays to its end and its
// result reaches its players while nobody new gets in, players with nothing running are
// turned away at once, and the program ends as soon as nothing is left, at the deadline, or
// at once on a second SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

#include "program_harness.hpp"

namespace vb::test {
namespace {

const std::string restarting = "the server is restarting";

bool is_restarting(const ServerMessage::Error& e) { return e.message == restarting; }

// A line of the log, timestamped as every operator's line is.
bool timestamped_line(const std::string& log, const std::string& text) {
    const std::regex line("(^|\n)[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z [^\n]*" + text);
    return std::regex_search(log, line);
}

TEST(Drain, TheRunningMatchEndsAndItsResultArrivesWhileNobodyNewGetsIn) {
    ServerProcess server(
        {"--match-seconds", "3", "--results-pause", "0.5", "--drain-seconds", "120", "--admin-listen", "127.0.0.1:0"});
    Net net;
    Player waiting(net, server.port(), sign_in(net, server.port(), "waiting"));  // in a room, no match
    waiting.send({ClientMessage::CreateRoom{2}});
    ASSERT_TRUE(waiting.next<RoomState>());
    Player idle(net, server.port(), sign_in(net, server.port(), "idle"));  // in no room
    ASSERT_TRUE(idle.welcomed);
    ASSERT_EQ(http(net, *server.admin_port(), "GET", "/healthz").status, 200u);
    Match match(net, server.port());
    ASSERT_TRUE(match.start());

    server.signal(SIGTERM);

    // Who has nothing running hears why and is let go.
    for (Player* p : {&waiting, &idle}) {
        EXPECT_TRUE(p->next<ServerMessage::Error>(0, is_restarting));
        EXPECT_TRUE(p->ends());
        EXPECT_TRUE(p->close_frame);
    }
    // Nobody new: the listener refuses connections, the health check says so.
    EXPECT_TRUE(net.until([&] { return connection_refused(net, server.port()); }));
    const HttpReply health = http(net, *server.admin_port(), "GET", "/healthz");
    EXPECT_EQ(health.status, 503u);
    EXPECT_EQ(health.body, "draining");
    EXPECT_EQ(sample(http(net, *server.admin_port(), "GET", "/metrics").body, "volbrand_draining"), 1.0);

    // The players of the match stay, may not make or join rooms, and see their match out:
    // the deciding snapshot, the room back, then the word and the end.
    const std::size_t before = match.red.received.size();
    match.red.send({ClientMessage::CreateRoom{1}});
    match.red.send({ClientMessage::JoinRoom{"ACDEFG"}});
    std::size_t refused_at = 0;
    ASSERT_TRUE(match.red.next<ServerMessage::Error>(before, is_restarting, &refused_at));
    EXPECT_TRUE(match.red.next<ServerMessage::Error>(refused_at + 1, is_restarting));
    EXPECT_FALSE(match.red.ended);
    for (Player* p : {&match.red, &match.blue}) {
        std::size_t result_at = 0, back_at = 0, word_at = 0;
        const auto result = p->next<Snapshot>(
            0, [](const Snapshot& s) { return s.result.has_value(); }, &result_at);
        ASSERT_TRUE(result) << "no result";
        EXPECT_EQ(*result->result, MatchResult::draw());
        const auto back = p->next<RoomState>(result_at, {}, &back_at);
        ASSERT_TRUE(back);
        EXPECT_FALSE(back->playing);
        EXPECT_TRUE(p->next<ServerMessage::Error>(back_at, is_restarting, &word_at));
        EXPECT_TRUE(p->ends());
        EXPECT_TRUE(p->close_frame);
        EXPECT_EQ(word_at + 1, p->received.size()) << "nothing after the word";
    }

    // With nothing left the program ends by itself, long before the 120 s deadline.
    EXPECT_EQ(server.wait_exit(patience), 0);
    const std::string log = server.log();
    EXPECT_TRUE(timestamped_line(log, "volbrand-server: SIGTERM: draining: no new connections or rooms")) << log;
    EXPECT_TRUE(timestamped_line(log, "draining: matches running: 1, players in them: 2, others turned away: 2"))
        << log;
    EXPECT_TRUE(timestamped_line(log, "drained: every match has ended")) << log;
}

TEST(Drain, ASecondSigtermClosesAtOnce) {
    ServerProcess server({"--match-seconds", "600"});
    Net net;
    Match match(net, server.port());
    ASSERT_TRUE(match.start());

    server.signal(SIGTERM);
    ASSERT_TRUE(server.log_has("SIGTERM: draining"));
    // Still playing: snapshots keep coming.
    const std::size_t seen = match.red.received.size();
    EXPECT_TRUE(match.red.next<Snapshot>(seen));
    EXPECT_FALSE(server.wait_exit(100ms).has_value());

    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(patience), 0);
    for (Player* p : {&match.red, &match.blue}) {
        EXPECT_TRUE(p->ends());
        EXPECT_FALSE(p->next<Snapshot>(
            0, [](const Snapshot& s) { return s.result.has_value(); }, nullptr, 0ms));
    }
    EXPECT_TRUE(timestamped_line(server.log(), "SIGTERM during the drain: closing at once")) << server.log();
}

TEST(Drain, TheDeadlineEndsAMatchThatRunsOn) {
    ServerProcess server({"--match-seconds", "600", "--drain-seconds", "1"});
    Net net;
    Match match(net, server.port());
    ASSERT_TRUE(match.start());

    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(patience), 0);
    EXPECT_TRUE(match.red.ends());
    EXPECT_TRUE(timestamped_line(
        server.log(), "the drain ran out of time; closing the running matches \\(1\\) and their players \\(2\\)"))
        << server.log();
}

TEST(Drain, WithNothingRunningItEndsAtOnce) {
    ServerProcess server;
    Net net;
    Player idle(net, server.port(), sign_in(net, server.port(), "idle"));
    ASSERT_TRUE(idle.welcomed);
    server.signal(SIGTERM);
    EXPECT_TRUE(idle.next<ServerMessage::Error>(0, is_restarting));
    EXPECT_EQ(server.wait_exit(patience), 0);
    EXPECT_TRUE(timestamped_line(server.log(), "drained")) << server.log();
}

}  // namespace
}  // namespace vb::test
