// A TCP proxy on loopback that holds every byte for a set time in each direction, for tests
// that need a long network path (a 150 ms round trip) to a server in the same process. Bytes
// keep their order; each chunk read leaves `one_way` after it arrived.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace vb::test {

class DelayProxy {
public:
    // Listens on 127.0.0.1 (a free port) and forwards every connection to 127.0.0.1:`target`.
    DelayProxy(std::uint16_t target, std::chrono::milliseconds one_way);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    std::uint16_t port() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vb::test
