// A token bucket of depth one: each frame earns its share of a send, and a send spends one.
#include "client/net/input_pacer.hpp"

#include <algorithm>

namespace vb::net {

std::optional<InputState> InputPacer::offer(const InputState& controls, double now) {
    if (last_) credit_ += std::max(0.0, now - *last_) * rate_;
    last_ = now;
    fire_pressed_ = fire_pressed_ || controls.fire_pressed;
    reload_ = reload_ || controls.reload;
    // A frame interval equal to the send interval earns a whole send despite the rounding of
    // the clock's sums.
    constexpr double rounding = 1e-6;
    if (credit_ < 1.0 - rounding) return std::nullopt;
    // What is left over counts towards the next send, but no more than one is saved up (after
    // a stall the controls go at the usual pace, not in a burst).
    credit_ = std::clamp(credit_ - 1.0, 0.0, 1.0);
    InputState sent = controls;
    sent.fire_pressed = fire_pressed_;
    sent.reload = reload_;
    fire_pressed_ = false;
    reload_ = false;
    return sent;
}

}  // namespace vb::net
