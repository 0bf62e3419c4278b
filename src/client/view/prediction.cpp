// Predicting the local player's movement and reconciling it with the server's snapshots.
#include "client/view/prediction.hpp"

#include <cmath>

#include "core/combat.hpp"

namespace vb::view {

void Prediction::sent(const InputState& controls, std::uint32_t seq, std::span<const Vec2> bodies,
                      std::span<const Piece> pieces) {
    if (inputs_.size() == max_inputs) inputs_.pop_front();
    inputs_.push_back({seq, controls});
    if (after_sent_) after_sent_ = walk(*after_sent_, controls, movement_, tick_, bodies, pieces);
    partial_ = {};
}

void Prediction::frame(const InputState& controls, float elapsed, float dt, std::span<const Vec2> bodies,
                       std::span<const Piece> pieces) {
    aim_at_ = controls.aim_at;
    if (!(elapsed > 0.0f)) elapsed = 0.0f;
    if (after_sent_) {
        partial_ = walk(*after_sent_, controls, movement_, std::fmin(elapsed, tick_), bodies, pieces) - *after_sent_;
    }
    if (dt > 0.0f && std::isfinite(dt)) offset_ = offset_ * std::exp(-dt / smoothing);
}

void Prediction::reconcile(Vec2 server_position, std::uint32_t applied, std::span<const Vec2> bodies,
                           std::span<const Piece> pieces) {
    while (!inputs_.empty() && inputs_.front().seq <= applied) inputs_.pop_front();

    Vec2 replayed = server_position;
    for (const Sent& input : inputs_) replayed = walk(replayed, input.controls, movement_, tick_, bodies, pieces);

    // What was on screen stays on screen; the difference fades from there.
    if (after_sent_) offset_ += *after_sent_ - replayed;
    if (!(length(offset_) < snap_distance)) offset_ = {};
    after_sent_ = replayed;
}

void Prediction::reset() {
    // The inputs stay: the server steps them while the player is dead too, and the next
    // snapshot's count drops them.
    after_sent_.reset();
    partial_ = {};
    offset_ = {};
}

std::optional<Vec2> Prediction::position() const {
    if (!after_sent_) return std::nullopt;
    return *after_sent_ + partial_ + offset_;
}

}  // namespace vb::view
