// The provider's keys fetched over https from a local server with a certificate authority
// made for the run: what a fetch refuses, how long a set is kept, the rotation of keys seen
// through max-age and through a token's unknown key id, the once-a-minute limit on the
// latter, and a failing provider that leaves the old keys in place and is tried again later.
#include "server/accounts/key_source.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

#include "key_server.hpp"
#include "support/temp_folder.hpp"

namespace vb::server {
namespace {

using namespace std::chrono_literals;
using test::KeyServer;
using test::SigningKey;
using test::TestCa;
using Clock = std::chrono::steady_clock;

constexpr std::string_view project = "volbrand-test";

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

IdTokenCheck check_now() { return IdTokenCheck{std::string(project), unix_now()}; }

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds timeout = 10s) {
    const auto until = Clock::now() + timeout;
    while (!holds()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A certificate authority, a key server it vouches for, and fetch limits trusting it; made
// once for the suite (the openssl command takes a moment).
struct Provider {
    test::TempFolder folder{"volbrand-keys"};
    TestCa ca = TestCa::make(folder.path());
    KeyServer server{ca};
    FetchLimits trusting() const {
        FetchLimits limits;
        limits.extra_ca_file = ca.ca_file;
        return limits;
    }
};

Provider& provider() {
    static Provider shared;
    return shared;
}

// A steady clock that moves only when told.
struct ManualClock {
    std::atomic<Clock::rep> ticks{Clock::now().time_since_epoch().count()};
    Clock::time_point now() const { return Clock::time_point(Clock::duration(ticks.load())); }
    void advance(Clock::duration by) { ticks += by.count(); }
};

struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    }
    bool has(std::string_view text) {
        std::lock_guard lock(mutex);
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST(KeyRefresh, TimesComeFromCacheControlWithinBounds) {
    using std::chrono::seconds;
    const std::pair<std::string_view, std::optional<seconds>> ages[] = {
        {"max-age=300", seconds(300)},
        {"public, max-age=19845, must-revalidate, no-transform", seconds(19845)},
        {"MAX-AGE=5", seconds(5)},
        {"no-cache", std::nullopt},
        {"max-age=abc", std::nullopt},
        {"max-age=-1", std::nullopt},
        {"max-age=", std::nullopt},
        {"s-maxage=10", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, age] : ages) EXPECT_EQ(max_age_of(text), age) << text;

    EXPECT_EQ(refresh_interval(std::nullopt), seconds(3600));
    EXPECT_EQ(refresh_interval(seconds(0)), seconds(60));
    EXPECT_EQ(refresh_interval(seconds(10)), seconds(60));
    EXPECT_EQ(refresh_interval(seconds(19845)), seconds(19845));
    EXPECT_EQ(refresh_interval(seconds(1'000'000)), seconds(86400));

    using std::chrono::milliseconds;
    const std::tuple<unsigned, double, milliseconds> retries[] = {
        {1, 0.0, 5s}, {2, 0.0, 10s}, {3, 0.0, 20s}, {7, 0.0, 300s}, {40, 0.0, 300s}, {1, 1.0, 2500ms}, {7, 1.0, 150s},
    };
    for (const auto& [failures, jitter, delay] : retries)
        EXPECT_EQ(retry_delay(failures, jitter), delay) << failures << " failures, jitter " << jitter;
}

TEST(KeyFetch, OnlyHttpsWithTheCertificateAndNameCheckedAndTheSizeAndTimeBounded) {
    Provider& p = provider();
    SigningKey a("a");
    const std::string set = test::key_set({&a});
    p.server.serve(set, "public, max-age=120");

    const auto good = fetch_https(p.server.url(), p.trusting());
    ASSERT_TRUE(good.has_value()) << good.error();
    EXPECT_EQ(good->body, set);
    EXPECT_EQ(good->max_age, std::chrono::seconds(120));

    const std::string port = std::to_string(p.server.port());
    struct Refused {
        std::string url;
        FetchLimits limits;
        std::string_view reason;
    };
    const Refused refused[] = {
        {"http://127.0.0.1:" + port + "/keys", p.trusting(), "https://"},
        {"ftp://127.0.0.1:" + port + "/keys", p.trusting(), "https://"},
        // The system's roots alone do not vouch for the test authority.
        {p.server.url(), FetchLimits{}, "no TLS with 127.0.0.1"},
        // The certificate names 127.0.0.1, not localhost.
        {"https://localhost:" + port + "/keys", p.trusting(), "no TLS with localhost"},
    };
    for (const auto& r : refused) {
        const auto got = fetch_https(r.url, r.limits);
        ASSERT_FALSE(got.has_value()) << r.url;
        EXPECT_NE(got.error().find(r.reason), std::string::npos) << got.error();
    }

    p.server.serve(std::string((std::size_t{1} << 20) + 1, ' '), "");
    const auto big = fetch_https(p.server.url(), p.trusting());
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error(), "the answer is larger than 1048576 bytes");

    p.server.fail(503);
    const auto failing = fetch_https(p.server.url(), p.trusting());
    ASSERT_FALSE(failing.has_value());
    EXPECT_EQ(failing.error(), "the answer is HTTP 503");

    // A peer that takes the connection and never says a word: the whole fetch is bounded.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    FetchLimits quick = p.trusting();
    quick.timeout = 500ms;
    const auto began = Clock::now();
    const auto mute =
        fetch_https("https://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/keys", quick);
    ASSERT_FALSE(mute.has_value());
    EXPECT_LT(Clock::now() - began, 5s);
}

struct Source {
    ManualClock clock;
    Lines log;
    std::unique_ptr<KeySource> keys;

    explicit Source(Provider& p) {
        auto started =
            KeySource::start([url = p.server.url(), limits = p.trusting()] { return fetch_https(url, limits); },
                             {.from = p.server.url(),
                              .now = [this] { return clock.now(); },
                              .poll = 5ms,
                              .log = [this](std::string_view line) { log.add(line); }});
        if (!started) throw std::runtime_error(started.error());
        keys = std::move(*started);
    }
};

TEST(KeySource, FollowsTheProviderAsItRotatesItsKeys) {
    Provider& p = provider();
    SigningKey a("a"), b("b"), c("c");
    p.server.serve(test::key_set({&a}), "max-age=120");
    const std::size_t before = p.server.requests();
    Source source(p);
    EXPECT_EQ(verify_id_token(a.token(project, "alice", unix_now()), *source.keys, check_now()), "alice");

    // The provider adds key b; a token of b is the first news of it, and fetches at once.
    p.server.serve(test::key_set({&a, &b}), "max-age=120");
    EXPECT_EQ(verify_id_token(b.token(project, "bob", unix_now()), *source.keys, check_now()), "bob");
    EXPECT_EQ(p.server.requests(), before + 2);

    // It rotates again within the minute: a token of c is refused without a fetch.
    p.server.serve(test::key_set({&b, &c}), "max-age=120");
    source.clock.advance(30s);
    const auto early = verify_id_token(c.token(project, "carol", unix_now()), *source.keys, check_now());
    EXPECT_EQ(early, std::unexpected(std::string("the sign-in token's key is not known")));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(p.server.requests(), before + 2);

    // When the set's max-age runs out, the new set comes by itself.
    source.clock.advance(95s);
    ASSERT_TRUE(eventually([&] { return source.keys->fetches() == 3; }));
    const auto set = source.keys->current();
    EXPECT_EQ(verify_id_token(c.token(project, "carol", unix_now()), *set, check_now()), "carol");
    EXPECT_FALSE(set->by_id.contains("a"));
}

TEST(KeySource, AFailingProviderLeavesTheKeysAndIsTriedAgainLater) {
    Provider& p = provider();
    SigningKey a("a"), b("b");
    // A max-age of 5 s is held to the floor of a minute.
    p.server.serve(test::key_set({&a}), "max-age=5");
    const std::size_t before = p.server.requests();
    Source source(p);
    p.server.fail(500);
    source.clock.advance(59s);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(p.server.requests(), before + 1);

    source.clock.advance(2s);
    ASSERT_TRUE(eventually([&] { return source.keys->fetches() == 2; }));
    EXPECT_TRUE(source.log.has("cannot refresh the sign-in keys from " + p.server.url() +
                               ": the answer is HTTP 500; keeping the 1 keys held"));
    EXPECT_EQ(verify_id_token(a.token(project, "alice", unix_now()), *source.keys, check_now()), "alice");
    // An unknown key while the provider fails: the fetch it asks for fails too, in bounded time.
    const auto unknown = verify_id_token(b.token(project, "bob", unix_now()), *source.keys, check_now());
    EXPECT_EQ(unknown, std::unexpected(std::string("the sign-in token's key is not known")));
    ASSERT_TRUE(eventually([&] { return source.keys->fetches() == 3; }));

    // The next try waits out its back-off: at least 2.5 s, at most 5 s after the first.
    p.server.serve(test::key_set({&a, &b}), "max-age=600");
    source.clock.advance(2s);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(source.keys->fetches(), 3u);
    source.clock.advance(8s);
    ASSERT_TRUE(eventually([&] { return source.keys->fetches() == 4; }));
    EXPECT_TRUE(source.keys->current()->by_id.contains("b"));
}

TEST(KeySource, AStartWithoutKeysIsAnError) {
    Provider& p = provider();
    const auto start = [&] {
        return KeySource::start([url = p.server.url(), limits = p.trusting()] { return fetch_https(url, limits); },
                                {.from = p.server.url()});
    };
    p.server.fail(404);
    const auto missing = start();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "cannot fetch the sign-in keys from " + p.server.url() + ": the answer is HTTP 404");
    p.server.serve("[]", "");
    const auto wrong = start();
    ASSERT_FALSE(wrong.has_value());
    EXPECT_TRUE(wrong.error().starts_with("the sign-in keys from " + p.server.url() + " cannot be used: "))
        << wrong.error();
}

}  // namespace
}  // namespace vb::server
