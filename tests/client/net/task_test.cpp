// Background calls: one result handed over once, and a dropped receiver refusing it.
#include "client/net/task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace vb::net {
namespace {

TEST(Spawn, HandsOverOneResultAndDiscardsItOnceDropped) {
    auto pending = spawn([] { return 42; });
    std::optional<int> result;
    for (int i = 0; i < 5000 && !result; ++i) {
        result = pending.poll();
        if (!result) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(result, 42);
    EXPECT_FALSE(pending.poll().has_value());  // the single result comes once

    // A job whose receiver is gone finds its queue closed and its result refused. (A promise,
    // not std::latch, holds the job back: GCC 12's latch can miss its wake-up off Linux.)
    std::promise<void> release;
    auto queue = std::make_shared<Queue<int>>();
    std::optional<bool> accepted;
    std::thread job;
    {
        Pending<int> dropped(queue);
        job = std::thread([&accepted, queue, go = release.get_future()] {
            go.wait();
            accepted = queue->push(7);
        });
    }
    release.set_value();
    job.join();
    EXPECT_EQ(accepted, false);
}

}  // namespace
}  // namespace vb::net
