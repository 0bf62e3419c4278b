// How often the match's controls go to the game server. The game draws as fast as the
// display lets it, but the server steps the match at its tick rate and closes a connection
// that sends hundreds of messages a second, so the controls go at most `rate` times a second
// whatever the frame rate. Presses made on the frames in between (the trigger, the reload
// key) ride along with the next controls sent, so a tap shorter than the send interval is
// never lost.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/input.hpp"

namespace vb::net {

class InputPacer {
public:
    // The server's usual tick rate: one set of controls for each step of the match.
    static constexpr double default_rate = 60.0;

    explicit InputPacer(double rate = default_rate) : rate_(rate) {}

    // This frame's controls at `now` (seconds, never decreasing): the controls to send now,
    // or nothing when the last ones went out too recently. The controls sent are this
    // frame's, with every press since the last ones sent.
    std::optional<InputState> offer(const InputState& controls, double now);

private:
    double rate_;
    std::optional<double> last_;  // time of the last frame offered
    double credit_ = 1.0;         // sends allowed now; at most one is ever saved up
    bool fire_pressed_ = false;   // presses since the last controls sent
    bool reload_ = false;
};

// The counted inputs for a server that steps each of them once (see core/wire.hpp,
// `feature::input_seq`): one per tick of the server's clock whatever the frame rate (two
// in a frame at 30 frames a second, one every other frame at 120), so the player walks as
// far as the clock allows. The presses of the frames in between ride along with the next
// input, as with `InputPacer`. After a stall at most `max_burst` go at once: the server
// keeps only its newest few anyway.
class InputTicks {
public:
    static constexpr std::uint32_t max_burst = 4;

    explicit InputTicks(double hz) : hz_(hz) {}

    // The inputs to send for this frame's controls at `now` (seconds, never decreasing):
    // the first frame sends one at once; the first input of a frame carries the presses.
    std::vector<InputState> offer(const InputState& controls, double now);
    // Seconds since the tick of the last input sent began, under one tick.
    double elapsed() const { return owed_; }

private:
    double hz_;
    std::optional<double> last_;  // time of the last frame offered
    double owed_ = 0.0;           // time not yet covered by an input
    bool fire_pressed_ = false;   // presses since the last input sent
    bool reload_ = false;
};

}  // namespace vb::net
