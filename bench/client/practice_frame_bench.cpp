// The CPU cost of one practice frame as the App runs it: pause checks, the world's step, the
// effect cues, the scene, the world renderer and the HUD, all drawn into the recording
// canvas. The player stands on the first Red spawn with an automatic gun and keeps the
// trigger down on the dummy in front; the dummies cannot die, so the chain never moves on
// and every frame carries bullets, hits, sparks and reloads like a busy moment of play.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "client/app.hpp"
#include "core/builtin.hpp"
#include "core/sight.hpp"
#include "platform/recording_canvas.hpp"
#include "platform/shadow_tiles.hpp"

namespace vb {
namespace {

constexpr float frame_time = 1.0f / 60.0f;
constexpr Vec2 window{1280.0f, 800.0f};

Content hangar() {
    return Content{builtin::map("hangar").value(), builtin::weapons().value(),
                   builtin::movement().value()};
}

void PracticeFrame(benchmark::State& state) {
    LaunchOptions options;
    options.practice = true;
    RecordingCanvas canvas(window);
    Renderer renderer = Renderer::create(canvas).value();
    App app(options, hangar());

    World& world = std::get<screen::Practice>(app.screen).world;
    // An automatic gun whatever the rolled chain holds.
    for (std::size_t slot = 0; slot < world.chain.size(); ++slot) {
        if (world.chain[slot].mode == FireMode::Auto) {
            world.equip(slot);
            break;
        }
    }
    for (Dummy& dummy : world.dummies) {
        dummy.max_health = std::numeric_limits<float>::max();
        dummy.health = dummy.max_health;
    }

    Input input;
    input.window = window;
    input.frame_time = frame_time;
    input.mouse_held = true;
    const Vec2 target{0.0f, -16.0f};  // the dummy in front of the spawn
    double time = 0.0;
    std::size_t drawn = 0;

    // Two seconds of play first, so that bullets, effects and trails are in full swing.
    for (int i = 0; i < 120; ++i) {
        input.time = time;
        input.mouse = render::view(world.position, window).world_to_screen(target, window);
        canvas.forget();
        app.frame(renderer, canvas, input);
        time += frame_time;
    }

    for (auto _ : state) {
        input.time = time;
        input.mouse = render::view(world.position, window).world_to_screen(target, window);
        canvas.forget();
        app.frame(renderer, canvas, input);
        drawn += canvas.drawn().size();
        time += frame_time;
    }
    state.counters["primitives"] =
        benchmark::Counter(static_cast<double>(drawn), benchmark::Counter::kAvgIterations);
    state.counters["bullets"] = static_cast<double>(world.bullets.size());
    state.counters["particles"] = static_cast<double>(app.effects.particles.size());
}
BENCHMARK(PracticeFrame)->Unit(benchmark::kMicrosecond);

// Deciding where the shadow needs its blur, for the view from the first Red spawn: the
// shadow quadrilaterals as the window canvas sees them, in window pixels.
void ShadowTiles(benchmark::State& state) {
    const World world(builtin::map("hangar").value(), builtin::weapons().value(),
                      builtin::movement().value());
    const Camera2D camera = render::view(world.position, window);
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
        edge = static_cast<std::size_t>(
            std::count(grid.tiles.begin(), grid.tiles.end(), shadow_tiles::Tile::Edge));
        benchmark::DoNotOptimize(grid.tiles.data());
    }
    state.counters["triangles"] = static_cast<double>(points.size() / 3);
    state.counters["edge_tiles_of_4000"] = static_cast<double>(edge);
}
BENCHMARK(ShadowTiles)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vb
