// Counting the threads of the test process, to show that what a test started has ended.
// Linux: the count is read from /proc/self/task; Windows: from a snapshot of the system's
// threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

#if defined(_WIN32)
#include "platform/windows_api.hpp"
#include <tlhelp32.h>
// The Windows headers' empty `near` and `far` would erase those words from the tests.
#undef near
#undef far
#endif

namespace vb::test {

// The threads a running connection adds: its own and, on Windows, the one on which Asio's
// I/O completion port waits for the connection's timers.
inline constexpr std::size_t threads_per_connection =
#if defined(_WIN32)
    2;
#else
    1;
#endif

// The threads of this process right now.
inline std::size_t thread_count() {
    std::size_t count = 0;
#if defined(_WIN32)
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
#else
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
#endif
    return count;
}

// The thread count once it has held still for 300 ms (at most 3 s): threads of earlier tests
// in this process may still be on their way out. One thread is started and joined first, so
// that helpers a runtime starts along with the first thread (ThreadSanitizer's background
// thread, say) are counted before, not during, what is measured.
inline std::size_t settled_thread_count() {
    std::thread([] {}).join();
    std::size_t count = thread_count();
    auto stable_since = std::chrono::steady_clock::now();
    const auto until = stable_since + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until &&
           std::chrono::steady_clock::now() - stable_since < std::chrono::milliseconds(300)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (const std::size_t now = thread_count(); now != count) {
            count = now;
            stable_since = std::chrono::steady_clock::now();
        }
    }
    return count;
}

// Waits, at most 2 s, for the process to have `expected` threads.
inline bool threads_become(std::size_t expected) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        if (thread_count() == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return thread_count() == expected;
}

}  // namespace vb::test
