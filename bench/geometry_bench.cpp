// Geometry on the built-in hangar: the shadows a renderer asks for every frame, a body's
// collision against all pieces, and one bullet step against all pieces.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/builtin.hpp"
#include "core/collision.hpp"
#include "core/sight.hpp"

namespace {

// The hangar's pieces followed by its four outer walls, as the worlds use them.
const std::vector<vb::Piece>& hangar_pieces() {
    static const std::vector<vb::Piece> pieces = [] {
        std::vector<vb::Piece> all;
        const auto map = vb::builtin::map("hangar");
        if (!map) return all;
        all = map->pieces;
        for (const vb::Piece& wall : map->shell()) all.push_back(wall);
        return all;
    }();
    return pieces;
}

bool hangar_ready(benchmark::State& state) {
    if (!hangar_pieces().empty()) return true;
    state.SkipWithError("the built-in hangar did not load");
    return false;
}

constexpr vb::Vec2 red_spawn{-2.5f, -19.0f};  // the first Red spawn, in the north bay
constexpr vb::Vec2 mid_map{3.5f, -4.5f};      // a practice target's spot, open ground

void BM_ShadowsIntoBuffer(benchmark::State& state, vb::Vec2 eye) {
    if (!hangar_ready(state)) return;
    std::vector<vb::ShadowQuad> quads;
    for (auto _ : state) {
        vb::shadows(eye, hangar_pieces(), quads);
        benchmark::DoNotOptimize(quads.data());
        benchmark::ClobberMemory();
    }
    state.counters["quads"] = double(quads.size());
}
BENCHMARK_CAPTURE(BM_ShadowsIntoBuffer, red_spawn, red_spawn);
BENCHMARK_CAPTURE(BM_ShadowsIntoBuffer, mid_map, mid_map);

void BM_ShadowsFreshList(benchmark::State& state, vb::Vec2 eye) {
    if (!hangar_ready(state)) return;
    for (auto _ : state) {
        std::vector<vb::ShadowQuad> quads = vb::shadows(eye, hangar_pieces());
        benchmark::DoNotOptimize(quads.data());
    }
}
BENCHMARK_CAPTURE(BM_ShadowsFreshList, red_spawn, red_spawn);

void BM_Resolve(benchmark::State& state, vb::Vec2 start) {
    if (!hangar_ready(state)) return;
    // The start and the result go through memory the compiler must assume is touched
    // elsewhere, so every iteration resolves afresh. (DoNotOptimize on a Vec2 value
    // itself gave garbage with this GCC and benchmark 1.7.1.)
    vb::Vec2 end;
    const vb::Vec2* input = &start;
    vb::Vec2* output = &end;
    benchmark::DoNotOptimize(output);
    for (auto _ : state) {
        benchmark::DoNotOptimize(input);
        *output = vb::resolve(*input, vb::body_radius, hangar_pieces());
        benchmark::ClobberMemory();
    }
    state.counters["moved_mm"] = double(vb::length(end - start)) * 1000.0;
}
// 0.2 m from the east face of the west bay wall (x = -4.0): pushed out by 0.1 m.
BENCHMARK_CAPTURE(BM_Resolve, against_bay_wall, vb::Vec2{-3.8f, -19.5f});
BENCHMARK_CAPTURE(BM_Resolve, open_ground, mid_map);

// One bullet step as the worlds fly it: the least entry t over every piece that blocks.
void BM_BulletStep(benchmark::State& state, vb::Vec2 from, vb::Vec2 to) {
    if (!hangar_ready(state)) return;
    float nearest = 2.0f;
    for (auto _ : state) {
        nearest = 2.0f;
        for (const vb::Piece& piece : hangar_pieces()) {
            if (!vb::blocks_bullets(piece.kind)) continue;
            const vb::SegmentHit hit = vb::segment_entry(piece, from, to);
            if (hit.hit && hit.t < nearest) nearest = hit.t;
        }
        benchmark::DoNotOptimize(nearest);
    }
    state.counters["t"] = double(nearest);
}
// 1.5 m: one 60 Hz frame at 90 m/s, from the spawn towards the centre.
BENCHMARK_CAPTURE(BM_BulletStep, frame_step_open, red_spawn, vb::Vec2{-2.0f, -17.6f});
// A whole 30 m path from the spawn southwards; the first thing it meets is the crate at
// (-1.5, -12.5).
BENCHMARK_CAPTURE(BM_BulletStep, long_path, red_spawn, vb::Vec2{-0.5f, 10.9f});

}  // namespace
