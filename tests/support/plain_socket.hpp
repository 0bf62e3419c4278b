// A plain TCP client socket for tests, the same on POSIX systems and Windows: connects to the
// loopback address, sends, half-closes and receives, and every wait has a deadline so that a
// broken server fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vb::test {

class PlainSocket {
public:
    // Connects to 127.0.0.1 (or ::1) at `port`; connected() says whether it worked. Sending
    // gives up after 10 s.
    explicit PlainSocket(std::uint16_t port, bool ipv6 = false);
    ~PlainSocket();
    PlainSocket(const PlainSocket&) = delete;
    PlainSocket& operator=(const PlainSocket&) = delete;

    bool connected() const { return connected_; }

    // Sends everything; false when the peer has gone.
    bool send_all(std::string_view text);

    // Says that nothing more will come, as a client does once its request is out.
    void finish();

    // Everything received until the peer closes or `patience` has passed in all, however the
    // bytes trickle in.
    std::string receive_all(std::chrono::milliseconds patience = std::chrono::seconds(10));

private:
    std::intptr_t handle_;
    bool connected_ = false;
};

}  // namespace vb::test
