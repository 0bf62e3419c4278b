// One match between the game server's real lobby and the client's real match view, on a
// simulated clock and a simulated network: the lobby ticks at its rate, the client draws
// frames at its own, and every message takes a one-way delay (with jitter, in order, as TCP
// delivers) each way. What the local player's figure does on every frame is recorded, so a
// test can measure the prediction exactly and repeatably.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "client/net/input_pacer.hpp"
#include "client/view/online.hpp"
#include "core/input.hpp"
#include "core/wire.hpp"
#include "server/rooms/lobby.hpp"

namespace vb::test {

struct SimSettings {
    double fps = 144.0;
    double one_way = 0.075;  // seconds
    double jitter = 0.0;     // seconds added at random to each message's delay, at most
    bool predict = true;     // false: the client as it was, drawing the newest snapshot
};

// One client frame as drawn.
struct SimFrame {
    double time = 0.0;
    Vec2 shown;                  // the local figure on screen
    std::optional<Vec2> server;  // the newest snapshot's position of the local player
    Vec2 offset;                 // what is left of the prediction's corrections
    MoveAxis keys;
};

class PredictionSim {
public:
    // The keys held at a time since the match began.
    using Script = std::function<MoveAxis(double)>;

    explicit PredictionSim(SimSettings settings);

    // Runs the match for `seconds` with the keys of `script`, one frame at a time.
    void run(double seconds, const Script& script);

    const std::vector<SimFrame>& frames() const { return frames_; }
    // Where the server has the local player now.
    Vec2 server_position() const;

private:
    struct InFlight {
        double arrives = 0.0;
        std::string text;
    };

    double delay();
    void deliver(double now);
    void frame(double now, double dt, const Script& script);

    SimSettings settings_;
    std::mt19937 random_{12345};
    double now_ = 0.0;
    double next_tick_ = 0.0;
    double next_frame_ = 0.0;
    double last_to_client_ = 0.0;
    double last_to_server_ = 0.0;
    std::deque<InFlight> to_client_;
    std::deque<InFlight> to_server_;
    server::Lobby lobby_;
    std::optional<view::OnlineMatch> match_;
    net::InputTicks ticks_;
    std::uint32_t sent_ = 0;
    std::vector<SimFrame> frames_;
};

}  // namespace vb::test
