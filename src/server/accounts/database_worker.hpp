// The thread that talks to the accounts database. SQLite calls block, for as long as the
// disk or another process's lock makes them wait, so they never run on the server's network
// thread: that thread hands each call to this worker and carries on with the matches, and
// the worker hands the answer back when it has one.
//
// One thread is enough (SQLite serialises writers anyway) and keeps the account store, which
// is not thread-safe, on a single thread. The queue is bounded: when it is full a call is
// refused at once, and its caller answers "busy" instead of piling up work behind a slow disk.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vb::server {

class DatabaseWorker {
public:
    // A job is called exactly once: with `true` on the worker's thread, to do its work, or with
    // `false` on the thread that stops the worker, when it stops before reaching the job.
    using Job = std::function<void(bool run)>;

    // Starts the thread; at most `capacity` jobs wait at once (at least one).
    explicit DatabaseWorker(std::size_t capacity);
    ~DatabaseWorker();  // stop()
    DatabaseWorker(const DatabaseWorker&) = delete;
    DatabaseWorker& operator=(const DatabaseWorker&) = delete;

    // Queues `job` and takes it, or, when the queue is full or the worker has stopped, leaves
    // it with the caller untouched and answers false.
    bool try_post(Job& job);

    // Calls every job still waiting with `false`, waits for the one running, and joins the
    // thread. Idempotent; thread-safe, but not from a job.
    void stop();

    std::size_t capacity() const { return capacity_; }

private:
    void run();

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vb::server
