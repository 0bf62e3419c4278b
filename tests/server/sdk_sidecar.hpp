// A stand-in for the Agones SDK sidecar on loopback: a small HTTP server on a thread of its
// own that records every request it gets, answers 200 `{}`, and on demand fails the first
// requests to a path or answers nothing at all.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vb::test {

struct SidecarRequest {
    std::string method;
    std::string target;
    std::string body;
    std::chrono::steady_clock::time_point at;
};

class SdkSidecar {
public:
    SdkSidecar();
    ~SdkSidecar();
    SdkSidecar(const SdkSidecar&) = delete;
    SdkSidecar& operator=(const SdkSidecar&) = delete;

    std::uint16_t port() const;
    std::string url() const;  // "http://127.0.0.1:PORT"

    // The next `count` requests to `target` are answered 500.
    void fail_next(std::string_view target, std::size_t count);
    // From now on, requests are read and never answered (the connection is held open).
    void go_silent();

    std::vector<SidecarRequest> requests() const;
    // Those to `target`.
    std::vector<SidecarRequest> requests_to(std::string_view target) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vb::test
