// Frame rate of the real window: first an empty frame loop (clear and present only), then
// practice as the App plays it, in the same run and the same window, and the ratio of the
// two. Practice here is a busy moment: an automatic gun fired without pause at the dummy in
// front of the spawn, the dummies unkillable so that the picture never calms down
// (busy_practice.hpp).
//
// For each phase it prints the frames per second and where a frame's time goes: building it
// (the App's frame: step, scene, the shadow layer, renderer, HUD, batching, and whatever the
// driver does at each draw) and presenting it (the last batch, the driver rasterizing the
// frame, showing the window). On a software renderer the window keeps a frame's draws until
// it is presented and shows it at the next present: building is then the game's own work
// alone, and presenting shows the frame before and hands the driver this one.
//
// "cpu" is the processor time of the whole process per frame, every thread counted (on
// Linux; elsewhere std::clock may count wall time): a software renderer's own threads
// included, it is the work a frame costs, which is what decides the frame rate on a machine
// with fewer cores than this one.
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/window_fps [SECONDS_PER_PHASE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench/client/busy_practice.hpp"
#include "client/app/app.hpp"
#include "client/draw/palette.hpp"
#include "core/rng.hpp"
#include "platform/window.hpp"

namespace vb {
namespace {

using Clock = std::chrono::steady_clock;

struct Phase {
    int frames = 0;
    double seconds = 0.0;
    double building = 0.0;    // seconds spent building frames
    double presenting = 0.0;  // seconds spent presenting them
    double cpu = 0.0;         // processor seconds, every thread

    double fps() const { return frames / seconds; }
    void print(const char* name) const {
        std::printf("%-8s %7.1f fps  build %6.3f ms  present %6.3f ms  cpu %6.2f ms  (%d frames in %.1f s)\n", name,
                    fps(), building / frames * 1e3, presenting / frames * 1e3, cpu / frames * 1e3, frames, seconds);
    }
};

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <typename Build>
Phase run_phase(platform::Window& window, double seconds, Build build) {
    Phase phase;
    const auto start = Clock::now();
    const std::clock_t cpu_start = std::clock();
    while (since(start) < seconds) {
        const auto input = window.next_frame();
        if (!input) break;
        const auto t0 = Clock::now();
        build(*input);
        const auto t1 = Clock::now();
        window.present();
        phase.building += std::chrono::duration<double>(t1 - t0).count();
        phase.presenting += since(t1);
        ++phase.frames;
    }
    phase.seconds = since(start);
    phase.cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    return phase;
}

int run(double seconds) {
    auto opened = platform::Window::open();
    if (!opened) {
        std::fprintf(stderr, "cannot open the window: %s\n", opened.error().c_str());
        return 1;
    }
    platform::Window& window = **opened;
    auto renderer = draw::Renderer::create(window.canvas());
    if (!renderer) {
        std::fprintf(stderr, "cannot set up drawing: %s\n", renderer.error().c_str());
        return 1;
    }
    rng::seed(1);

    app::App app = bench::busy_practice();

    const auto empty_frame = [&](const Input&) { window.canvas().clear(draw::palette::background); };
    const auto practice_frame = [&](const Input& real) {
        app.frame(*renderer, window.canvas(), bench::busy_input(app, real));
    };

    run_phase(window, 1.0, empty_frame);  // the window settles
    const Phase empty = run_phase(window, seconds, empty_frame);
    const Phase practice = run_phase(window, seconds, practice_frame);
    empty.print("empty");
    practice.print("practice");
    const SfmlCanvas& canvas = window.sfml_canvas();
    std::printf(
        "ratio    %5.1f %%  (the last practice frame: %zu draw calls, %zu vertices; shadow layer made by the %s)\n",
        100.0 * practice.fps() / empty.fps(), canvas.draw_calls(), canvas.drawn_vertices(),
        canvas.shadow_on_processor() ? "processor" : "graphics card");
    return 0;
}

}  // namespace
}  // namespace vb

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 5.0;
    if (!(seconds > 0.0)) {
        std::fprintf(stderr, "usage: window_fps [SECONDS_PER_PHASE]\n");
        return 2;
    }
    return vb::run(seconds);
}
