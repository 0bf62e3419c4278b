// The operators' endpoints and event lines on the program itself: `/healthz` and `/metrics` on
// the main listener or on a listener of their own, metrics that follow players and matches, a
// whole match told line by line on standard output (and nothing with --quiet), and refusals
// by a limit counted exactly and told at most a line a second.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "core/text.hpp"
#include "program_harness.hpp"

namespace vb::test {
namespace {

TEST(Operators, HealthAndMetricsOnTheMainListenerFollowTheServer) {
    ServerProcess server({"--match-seconds", "1", "--results-pause", "0.2"});
    Net net;
    const std::uint16_t port = server.port();
    const HttpReply health = http(net, port, "GET", "/healthz");
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(health.body, "ok");
    const HttpReply first = http(net, port, "GET", "/metrics");
    ASSERT_EQ(first.status, 200u);
    EXPECT_EQ(first.content_type, "text/plain; version=0.0.4; charset=utf-8");
    const auto at_first = [&](std::string_view name) { return sample(first.body, name).value_or(-1); };
    EXPECT_EQ(at_first("volbrand_rooms"), 0);
    EXPECT_EQ(at_first("volbrand_matches_running"), 0);
    EXPECT_EQ(at_first("volbrand_sign_ins_total{outcome=\"ok\"}"), 0);
    EXPECT_EQ(at_first("volbrand_draining"), 0);
    EXPECT_GE(at_first("volbrand_connections_open"), 1);  // this request's

    // Two sign-ins, one refused token and one request that is not a sign-in.
    const std::string red_session = sign_in(net, port, "red");
    const std::string blue_session = sign_in(net, port, "blue");
    EXPECT_EQ(http(net, port, "POST", "/api/auth/google", R"({"id_token":"dev:no spaces"})").status, 401u);
    EXPECT_EQ(http(net, port, "POST", "/api/auth/google", "{").status, 400u);
    Player red(net, port, red_session);
    Player blue(net, port, blue_session);
    ASSERT_TRUE(red.welcomed && blue.welcomed);
    red.send({ClientMessage::CreateRoom{1}});
    const auto room = red.next<RoomState>();
    ASSERT_TRUE(room);
    blue.send({ClientMessage::JoinRoom{room->code}});
    ASSERT_TRUE(blue.next<RoomState>());
    red.send({ClientMessage::StartMatch{}});
    ASSERT_TRUE(red.next<Snapshot>());

    const std::string playing = http(net, port, "GET", "/metrics").body;
    EXPECT_EQ(sample(playing, "volbrand_rooms"), 1);
    EXPECT_EQ(sample(playing, "volbrand_matches_running"), 1);
    EXPECT_EQ(sample(playing, "volbrand_players_in_matches"), 2);
    EXPECT_GE(sample(playing, "volbrand_connections_open").value_or(0), 3);  // two players and this

    // After the match: the room is back, and the counters have counted it all.
    std::size_t result_at = 0;
    ASSERT_TRUE(red.next<Snapshot>(
        0, [](const Snapshot& s) { return s.result.has_value(); }, &result_at));
    ASSERT_TRUE(red.next<RoomState>(result_at, [](const RoomState& r) { return !r.playing; }));
    const std::string after = http(net, port, "GET", "/metrics").body;
    const auto grew = [&](std::string_view name) {
        return sample(after, name).value_or(-1) - sample(first.body, name).value_or(0);
    };
    EXPECT_EQ(sample(after, "volbrand_matches_running"), 0);
    EXPECT_EQ(sample(after, "volbrand_players_in_matches"), 0);
    EXPECT_EQ(sample(after, "volbrand_rooms"), 1);
    EXPECT_EQ(grew("volbrand_sign_ins_total{outcome=\"ok\"}"), 2);
    EXPECT_EQ(grew("volbrand_sign_ins_total{outcome=\"refused\"}"), 1);
    EXPECT_EQ(grew("volbrand_sign_ins_total{outcome=\"bad_request\"}"), 1);
    // hello, create_room, join_room, start_match
    EXPECT_EQ(grew("volbrand_messages_received_total"), 5);
    // At least a second of snapshots at 30 a second, to each of the two.
    EXPECT_GE(grew("volbrand_messages_sent_total"), 2 * 25);
    // Each sign-in, each username (a session look-up and a write) and each hello.
    EXPECT_EQ(grew("volbrand_database_call_duration_seconds_count"), 2 + 2 * 2 + 2);
    EXPECT_GT(grew("volbrand_database_call_duration_seconds_sum"), 0);
    EXPECT_GE(grew("volbrand_tick_duration_seconds_count"), 30);  // at 60 a second, with margin
    EXPECT_EQ(sample(after, "volbrand_tick_duration_seconds_bucket{le=\"+Inf\"}"),
              sample(after, "volbrand_tick_duration_seconds_count"));
    // Four for the sign-ins, two refused, two players and two scrapes.
    EXPECT_EQ(grew("volbrand_connections_accepted_total"), 10);
}

TEST(Operators, ASeparateListenerKeepsThemOffTheMainOne) {
    ServerProcess server({"--admin-listen", "127.0.0.1:0"});
    Net net;
    struct Case {
        bool admin;
        const char* method;
        const char* target;
        unsigned status;
        const char* body;  // nullptr: not checked
    };
    const Case cases[] = {
        {false, "GET", "/healthz", 404, nullptr}, {false, "GET", "/metrics", 404, nullptr},
        {false, "GET", "/api/me", 401, nullptr},  // the API is where it was
        {true, "GET", "/healthz", 200, "ok"},     {true, "GET", "/metrics", 200, nullptr},
        {true, "POST", "/metrics", 405, nullptr}, {true, "GET", "/api/me", 404, nullptr},  // and only there
        {true, "GET", "/api/ws", 404, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.admin ? "operators' " : "main ") + c.method + " " + c.target);
        const HttpReply reply = http(net, c.admin ? *server.admin_port() : server.port(), c.method, c.target);
        EXPECT_EQ(reply.status, c.status);
        if (c.body) {
            EXPECT_EQ(reply.body, c.body);
        }
    }
    const std::string page = http(net, *server.admin_port(), "GET", "/metrics").body;
    EXPECT_NE(page.find("# TYPE volbrand_limit_refusals_total counter\n"), std::string::npos) << page;
    EXPECT_NE(page.find("# TYPE volbrand_tick_duration_seconds histogram\n"), std::string::npos) << page;
}

// A refused sign-in, a short match of red and blue to its end, both leaving, then a hello with
// a session nobody has; returns once the room has closed and the hello has been refused.
struct Played {
    std::string code;
    std::vector<std::string> secrets;  // the session tokens
};
Played play_through(Net& net, std::uint16_t port) {
    Played played;
    EXPECT_EQ(http(net, port, "POST", "/api/auth/google", R"({"id_token":"dev:no spaces"})").status, 401u);
    {
        Match match(net, port);
        EXPECT_TRUE(match.red.welcomed && match.blue.welcomed);
        if (!match.start()) {
            ADD_FAILURE() << "the match did not start";
            return played;
        }
        played.code = match.red.next<RoomState>()->code;
        played.secrets = {match.red_session, match.blue_session};
        std::size_t result_at = 0;
        EXPECT_TRUE(match.red.next<Snapshot>(
            0, [](const Snapshot& s) { return s.result.has_value(); }, &result_at));
        EXPECT_TRUE(match.red.next<RoomState>(result_at, [](const RoomState& r) { return !r.playing; }));
    }
    EXPECT_TRUE(net.until([&] { return sample(http(net, port, "GET", "/metrics").body, "volbrand_rooms") == 0; }));
    const std::string nobody = "0123456789abcdef0123456789abcdef";
    played.secrets.push_back(nobody);
    Player stranger(net, port, nobody);
    EXPECT_FALSE(stranger.welcomed);
    EXPECT_TRUE(stranger.ends());
    return played;
}

TEST(Operators, AWholeMatchIsToldLineByLineUnlessQuiet) {
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "--quiet" : "events");
        std::vector<std::string> args{"--match-seconds", "1", "--results-pause", "0.2"};
        if (quiet) args.push_back("--quiet");
        ServerProcess server(args);
        Net net;
        const Played played = play_through(net, server.port());
        const std::string& code = played.code;
        std::vector<std::string> expected{cat("listening on http://127.0.0.1:", server.port())};
        if (!quiet) {
            const std::vector<std::string> events{
                "sign-in refused (from 127.0.0.1): a development sign-in name has only letters, digits and "
                "underscores",
                "room opened " + code + " (1 a side): 1 player; rooms open: 1",
                "match started in " + code + ": red 1 v blue 1 on hangar; matches running: 1",
                "match ended in " + code + ": a draw; kills: red 0, blue 0",
                "room closed " + code + ": 0 players; rooms open: 0",
                "game sign-in refused (from 127.0.0.1): an unknown or expired session",
            };
            expected.insert(expected.end(), events.begin(), events.end());
        }
        EXPECT_EQ(server.output_lines(), expected) << server.output();
        const std::string output = server.output();
        for (const std::string& secret : played.secrets) {
            ASSERT_FALSE(secret.empty());
            EXPECT_EQ(output.find(secret), std::string::npos) << secret;
        }
        EXPECT_EQ(output.find("dev:"), std::string::npos);  // nor an ID token
        EXPECT_EQ(server.log(), "");                        // faults only there
    }
}

// How many refusals the lines tell of: one for each line naming an address, plus the counts
// of those held back.
std::uint64_t refusals_told(const std::string& output, const std::string& limit) {
    std::uint64_t told = 0;
    const std::regex line("refused by limit " + limit + ": ([^\n]*)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
        const std::string rest = (*it)[1];
        if (rest.find("(from 127.0.0.1)") != std::string::npos) ++told;
        std::smatch more;
        if (std::regex_search(rest, more, std::regex("([0-9]+) more since the last such line")))
            told += std::stoull(more[1]);
    }
    return told;
}

TEST(Operators, RefusalsByALimitAreCountedAndLoggedAtMostALineASecond) {
    ServerProcess server({"--max-connections-per-address", "2", "--admin-listen", "127.0.0.1:0"});
    Net net;
    Player one(net, server.port());
    Player two(net, server.port());
    ASSERT_TRUE(one.connected && two.connected);

    constexpr int flood = 40;
    const auto began = Clock::now();
    for (int i = 0; i < flood; ++i) {
        Player turned_away(net, server.port());
        EXPECT_FALSE(turned_away.connected);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();

    const std::string page = http(net, *server.admin_port(), "GET", "/metrics").body;
    EXPECT_EQ(sample(page, "volbrand_limit_refusals_total{limit=\"connections_per_address\"}"), flood);
    EXPECT_EQ(sample(page, "volbrand_limit_refusals_total{limit=\"connections\"}"), 0);

    // Every refusal is told, the held-back ones within a second or so of the flood's end...
    EXPECT_TRUE(net.until([&] { return refusals_told(server.output(), "connections_per_address") == flood; }))
        << server.output();
    // ... in at most a line a second, plus the line that tells the last held-back ones.
    const std::vector<std::string> lines = server.output_lines();
    const auto told = std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("refused by"); });
    EXPECT_LE(static_cast<double>(told), seconds + 3) << server.output();
    EXPECT_EQ(static_cast<std::size_t>(told) + 2, lines.size()) << server.output();  // and where it listens
    // A refusal is a fault an operator must see too: the same lines on standard error, each
    // with its time, whether or not the events are told.
    EXPECT_TRUE(net.until([&] { return refusals_told(server.log(), "connections_per_address") == flood; }))
        << server.log();
    const std::regex timed("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z refused by limit ");
    std::istringstream log(server.log());
    for (std::string line; std::getline(log, line);) EXPECT_TRUE(std::regex_search(line, timed)) << line;
}

}  // namespace
}  // namespace vb::test
