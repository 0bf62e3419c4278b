// The queue between threads: order, the closed state from either side, waiting pops.
#include "client/net/queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vb::net {
namespace {

using namespace std::chrono_literals;

TEST(Queue, FirstInFirstOutWithoutWaiting) {
    Queue<std::string> queue;
    EXPECT_FALSE(queue.try_pop().has_value());
    EXPECT_TRUE(queue.push("a"));
    EXPECT_TRUE(queue.push("b"));
    EXPECT_EQ(queue.try_pop(), "a");
    EXPECT_TRUE(queue.push("c"));
    EXPECT_EQ(queue.try_pop(), "b");
    EXPECT_EQ(queue.try_pop(), "c");
    EXPECT_FALSE(queue.try_pop().has_value());
    EXPECT_FALSE(queue.closed());
    EXPECT_FALSE(queue.drained());
}

// Closing refuses later pushes, keeps what was pushed before, and is drained only once that
// is taken.
TEST(Queue, ClosedRefusesPushesButKeepsWhatCameBefore) {
    Queue<int> queue;
    queue.push(1);
    queue.push(2);
    queue.close();
    queue.close();
    EXPECT_TRUE(queue.closed());
    EXPECT_FALSE(queue.push(3));
    EXPECT_FALSE(queue.drained());
    EXPECT_EQ(queue.try_pop(), 1);
    EXPECT_EQ(queue.pop(), 2);
    EXPECT_TRUE(queue.drained());
    EXPECT_FALSE(queue.pop().has_value());  // closed and empty: returns at once
    EXPECT_FALSE(queue.pop_for(1h).has_value());
}

TEST(Queue, PopWaitsForAPushOrTheClose) {
    auto queue = std::make_shared<Queue<int>>();
    std::thread producer([queue] {
        for (int i = 0; i < 1000; ++i) queue->push(i);
        queue->close();
    });
    std::vector<int> received;
    while (auto value = queue->pop()) received.push_back(*value);
    producer.join();
    ASSERT_EQ(received.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(received[static_cast<std::size_t>(i)], i);

    Queue<int> empty;
    EXPECT_FALSE(empty.pop_for(1ms).has_value());
    std::thread closer([&empty] {
        std::this_thread::sleep_for(10ms);
        empty.close();
    });
    EXPECT_FALSE(empty.pop().has_value());  // woken by the close
    closer.join();
}

}  // namespace
}  // namespace vb::net
