// The server's side of Agones against a stand-in of the SDK sidecar: the calls and their
// bodies, the health pings and their end, the room-count label, failures tried again with a
// growing back-off, a sidecar that never answers; then the program itself under --agones.
#include "server/fleet/agones.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <thread>

#include "program_harness.hpp"
#include "sdk_sidecar.hpp"

namespace vb::test {
namespace {

using server::AgonesSdk;
using server::AgonesSettings;

AgonesSettings quick(const SdkSidecar& sidecar) {
    AgonesSettings settings;
    settings.address = {"127.0.0.1", sidecar.port()};
    settings.health_every = 100ms;
    settings.request_timeout = 500ms;
    settings.first_retry = 50ms;
    settings.longest_retry = 400ms;
    settings.watch_rooms_every = 20ms;
    return settings;
}

// Waits, a few milliseconds at a time, until `done` holds; whether it did in time.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = patience) {
    const auto until = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(AgonesSdk, ReadyHealthRoomLabelsAndShutdownReachTheSidecar) {
    SdkSidecar sidecar;
    std::atomic<std::size_t> rooms{0};
    AgonesSdk sdk(quick(sidecar), [&] { return rooms.load(); });
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(sidecar.requests().empty()) << "nothing goes before ready";

    sdk.ready();
    ASSERT_TRUE(eventually([&] { return sidecar.requests_to("/health").size() >= 3; }));
    const auto ready = sidecar.requests_to("/ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].method, "POST");
    EXPECT_EQ(ready[0].body, "{}");
    EXPECT_EQ(sidecar.requests_to("/health")[0].method, "POST");
    EXPECT_TRUE(sidecar.requests_to("/metadata/label").empty()) << "no label before the first room";

    // Each count once, the latest last.
    for (std::size_t count : {1u, 2u, 0u}) {
        rooms = count;
        const std::string body = R"({"key":"rooms","value":")" + std::to_string(count) + "\"}";
        ASSERT_TRUE(eventually([&] {
            const auto labels = sidecar.requests_to("/metadata/label");
            return !labels.empty() && labels.back().body == body;
        })) << count;
        EXPECT_EQ(sidecar.requests_to("/metadata/label").back().method, "PUT");
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sidecar.requests_to("/metadata/label").size(), 3u);

    // Draining: the pings stop (one may be on its way).
    sdk.stop_health();
    std::this_thread::sleep_for(150ms);
    const std::size_t pings = sidecar.requests_to("/health").size();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(sidecar.requests_to("/health").size(), pings);

    EXPECT_TRUE(sdk.shutdown(2s));
    const auto all = sidecar.requests();
    EXPECT_EQ(all.back().method, "POST");
    EXPECT_EQ(all.back().target, "/shutdown");
    EXPECT_EQ(all.back().body, "{}");
}

TEST(AgonesSdk, FailedCallsAreToldAndTriedAgainEachAfterALongerWait) {
    SdkSidecar sidecar;
    sidecar.fail_next("/ready", 4);
    sidecar.fail_next("/metadata/label", 2);
    AgonesSdk sdk(quick(sidecar), [] { return std::size_t{1}; });
    testing::internal::CaptureStderr();
    sdk.ready();
    const bool labelled = eventually([&] { return sidecar.requests_to("/metadata/label").size() >= 3; });
    std::this_thread::sleep_for(100ms);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(labelled);

    // Four failures, then taken once; waits of 50, 100, 200 and 400 ms between them at least.
    const auto ready = sidecar.requests_to("/ready");
    ASSERT_EQ(ready.size(), 5u);
    const std::chrono::milliseconds least[] = {50ms, 100ms, 200ms, 400ms};
    for (std::size_t i = 1; i < ready.size(); ++i) EXPECT_GE(ready[i].at - ready[i - 1].at, least[i - 1]) << i;
    EXPECT_LT(ready[0].at, sidecar.requests_to("/metadata/label")[0].at) << "labels wait for ready";
    EXPECT_EQ(sidecar.requests_to("/metadata/label").size(), 3u) << "taken once, then left alone";
    EXPECT_NE(log.find("Agones SDK: POST /ready failed: answered 500; trying again in 0.05 s"), std::string::npos)
        << log;
    EXPECT_NE(log.find("PUT /metadata/label failed: answered 500"), std::string::npos) << log;
    EXPECT_TRUE(sdk.shutdown(2s));
}

// A sidecar that takes the connection and never answers, or is not there at all: every call
// ends at its deadline, and shutdown gives up at its own.
TEST(AgonesSdk, ASidecarThatNeverAnswersHoldsNothingUp) {
    for (const bool listening : {true, false}) {
        std::optional<SdkSidecar> sidecar(std::in_place);
        AgonesSettings settings = quick(*sidecar);
        if (listening) {
            sidecar->go_silent();
        } else {
            sidecar.reset();  // the port is free again, and nobody answers there
        }
        testing::internal::CaptureStderr();
        {
            AgonesSdk sdk(settings, [] { return std::size_t{0}; });
            sdk.ready();
            std::this_thread::sleep_for(700ms);
            EXPECT_FALSE(sdk.shutdown(300ms));
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("POST /ready failed"), std::string::npos) << listening << log;
        if (listening) {
            EXPECT_NE(log.find("no whole answer"), std::string::npos) << log;
            EXPECT_GE(sidecar->requests_to("/ready").size(), 1u);
            EXPECT_GE(sidecar->requests_to("/shutdown").size(), 1u);
        }
    }
}

TEST(AgonesSdk, TheSidecarsAddress) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused
        std::uint16_t port;
    };
    const Case cases[] = {
        {"http://127.0.0.1:9358", "127.0.0.1", 9358},
        {"http://localhost:9000/", "127.0.0.1", 9000},
        {"http://[::1]:9358", "::1", 9358},
        {"https://127.0.0.1:9358", nullptr, 0},
        {"http://127.0.0.1", nullptr, 0},
        {"http://127.0.0.1:0", nullptr, 0},
        {"http://127.0.0.1:70000", nullptr, 0},
        {"http://sidecar.example:9358", nullptr, 0},
        {"127.0.0.1:9358", nullptr, 0},
    };
    for (const Case& c : cases) {
        const auto parsed = server::parse_agones_address(c.text);
        if (!c.host) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->host, c.host) << c.text;
        EXPECT_EQ(parsed->port, c.port) << c.text;
    }
    const char* variable = "VOLBRAND_TEST_AGONES_PORT";
    ::unsetenv(variable);
    EXPECT_EQ(server::agones_address_from_environment(variable)->port, server::default_agones_port);
    ::setenv(variable, "9411", 1);
    EXPECT_EQ(server::agones_address_from_environment(variable)->port, 9411);
    ::setenv(variable, "http", 1);
    EXPECT_FALSE(server::agones_address_from_environment(variable).has_value());
    ::unsetenv(variable);
}

// The program: ready once it listens, health while it serves, the label at the first room, no
// health while it drains a running match, and shutdown once the drain is over.
TEST(AgonesProgram, ReadyAfterListeningHealthWhileServingShutdownAfterTheDrain) {
    SdkSidecar sidecar;
    ServerProcess server({"--agones-sdk", sidecar.url(), "--match-seconds", "5", "--results-pause", "0.2"});
    ASSERT_TRUE(eventually([&] { return !sidecar.requests_to("/ready").empty(); }));
    EXPECT_TRUE(server.output_has("listening on", 0ms)) << "ready before listening";
    ASSERT_TRUE(eventually([&] { return sidecar.requests_to("/health").size() >= 2; }, 10s));
    EXPECT_TRUE(sidecar.requests_to("/metadata/label").empty());

    Net net;
    Match match(net, server.port());
    ASSERT_TRUE(match.start());
    ASSERT_TRUE(eventually([&] { return !sidecar.requests_to("/metadata/label").empty(); }));
    EXPECT_EQ(sidecar.requests_to("/metadata/label")[0].body, R"({"key":"rooms","value":"1"})");

    server.signal(SIGTERM);
    ASSERT_TRUE(server.log_has("draining"));
    const std::size_t pings = sidecar.requests_to("/health").size();
    // The match plays on for seconds, long enough for more pings if they had not stopped.
    ASSERT_TRUE(match.red.next<Snapshot>(0, [](const Snapshot& s) { return s.result.has_value(); }));
    ASSERT_TRUE(net.until([&] { return match.red.ended && match.blue.ended; }));
    EXPECT_EQ(server.wait_exit(patience), 0);
    EXPECT_LE(sidecar.requests_to("/health").size(), pings + 1);
    const auto all = sidecar.requests();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().target, "/shutdown");
    EXPECT_EQ(sidecar.requests_to("/shutdown").size(), 1u);
}

}  // namespace
}  // namespace vb::test
