// The local player's own figure, moved on the frame its keys are pressed instead of a round
// trip later. The server stays the authority. The client sends one counted input per server
// tick and the server steps each once, in order (see server/rooms/lobby.hpp), so the player's
// place after input n is the same walk on both sides: every snapshot gives the position
// after the latest input the server has stepped, and the prediction starts again from
// there, replaying the inputs sent since. Between two inputs the figure walks on by the time
// since the last one, so it moves on every frame, whatever the frame rate.
//
// A difference between the old and the new prediction (another player's push, an input the
// server dropped) is not shown as a jump: it becomes an offset that fades over a few frames,
// unless it is as long as a respawn's teleport.
//
// Only movement and facing are predicted, with the same walking and collision rules the
// server runs (core/combat.hpp); shots, hits, health and kills stay the server's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "core/input.hpp"
#include "core/map.hpp"
#include "core/movement.hpp"
#include "core/vec2.hpp"

namespace vb::view {

class Prediction {
public:
    // How fast a correction fades: the offset shrinks by e every `smoothing` seconds.
    static constexpr float smoothing = 0.08f;
    // A correction at least this long (metres) is shown at once: a respawn, a push the
    // prediction could not know.
    static constexpr float snap_distance = 1.5f;
    // Inputs kept for replay at most (seconds of a stalled link); older ones count as
    // stepped.
    static constexpr std::size_t max_inputs = 512;

    // `tick` is the server's step, seconds.
    Prediction(MovementParams movement, float tick) : movement_(movement), tick_(tick) {}

    // The input counted `seq` went to the server with `controls`: one tick's walk.
    void sent(const InputState& controls, std::uint32_t seq, std::span<const Vec2> bodies,
              std::span<const Piece> pieces);
    // This frame: `elapsed` seconds since the last input's tick, walked with `controls`;
    // and the corrections fade by the frame's `dt`.
    void frame(const InputState& controls, float elapsed, float dt, std::span<const Vec2> bodies,
               std::span<const Piece> pieces);

    // A snapshot showed the player, alive, at `server_position` after the server stepped the
    // input counted `applied` (0: none yet). Inputs up to `applied` are dropped, the rest are
    // walked again from the server's position.
    void reconcile(Vec2 server_position, std::uint32_t applied, std::span<const Vec2> bodies,
                   std::span<const Piece> pieces);

    // The player is dead or gone: nothing is shown from the prediction until the next
    // `reconcile`, which starts without an offset. Inputs sent meanwhile are still kept.
    void reset();

    // Where to draw the figure: the prediction with what is left of the corrections; nothing
    // before the first `reconcile`.
    std::optional<Vec2> position() const;
    // The newest frame's aim point, for the figure's facing.
    std::optional<Vec2> aim_at() const { return aim_at_; }
    // The place after the inputs sent so far, without the time since or the offset.
    std::optional<Vec2> after_sent() const { return after_sent_; }
    // What is left of the corrections, metres.
    Vec2 offset() const { return offset_; }
    std::size_t waiting() const { return inputs_.size(); }

private:
    struct Sent {
        std::uint32_t seq = 0;
        InputState controls;
    };

    MovementParams movement_;
    float tick_ = 0.0f;
    std::deque<Sent> inputs_;         // sent, not yet stepped by the server, oldest first
    std::optional<Vec2> after_sent_;  // where the inputs sent so far take the player
    Vec2 partial_;                    // the walk since the last input, relative to `after_sent_`
    std::optional<Vec2> aim_at_;
    Vec2 offset_;
};

}  // namespace vb::view
