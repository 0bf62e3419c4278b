// Where a sound seems to come from: panned by its place left or right of the listener,
// quieter with distance, muffled when out of the listener's sight.
#pragma once

#include <span>

#include "core/map.hpp"
#include "core/vec2.hpp"

namespace vb::sound {

// The ears: the local player's figure, and the pieces that hide what lies behind them.
struct Listener {
    Vec2 position;
    std::span<const Piece> pieces;
};

struct Placement {
    float gain = 1.0f;
    float pan = 0.0f;  // -1 left .. 1 right
    bool muffled = false;

    friend bool operator==(const Placement&, const Placement&) = default;
};

// Metres to the side at which a sound is fully in one ear.
inline constexpr float pan_width = 12.0f;
// Metres at which a sound is at half its gain (a third at twice that, and so on).
inline constexpr float half_gain_distance = 8.0f;
// What a sound out of sight keeps of its gain (on top of its muffle).
inline constexpr float hidden_gain = 0.7f;

// A sound at `source` as the listener hears it.
Placement place(const Listener& listener, Vec2 source);

}  // namespace vb::sound
