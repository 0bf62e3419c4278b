// Pacing the controls: a token bucket of depth one for the latest-state server, and a tick
// count for the server that steps every counted input.
#include "client/net/input_pacer.hpp"

#include <algorithm>
#include <cmath>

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

std::vector<InputState> InputTicks::offer(const InputState& controls, double now) {
    fire_pressed_ = fire_pressed_ || controls.fire_pressed;
    reload_ = reload_ || controls.reload;
    std::uint32_t count = 1;
    if (last_) {
        owed_ += std::max(0.0, now - *last_);
        // A frame as long as a tick earns its input despite the rounding of the clock's sums.
        constexpr double rounding = 1e-6;
        const double ticks = std::floor(owed_ * hz_ + rounding);
        owed_ = std::max(0.0, owed_ - ticks / hz_);
        count = ticks >= max_burst ? max_burst : static_cast<std::uint32_t>(ticks);
    }
    last_ = now;

    std::vector<InputState> inputs(count, controls);
    for (InputState& input : inputs) {
        input.fire_pressed = false;
        input.reload = false;
    }
    if (!inputs.empty()) {
        inputs.front().fire_pressed = fire_pressed_;
        inputs.front().reload = reload_;
        fire_pressed_ = false;
        reload_ = false;
    }
    return inputs;
}

}  // namespace vb::net
