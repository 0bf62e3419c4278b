// Placing sounds around the listener.
#include "client/sound/placement.hpp"

#include <algorithm>
#include <cmath>

#include "core/sight.hpp"

namespace vb::sound {

Placement place(const Listener& listener, Vec2 source) {
    const float dx = source.x - listener.position.x;
    const float dz = source.z - listener.position.z;
    const float distance = std::sqrt(dx * dx + dz * dz);
    Placement placement;
    // Returns before the clamp, which would let a NaN pan through to the mixer; the sound is
    // silent instead.
    if (!std::isfinite(distance)) return {0.0f, 0.0f, true};
    placement.pan = std::clamp(dx / pan_width, -1.0f, 1.0f);
    // At 8 metres the gain is 0.5, at 24 it is 0.25; hidden at 8 metres, 0.5 * 0.7 = 0.35.
    placement.gain = 1.0f / (1.0f + distance / half_gain_distance);
    placement.muffled = !can_see(listener.position, source, listener.pieces);
    if (placement.muffled) placement.gain *= hidden_gain;
    return placement;
}

}  // namespace vb::sound
