// The accounts database's worker thread: jobs run in order off the caller's thread, a full
// queue refuses at once, and stopping hands back every job still waiting and joins the thread.
// And what the per-address limits count as one address.
#include "server/accounts/database_worker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "server/net/server.hpp"

namespace vb::server {
namespace {

using namespace std::chrono_literals;

TEST(DatabaseWorker, RunsInOrderOffTheCallersThreadRefusesWhenFullAndHandsBackOnStop) {
    auto worker = std::make_unique<DatabaseWorker>(2);
    EXPECT_EQ(worker->capacity(), 2u);

    std::mutex mutex;
    std::vector<std::pair<int, bool>> calls;  // (job, ran)
    std::vector<std::thread::id> threads;
    const auto record = [&](int n) {
        return DatabaseWorker::Job([&, n](bool ran) {
            const std::lock_guard lock(mutex);
            calls.emplace_back(n, ran);
            threads.push_back(std::this_thread::get_id());
        });
    };

    // The first job holds the worker until the test lets it go.
    std::promise<void> started, release;
    DatabaseWorker::Job blocker = [&, go = release.get_future().share()](bool ran) {
        started.set_value();
        if (ran) (void)go.wait_for(10s);
    };
    ASSERT_TRUE(worker->try_post(blocker));
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);

    // Two wait; a third finds the queue full and stays with the caller, still callable.
    auto one = record(1), two = record(2), three = record(3);
    EXPECT_TRUE(worker->try_post(one));
    EXPECT_TRUE(worker->try_post(two));
    EXPECT_FALSE(worker->try_post(three));
    ASSERT_TRUE(three) << "a refused job is left to its caller";
    three(false);

    release.set_value();
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        {
            const std::lock_guard lock(mutex);
            if (calls.size() == 3 || std::chrono::steady_clock::now() > until) break;
        }
        std::this_thread::sleep_for(1ms);
    }
    {
        const std::lock_guard lock(mutex);
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0], std::make_pair(3, false));
        EXPECT_EQ(calls[1], std::make_pair(1, true));
        EXPECT_EQ(calls[2], std::make_pair(2, true));
        EXPECT_NE(threads[1], std::this_thread::get_id());
        EXPECT_EQ(threads[1], threads[2]);
    }

    // Stopping while jobs wait: the running one finishes, the waiting ones are handed back
    // with false on the stopping thread, and nothing is taken afterwards.
    std::promise<void> started2, release2;
    DatabaseWorker::Job blocker2 = [&, go = release2.get_future().share()](bool ran) {
        started2.set_value();
        if (ran) (void)go.wait_for(10s);
    };
    ASSERT_TRUE(worker->try_post(blocker2));
    ASSERT_EQ(started2.get_future().wait_for(10s), std::future_status::ready);
    auto four = record(4), five = record(5);
    ASSERT_TRUE(worker->try_post(four));
    ASSERT_TRUE(worker->try_post(five));
    std::thread letting_go([&] {
        std::this_thread::sleep_for(50ms);
        release2.set_value();
    });
    worker->stop();  // returns only once the running job is done and the thread joined
    letting_go.join();
    {
        const std::lock_guard lock(mutex);
        ASSERT_EQ(calls.size(), 5u);
        EXPECT_EQ(calls[3], std::make_pair(4, false));
        EXPECT_EQ(calls[4], std::make_pair(5, false));
        EXPECT_EQ(threads[3], std::this_thread::get_id());
    }
    auto six = record(6);
    EXPECT_FALSE(worker->try_post(six));
    worker->stop();  // idempotent
    worker.reset();
}

TEST(AddressGroup, IPv6CountsBySlash64AndMappedIPv4AsIPv4) {
    const std::pair<const char*, const char*> cases[] = {
        {"203.0.113.9", "203.0.113.9"},
        {"127.0.0.1", "127.0.0.1"},
        {"::ffff:203.0.113.9", "203.0.113.9"},
        {"::ffff:127.0.0.1", "127.0.0.1"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"fe80::1", "fe80::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& [address, group] : cases) EXPECT_EQ(address_group(address), group) << address;
    // Two hosts of one /64 are one address to the limits; neighbouring /64s are not.
    EXPECT_EQ(address_group("2001:db8:a:b::1"), address_group("2001:db8:a:b:c0ff:ee::99"));
    EXPECT_NE(address_group("2001:db8:a:b::1"), address_group("2001:db8:a:c::1"));
}

}  // namespace
}  // namespace vb::server
