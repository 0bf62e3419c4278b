// How often the match's controls go to the game server. The game draws as fast as the
// display lets it, but the server steps the match at its tick rate and closes a connection
// that sends hundreds of messages a second, so the controls go at most `rate` times a second
// whatever the frame rate. Presses made on the frames in between (the trigger, the reload
// key) ride along with the next controls sent, so a tap shorter than the send interval is
// never lost.
#pragma once

#include <optional>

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

}  // namespace vb::net
