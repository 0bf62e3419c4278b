// A thread-safe, unbounded first-in first-out queue with a closed state: the one way the
// App's background threads and the frame thread hand values to each other.
//
// The queue is shared (usually through a std::shared_ptr) by one side that pushes and one
// side that pops. Either side closes it when it goes away:
// - once closed, pushes are refused, so a producer learns that nobody listens any more;
// - values pushed before the close can still be popped, so a consumer sees everything its
//   producer sent and then `drained()`.
// Pushing never blocks; `try_pop` never blocks; `pop` waits for a value or the close.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace vb::net {

template <typename T>
class Queue {
public:
    Queue() = default;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Adds a value at the back. Returns false, dropping the value, once the queue is closed.
    bool push(T value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            values_.push_back(std::move(value));
        }
        ready_.notify_one();
        return true;
    }

    // The front value, if there is one, without waiting.
    std::optional<T> try_pop() {
        std::lock_guard lock(mutex_);
        return take_front();
    }

    // The front value, waiting for one; nothing once the queue is closed and empty.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return closed_ || !values_.empty(); });
        return take_front();
    }

    // As `pop`, but waiting at most `timeout`; nothing when the time ran out first.
    template <typename Rep, typename Period>
    std::optional<T> pop_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [this] { return closed_ || !values_.empty(); });
        return take_front();
    }

    // Refuses every later push and wakes every waiting `pop`. Closing twice is harmless.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // How many values wait to be popped.
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return values_.size();
    }

    // Closed and empty: nothing will ever come out again.
    bool drained() const {
        std::lock_guard lock(mutex_);
        return closed_ && values_.empty();
    }

private:
    std::optional<T> take_front() {
        if (values_.empty()) return std::nullopt;
        std::optional<T> front(std::move(values_.front()));
        values_.pop_front();
        return front;
    }

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> values_;
    bool closed_ = false;
};

}  // namespace vb::net
