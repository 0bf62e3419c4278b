// The CPU cost of one practice frame as the App runs it: pause checks, the world's step, the
// effect cues, the scene, the world renderer and the HUD, all drawn into the recording
// canvas, in a busy moment of play (see busy_practice.hpp). Also the cost of deciding where
// the soft shadow needs its blur.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

#include "bench/client/busy_practice.hpp"
#include "client/app/app.hpp"
#include "core/builtin.hpp"
#include "core/sight.hpp"
#include "platform/recording_canvas.hpp"
#include "platform/shadow_tiles.hpp"

namespace vb {
namespace {

constexpr float frame_time = 1.0f / 60.0f;
constexpr Vec2 window{1280.0f, 800.0f};

void PracticeFrame(benchmark::State& state) {
    RecordingCanvas canvas(window);
    draw::Renderer renderer = draw::Renderer::create(canvas).value();
    app::App app = bench::busy_practice();

    Input input;
    input.window = window;
    input.frame_time = frame_time;
    double time = 0.0;
    std::size_t drawn = 0;
    const auto one_frame = [&] {
        input.time = time;
        canvas.forget();
        app.frame(renderer, canvas, bench::busy_input(app, input));
        time += frame_time;
    };

    // Two seconds of play first, so that bullets, effects and trails are in full swing.
    for (int i = 0; i < 120; ++i) one_frame();
    for (auto _ : state) {
        one_frame();
        drawn += canvas.drawn().size();
    }
    const World& world = app.current<app::screen::Practice>().world;
    state.counters["primitives"] = benchmark::Counter(static_cast<double>(drawn), benchmark::Counter::kAvgIterations);
    state.counters["bullets"] = static_cast<double>(world.bullets.size());
    state.counters["particles"] = static_cast<double>(app.effects.particles.size());
}
BENCHMARK(PracticeFrame)->Unit(benchmark::kMicrosecond);

// Deciding where the shadow needs its blur, for the view from the first Red spawn: the
// shadow quadrilaterals as the window canvas sees them, in window pixels.
void ShadowTiles(benchmark::State& state) {
    const World world(builtin::map("hangar").value(), builtin::weapons().value(), builtin::movement().value());
    const Camera2D camera = draw::render::view(world.position, window);
    std::vector<Vec2> points;
    for (const ShadowQuad& q : shadows(world.position, world.pieces)) {
        std::array<Vec2, 4> p;
        for (std::size_t i = 0; i < 4; ++i) p[i] = camera.world_to_screen(q[i], window);
        points.insert(points.end(), {p[0], p[1], p[2], p[0], p[2], p[3]});
    }
    const Vec2 reach{13.6f, 13.6f};
    std::size_t edge = 0;
    for (auto _ : state) {
        const shadow_tiles::Grid grid = shadow_tiles::classify(points, window, reach, 16.0f);
        edge = static_cast<std::size_t>(std::count(grid.tiles.begin(), grid.tiles.end(), shadow_tiles::Tile::Edge));
        benchmark::DoNotOptimize(grid.tiles.data());
    }
    state.counters["triangles"] = static_cast<double>(points.size() / 3);
    state.counters["edge_tiles_of_4000"] = static_cast<double>(edge);
}
BENCHMARK(ShadowTiles)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vb
