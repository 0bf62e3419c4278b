// Background calls: `spawn` runs a blocking job on a thread of its own and hands back a
// `Pending`, which the frame polls without waiting. Dropping the `Pending` is how the caller
// loses interest; the thread then finds its queue closed and ends by itself.
#pragma once

#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "client/net/queue.hpp"

namespace vb::net {

// The receiving end of one background call: `poll` hands over the single result once it
// has arrived. Dropping it discards a result that comes later.
template <typename T>
class Pending {
public:
    explicit Pending(std::shared_ptr<Queue<T>> queue) : queue_(std::move(queue)) {}
    Pending(Pending&&) noexcept = default;
    Pending& operator=(Pending&& other) noexcept {
        if (this != &other) {
            close();
            queue_ = std::move(other.queue_);
        }
        return *this;
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() { close(); }

    // The result, once, without waiting.
    std::optional<T> poll() { return queue_ ? queue_->try_pop() : std::nullopt; }

private:
    void close() {
        if (queue_) queue_->close();
    }
    std::shared_ptr<Queue<T>> queue_;
};

// Runs `job` on a detached thread of its own and returns the end its result arrives on.
// Failing to start the thread throws std::system_error, which the program treats as fatal.
template <typename Job>
auto spawn(Job job) -> Pending<std::invoke_result_t<Job&>> {
    using Result = std::invoke_result_t<Job&>;
    auto queue = std::make_shared<Queue<Result>>();
    std::thread([queue, job = std::move(job)]() mutable {
        // A queue closed by now belongs to a screen that lost interest: the push is refused.
        queue->push(job());
    }).detach();
    return Pending<Result>(std::move(queue));
}

}  // namespace vb::net
