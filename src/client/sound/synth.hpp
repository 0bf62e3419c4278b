// The synthesiser: a sound is a patch of a few layers, each an oscillator or noise through an
// optional filter, shaped by an attack-and-decay envelope and started after a delay. A voice
// plays one patch; given the same seed it gives the same samples.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vb::sound {

// Samples per second of everything the synthesiser and the mixer make.
inline constexpr float sample_rate = 44100.0f;

enum class Wave : std::uint8_t { Sine, Triangle, Square, Saw, Noise };
enum class Filter : std::uint8_t { None, LowPass, HighPass, BandPass };

// One sounding part of a patch. Times are seconds from the layer's own start.
struct Layer {
    Wave wave = Wave::Sine;
    float pitch = 440.0f;      // Hz at the start (noise has none)
    float pitch_end = 440.0f;  // Hz reached after `glide`, on an exponential curve
    float glide = 0.0f;
    float gain = 1.0f;
    float delay = 0.0f;     // from the patch's start
    float attack = 0.001f;  // linear rise to full level
    float decay = 0.1f;     // after the attack the level falls by a factor e every `decay`
    float length = 0.2f;    // the layer ends here, after a short fade
    Filter filter = Filter::None;
    float cutoff = 1000.0f;  // Hz
    float resonance = 0.7f;  // the filter's Q
};

struct Patch {
    static constexpr std::size_t max_layers = 6;

    std::array<Layer, max_layers> layers{};
    std::size_t count = 0;
    float gain = 1.0f;
    float jitter = 0.0f;  // each play's pitch varies by up to this fraction either way

    // Seconds until the last layer ends.
    float length() const;
};

// One play of a patch, rendered block by block.
class Voice {
public:
    Voice() = default;
    Voice(const Patch& patch, std::uint32_t seed);

    // Writes the next out.size() samples (zeros once the patch has ended).
    void render(std::span<float> out);
    bool done() const { return elapsed_ >= total_; }
    // The loudest layer's level now, times the patch gain: how much stealing this voice costs.
    float level() const;

private:
    struct Part {
        Layer layer;
        std::int64_t start = 0;  // samples from the patch's start
        std::int64_t length = 0;
        std::int64_t attack = 1;
        std::int64_t glide = 0;
        float phase = 0.0f;
        float step = 0.0f;                                          // phase advance per sample
        float step_mul = 1.0f;                                      // its change per sample while gliding
        float level = 1.0f;                                         // the envelope after the attack
        float fall = 1.0f;                                          // its factor per sample
        float g = 0.0f, k = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;  // filter coefficients
        float s1 = 0.0f, s2 = 0.0f;                                 // filter state
        std::uint32_t noise = 1;  // each layer's own generator: blocks of any size agree
    };

    void render(Part& part, std::span<float> out);
    static float noise(std::uint32_t& state);

    std::array<Part, Patch::max_layers> parts_{};
    std::size_t count_ = 0;
    float gain_ = 0.0f;
    std::int64_t elapsed_ = 0;
    std::int64_t total_ = 0;
};

// A whole patch rendered into `seconds` of mono samples.
std::vector<float> render(const Patch& patch, std::uint32_t seed, float seconds);

}  // namespace vb::sound
