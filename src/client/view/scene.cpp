// The scene's one helper: turning a measured round-trip time into the ping it shows.
#include "client/view/scene.hpp"

#include <cmath>

namespace vb::view::scene {

std::uint32_t round_trip_ms(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    if (!(ms > 0.0)) return 0;  // also catches NaN
    if (ms >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(ms);
}

}  // namespace vb::view::scene
