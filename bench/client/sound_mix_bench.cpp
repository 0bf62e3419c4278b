// The sound's cost: the audio thread mixing sixteen guns for one 60 Hz frame's worth of
// samples (735 stereo frames), and the game thread turning sixteen placed shots into plays.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "client/sound/mixer.hpp"
#include "client/sound/patches.hpp"
#include "client/sound/sound.hpp"
#include "core/builtin.hpp"
#include "core/world.hpp"

namespace vb::sound {
namespace {

constexpr std::size_t frame_samples = static_cast<std::size_t>(sample_rate / 60.0f);  // 735
constexpr std::size_t guns = 16;

void MixSixteenGunsOneFrame(benchmark::State& state) {
    Mixer mixer;
    std::vector<float> out(2 * frame_samples);
    std::uint32_t seed = 0;
    const auto top_up = [&] {
        while (mixer.active() < guns) {
            const Effect effect = shot(static_cast<Category>(seed % 6));
            mixer.start({&patch(effect), seed, 1.0f, static_cast<float>(seed % 5) * 0.5f - 1.0f, seed % 3 == 0});
            ++seed;
        }
    };
    for (auto _ : state) {
        top_up();
        mixer.render(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["voices"] = static_cast<double>(guns);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frame_samples));
}
BENCHMARK(MixSixteenGunsOneFrame);

void PlaceSixteenShots(benchmark::State& state) {
    const World world(builtin::map("hangar").value(), builtin::weapons().value(), builtin::movement().value());
    std::vector<view::Cue> cues;
    for (std::size_t i = 0; i < guns; ++i) {
        const float x = static_cast<float>(i) * 2.5f - 20.0f;
        cues.emplace_back(view::cue::Shot{static_cast<Category>(i % 6), false, {x, 10.0f}, {1.0f, 0.0f}});
    }
    const Listener ears{world.position, world.pieces};
    Sound sound;
    std::vector<float> drain(2 * 64);
    for (auto _ : state) {
        sound.react(cues, ears);
        state.PauseTiming();
        sound.mixer().render(drain);  // empties the queue, as the audio thread would
        state.ResumeTiming();
    }
}
BENCHMARK(PlaceSixteenShots);

}  // namespace
}  // namespace vb::sound
