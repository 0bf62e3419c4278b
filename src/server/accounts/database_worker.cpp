// The accounts database's thread. See database_worker.hpp.
#include "server/accounts/database_worker.hpp"

#include <algorithm>
#include <utility>

namespace vb::server {

DatabaseWorker::DatabaseWorker(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
    // thread_ is the last member declared, so the mutex, the queue and stopping_ are already built
    // when run() first touches them.
    thread_ = std::thread([this] { run(); });
}

DatabaseWorker::~DatabaseWorker() { stop(); }

bool DatabaseWorker::try_post(Job& job) {
    {
        const std::lock_guard lock(mutex_);
        // Tested under the same lock that stop() sets the flag with, so no job can enter after the
        // swap and be left uncalled.
        if (stopping_ || queue_.size() >= capacity_) return false;
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void DatabaseWorker::stop() {
    std::deque<Job> dropped;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_one();
    // Called without the lock, so a dropped job that posts again is refused by try_post instead of
    // deadlocking.
    for (Job& job : dropped) job(false);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void DatabaseWorker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;  // whatever still waits is stop()'s to drop
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job(true);
    }
}

}  // namespace vb::server
