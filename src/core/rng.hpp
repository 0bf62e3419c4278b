// The one shared pseudo-random generator of uniform 32-bit values.
//
// The program seeds it once at start-up from the clock; tests seed it explicitly so that
// rolls, spread and shake are reproducible. It is used from the window's thread only.
#pragma once

#include <cstdint>

namespace vb::rng {

// PCG32 (XSH-RR): 64-bit state, 32-bit output, period 2^64.
class Pcg32 {
public:
    explicit Pcg32(std::uint64_t seed = 0) { reseed(seed); }

    void reseed(std::uint64_t seed) {
        state_ = 0;
        next_u32();
        state_ += seed;
        next_u32();
    }

    std::uint32_t next_u32() {
        const std::uint64_t old = state_;
        state_ = old * 6364136223846793005ULL + increment;
        const auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
        const auto rot = static_cast<std::uint32_t>(old >> 59u);
        return (xorshifted >> rot) | (xorshifted << ((~rot + 1u) & 31u));
    }

private:
    static constexpr std::uint64_t increment = 1442695040888963407ULL;
    std::uint64_t state_ = 0;
};

// The shared generator.
Pcg32& shared();
// Reseeds the shared generator.
void seed(std::uint64_t value);
// One uniform 32-bit value from the shared generator.
std::uint32_t next_u32();

}  // namespace vb::rng
