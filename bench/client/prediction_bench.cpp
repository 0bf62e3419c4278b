// What predicting the local player costs a frame: a snapshot's reconcile, replaying the
// inputs the server has not stepped yet (20: a 150 ms round trip plus a little at 60 ticks),
// and the frame's own walk, on the built-in map with seven other players to walk around.
#include <benchmark/benchmark.h>

#include <vector>

#include "client/view/prediction.hpp"
#include "core/builtin.hpp"

namespace {

void PredictionReconcileAndFrame(benchmark::State& state) {
    const vb::MapDef map = vb::builtin::map("hangar").value();
    const auto shell = map.shell();
    std::vector<vb::Piece> pieces(shell.begin(), shell.end());
    pieces.insert(pieces.end(), map.pieces.begin(), map.pieces.end());
    const std::vector<vb::Vec2> others{{2.5f, 19.0f},   {-6.0f, 4.0f}, {6.0f, -4.0f}, {0.0f, 10.0f},
                                       {-8.0f, -12.0f}, {8.0f, 12.0f}, {1.0f, -1.0f}};
    const auto waiting = static_cast<std::uint32_t>(state.range(0));

    vb::view::Prediction prediction(vb::builtin::movement().value(), 1.0f / 60.0f);
    vb::InputState walk;
    walk.move_axis = {1.0f, 1.0f};
    walk.aim_at = {0.0f, 0.0f};
    std::uint32_t seq = 0;
    for (std::uint32_t i = 0; i < waiting; ++i) prediction.sent(walk, ++seq, others, pieces);
    for (auto _ : state) {
        // One input stepped by the server, one more sent: the count waiting stays the same.
        prediction.reconcile({-2.5f, -19.0f}, seq - waiting, others, pieces);
        prediction.sent(walk, ++seq, others, pieces);
        prediction.frame(walk, 0.008f, 1.0f / 144.0f, others, pieces);
        benchmark::DoNotOptimize(prediction.position());
    }
    state.counters["waiting"] = static_cast<double>(prediction.waiting());
}
BENCHMARK(PredictionReconcileAndFrame)->Arg(20)->Arg(60);

}  // namespace
