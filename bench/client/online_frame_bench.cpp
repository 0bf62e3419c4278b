// The CPU cost of one online match frame as the App runs it: a 4v4 snapshot with its events
// taken in (cues to the effects, kill feed), the interpolated scene, the effects, the world
// renderer and the HUD, all drawn into the recording canvas, in a busy moment of a match
// (see tests/support/busy_match.hpp). Every frame takes a new snapshot, twice the usual
// rate, so the figure is an upper bound.
#include <benchmark/benchmark.h>

#include <variant>

#include "client/app/app.hpp"
#include "core/builtin.hpp"
#include "platform/recording_canvas.hpp"
#include "tests/support/busy_match.hpp"

namespace vb {
namespace {

constexpr float frame_time = 1.0f / 60.0f;
constexpr Vec2 window{1280.0f, 800.0f};

void OnlineFrame(benchmark::State& state) {
    RecordingCanvas canvas(window);
    draw::Renderer renderer = draw::Renderer::create(canvas).value();
    app::AppServices services;  // no saved session of the user's is read
    services.sessions = [] { return std::optional<account::SessionStore>(); };
    app::App app(app::LaunchOptions{},
                 app::Content{builtin::map("hangar").value(), builtin::weapons().value(), builtin::movement().value()},
                 std::move(services));
    app.link.round_trip = 0.031;
    app.link.last_ping = 1e18;  // no ping falls due, so no connection is opened
    app.receive({ServerMessage::MatchStarted{test::busy_you, "hangar"}}, 0.0);

    Input input;
    input.window = window;
    input.frame_time = frame_time;
    input.mouse = {820.0f, 560.0f};
    double time = 0.0;
    std::uint32_t k = 0;
    std::size_t drawn = 0;
    const auto one_frame = [&] {
        input.time = time;
        app.receive({test::busy_snapshot(k++)}, time);
        canvas.forget();
        app.frame(renderer, canvas, input);
        time += frame_time;
    };

    // Two seconds of play first, so that effects, trails and the feed are in full swing.
    for (int i = 0; i < 120; ++i) one_frame();
    for (auto _ : state) {
        state.PauseTiming();
        ServerMessage next{test::busy_snapshot(k++)};
        state.ResumeTiming();
        input.time = time;
        app.receive(std::move(next), time);
        canvas.forget();
        app.frame(renderer, canvas, input);
        time += frame_time;
        drawn += canvas.drawn().size();
    }
    const view::OnlineMatch& match = app.current<app::screen::Playing>().match;
    state.counters["primitives"] = benchmark::Counter(static_cast<double>(drawn), benchmark::Counter::kAvgIterations);
    state.counters["events"] = static_cast<double>(match.current->snapshot.events.size());
    state.counters["particles"] = static_cast<double>(app.effects.particles.size());
}
BENCHMARK(OnlineFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vb
