// Validating a large map: a floor of crates laid out in a grid, each crate 1 m from the
// next (wide enough to pass), so that the gap check must look at every neighbourhood and
// finds nothing. The indexed check against comparing every pair, at growing sizes; and a
// whole validation of the largest map allowed, stacked on one spot.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/map.hpp"

namespace vb {
namespace {

MapDef crate_field(int crates) {
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(crates))));
    MapDef map;
    map.name = "field";
    map.size = {2.0f * static_cast<float>(side) + 4.0f, 2.0f * static_cast<float>(side) + 4.0f};
    for (int k = 0; k < crates; ++k) {
        const float x = 2.0f * static_cast<float>(k % side) - static_cast<float>(side) + 1.0f;
        const float z = 2.0f * static_cast<float>(k / side) - static_cast<float>(side) + 1.0f;
        map.pieces.push_back(Piece{PieceKind::Crate, {x, z}, {1.0f, 1.0f}, 0.0f, true});
    }
    return map;
}

void GapCheckIndexed(benchmark::State& state) {
    const MapDef map = crate_field(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto error = map.check_gaps();
        benchmark::DoNotOptimize(error);
        if (error) state.SkipWithError("the crate field should have no gap");
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(GapCheckIndexed)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond)->Complexity();

void GapCheckEveryPair(benchmark::State& state) {
    const MapDef map = crate_field(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto error = map.check_gaps_every_pair();
        benchmark::DoNotOptimize(error);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(GapCheckEveryPair)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMillisecond)->Complexity();

// The worst a map may ask of the gap check: as many crates as it may hold, all stacked on one
// spot, so that every piece shares one cell of the index and every pair is compared.
void ValidateStackedCrates(benchmark::State& state) {
    MapDef map = crate_field(1);
    map.spawns = {{Team::Red, {0.0f, -1.5f}}, {Team::Blue, {0.0f, 1.5f}}};
    map.spawn_areas = {{Team::Red, {0.0f, -1.5f}, {1.0f, 0.5f}}, {Team::Blue, {0.0f, 1.5f}, {1.0f, 0.5f}}};
    map.pieces.assign(static_cast<std::size_t>(state.range(0)), map.pieces.front());
    for (auto _ : state) {
        auto error = map.validate();
        benchmark::DoNotOptimize(error);
        if (error) state.SkipWithError(error->text().c_str());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(ValidateStackedCrates)->Arg(1000)->Arg(max_map_pieces)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vb
