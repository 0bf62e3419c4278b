// A token bucket: `burst` actions at once, refilled at `per_second`. Bounds how fast one
// connection may send messages and one address may try room codes.
#pragma once

#include <algorithm>
#include <chrono>

namespace vb::server {

class TokenBucket {
public:
    using Clock = std::chrono::steady_clock;

    TokenBucket(double per_second, double burst, Clock::time_point now)
            : per_second_(per_second), burst_(burst), tokens_(burst), last_(now) {}

    // Takes one token when there is one.
    bool take(Clock::time_point now) {
        refill(now);
        if (tokens_ < 1.0) return false;
        tokens_ -= 1.0;
        return true;
    }

    // Whether the bucket has refilled completely (and so may be forgotten).
    bool full(Clock::time_point now) const {
        const double seconds = now > last_ ? std::chrono::duration<double>(now - last_).count() : 0.0;
        return tokens_ + seconds * per_second_ >= burst_;
    }

private:
    void refill(Clock::time_point now) {
        if (now <= last_) return;
        const double seconds = std::chrono::duration<double>(now - last_).count();
        tokens_ = std::min(burst_, tokens_ + seconds * per_second_);
        last_ = now;
    }

    double per_second_;
    double burst_;
    double tokens_;
    Clock::time_point last_;
};

}  // namespace vb::server
