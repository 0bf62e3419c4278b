// The mixer: up to `max_voices` voices at once, each with its gain, left-right pan and an
// optional muffle (low-pass), summed to stereo through a limiter that keeps the sum under
// full scale. The game thread posts plays into a lock-free queue; the audio thread takes
// them and renders, so neither ever waits for the other.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "client/sound/synth.hpp"

namespace vb::sound {

// One sound to start.
struct Play {
    const Patch* patch = nullptr;  // must outlive the play (the effect patches do)
    std::uint32_t seed = 0;
    float gain = 1.0f;
    float pan = 0.0f;  // -1 full left, 0 centre, 1 full right
    bool muffled = false;
};

class Mixer {
public:
    static constexpr std::size_t max_voices = 24;
    static constexpr std::size_t queue_size = 256;
    static constexpr float muffle_cutoff = 650.0f;  // Hz
    static constexpr float master_gain = 0.8f;
    static constexpr float ceiling = 0.89f;  // the limiter's peak, about -1 dBFS
    static constexpr float release = 0.12f;  // seconds for the limiter to let go

    // Game thread: queues a play; false (the play dropped) when the queue is full.
    bool post(const Play& play);

    // Audio thread: starts the queued plays, then fills `out` with interleaved stereo
    // samples (left, right, left, ...).
    void render(std::span<float> out);
    void render(std::span<std::int16_t> out);

    // Game thread: the player's master volume, a gain from 0 (silent) to 1 (full), clamped;
    // the audio thread applies it from its next block on, to the sounds already playing too.
    void set_volume(float gain);
    float volume() const { return volume_.load(std::memory_order_relaxed); }

    // Audio thread (or a test): starts a play now, stealing the quietest voice (the oldest
    // among equals) when all are taken.
    void start(const Play& play);

    // Audio thread (or a test): the voices sounding, and their plays' seeds.
    std::size_t active() const;
    std::vector<std::uint32_t> seeds() const;

private:
    struct Slot {
        Voice voice;
        std::uint64_t order = 0;  // when it started; higher is newer
        std::uint32_t seed = 0;
        float left = 0.0f, right = 0.0f;
        float muffle = 0.0f;  // one-pole coefficient, 0 when not muffled
        float state = 0.0f;
        bool on = false;
    };
    static constexpr std::size_t block = 256;

    void take_queue();
    void mix(std::span<float> out);

    std::array<Slot, max_voices> slots_{};
    std::uint64_t started_ = 0;
    float limit_ = 1.0f;  // the limiter's current gain
    std::atomic<float> volume_{1.0f};
    std::array<float, block> mono_{};
    std::vector<float> scratch_;

    std::array<Play, queue_size> queue_{};
    std::atomic<std::size_t> head_{0};  // next to take; written by the audio thread
    std::atomic<std::size_t> tail_{0};  // next to fill; written by the game thread
};

}  // namespace vb::sound
