// What one 4v4 match costs the server: the lobby running it with scripted inputs from eight
// players (60 inputs a second each), the simulation at 60 ticks a second and 30 snapshots a
// second encoded for the room. One iteration is one second of match; the CPU time per
// iteration is the CPU per match-second, and `matches_per_core` how many such matches one
// core keeps running.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "core/rng.hpp"
#include "server/rooms/lobby.hpp"

namespace {

using namespace vb;
using namespace vb::server;

// The controls of player `i` at tick `t`: strafing, sprinting now and then, aiming across
// the map at the other team's half and keeping the trigger down, a fresh press every few
// ticks for single-shot guns, a reload now and then.
InputState scripted(std::uint32_t i, std::uint64_t t) {
    InputState input;
    const float phase = static_cast<float>(t) / 60.0f + static_cast<float>(i);
    input.move_axis = {std::sin(phase) > 0 ? 1.0f : -1.0f, std::cos(phase * 0.7f) > 0 ? 1.0f : -1.0f};
    input.sprint = (t / 90 + i) % 3 == 0;
    const float side = i < 4 ? 1.0f : -1.0f;  // Red aims south, Blue north
    input.aim_at = {4.0f * std::sin(phase * 1.3f), side * 12.0f};
    input.fire_held = true;
    input.fire_pressed = (t + i) % 6 == 0;
    input.reload = (t + 13 * i) % 600 == 0;
    return input;
}

void ServerMatchSecond(benchmark::State& state) {
    rng::seed(11);
    auto content = MatchContent::builtin();
    if (!content) {
        state.SkipWithError(content.error().c_str());
        return;
    }
    LobbySettings settings;
    settings.match_seconds = 1e6f;  // never ends while measured
    std::size_t bytes = 0;
    std::size_t messages = 0;
    Lobby lobby(
        settings, std::move(*content),
        [&](ClientId, Lobby::Text text) {
            bytes += text->size();
            ++messages;
        },
        [] { return std::string("ACDEFG"); });
    for (ClientId c = 0; c < 8; ++c) lobby.enter(c, "player" + std::to_string(c));
    lobby.handle(0, ClientMessage{ClientMessage::CreateRoom{4}});
    for (ClientId c = 1; c < 8; ++c) lobby.handle(c, ClientMessage{ClientMessage::JoinRoom{"ACDEFG"}});
    lobby.handle(0, ClientMessage{ClientMessage::StartMatch{}});
    if (lobby.match_count() != 1) {
        state.SkipWithError("the match did not start");
        return;
    }

    std::uint64_t tick = 0;
    std::uint64_t seconds = 0;
    bytes = messages = 0;
    for (auto _ : state) {
        for (int t = 0; t < 60; ++t, ++tick) {
            for (std::uint32_t c = 0; c < 8; ++c)
                lobby.handle(c, ClientMessage{ClientMessage::Input{scripted(c, tick)}});
            lobby.tick();
        }
        ++seconds;
        if (lobby.match_count() == 0) {  // someone won with the pan: the next match
            for (int t = 0; t < 600 && lobby.match_count() == 0; ++t) lobby.tick();
            lobby.handle(0, ClientMessage{ClientMessage::StartMatch{}});
        }
    }
    state.counters["matches_per_core"] = benchmark::Counter(static_cast<double>(seconds), benchmark::Counter::kIsRate);
    state.counters["bytes_out_per_second"] = static_cast<double>(bytes) / static_cast<double>(seconds);
    state.counters["messages_out_per_second"] = static_cast<double>(messages) / static_cast<double>(seconds);
}
BENCHMARK(ServerMatchSecond)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
