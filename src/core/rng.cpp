/*
 * Holds one generator, started from seed 0, that reseeding and drawing share.
 */
#include "core/rng.hpp"

namespace vb::rng {

Pcg32& shared() {
    static Pcg32 generator{0};
    return generator;
}

void seed(std::uint64_t value) { shared().reseed(value); }

std::uint32_t next_u32() { return shared().next_u32(); }

}  // namespace vb::rng
