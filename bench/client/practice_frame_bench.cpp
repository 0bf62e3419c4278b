// The CPU cost of one practice frame as the App runs it: pause checks, the world's step, the
// effect cues, the scene, the world renderer and the HUD, all drawn into the recording
// canvas, in a busy moment of play (see busy_practice.hpp). Also the shadow layer as a
// software renderer has it made on the processor, at three window sizes.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "bench/client/busy_practice.hpp"
#include "client/app/app.hpp"
#include "core/builtin.hpp"
#include "core/sight.hpp"
#include "platform/recording_canvas.hpp"
#include "platform/shadow_mask.hpp"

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

// The view from the first Red spawn in a window of `size`: its shadow quadrilaterals, filled
// into a layer a quarter of the window per side as the canvas does it.
struct SpawnShadows {
    explicit SpawnShadows(Vec2 size)
            : world(builtin::map("hangar").value(), builtin::weapons().value(), builtin::movement().value()),
              camera(draw::render::view(world.position, size)),
              layer{std::floor(size.x / 4.0f), std::floor(size.z / 4.0f)},
              quads(shadows(world.position, world.pieces)) {}

    unsigned width() const { return static_cast<unsigned>(layer.x); }
    unsigned height() const { return static_cast<unsigned>(layer.z); }
    void fill(shadow_mask::Layer& mask) const {
        mask.reset(width(), height());
        for (const ShadowQuad& q : quads) {
            std::array<Vec2, 4> p;
            for (std::size_t i = 0; i < 4; ++i) p[i] = camera.world_to_screen(q[i], layer);
            mask.fill_triangle(p[0], p[1], p[2]);
            mask.fill_triangle(p[0], p[2], p[3]);
        }
    }

    World world;
    Camera2D camera;
    Vec2 layer;
    std::vector<ShadowQuad> quads;
};

Vec2 window_size(const benchmark::State& state) {
    return {static_cast<float>(state.range(0)), static_cast<float>(state.range(1))};
}

// The layer filled and blurred into texture pixels, every frame.
void ShadowMask(benchmark::State& state) {
    const SpawnShadows spawn(window_size(state));
    shadow_mask::Layer mask;
    std::vector<std::uint8_t> pixels;
    for (auto _ : state) {
        spawn.fill(mask);
        mask.blur_into({0.8f, 0.8f}, pixels);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["quads"] = static_cast<double>(spawn.quads.size());
}
BENCHMARK(ShadowMask)->Args({1280, 800})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

// The 8-pixel tiles of one shade throughout, found in those pixels.
void ShadowTiles(benchmark::State& state) {
    const SpawnShadows spawn(window_size(state));
    shadow_mask::Layer mask;
    spawn.fill(mask);
    std::vector<std::uint8_t> pixels;
    mask.blur_into({0.8f, 0.8f}, pixels);
    for (auto _ : state) {
        const shadow_mask::Tiles tiles = shadow_mask::tiles(pixels, spawn.width(), spawn.height(), 8);
        benchmark::DoNotOptimize(tiles.shades.data());
    }
}
BENCHMARK(ShadowTiles)->Args({1280, 800})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vb
