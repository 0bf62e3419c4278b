// The synthesiser's oscillators, noise, envelopes and filters.
#include "client/sound/synth.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vb::sound {

namespace {

// Samples in `seconds`, never negative.
std::int64_t samples(float seconds) {
    // Rounds to the nearest whole sample: 0.004 s is 176.4 samples and gives 176.
    return static_cast<std::int64_t>(std::lround(std::max(seconds, 0.0f) * sample_rate));
}

// sin(2 pi phase) for a phase in [0, 1): a parabola with one refinement step (about 0.1%
// off), far cheaper than the library's sine.
float sine(float phase) {
    // y runs from -1 to 1 and stands half a turn away from the wanted phase, which is why the
    // result is negated at the end. Phase 0.25 gives y = -0.5, then s = -1, and returns 1.
    const float y = 2.0f * (phase - 0.5f);
    float s = 4.0f * y * (1.0f - std::abs(y));
    // The refinement leaves 0 and the peaks alone and bends the flanks: at phase 0.125 the
    // parabola's 0.75 becomes 0.708, against a true 0.7071.
    s = 0.225f * (s * std::abs(s) - s) + s;
    return -s;
}

// Fades at the end of every layer, so that a cut never clicks.
constexpr float fade_seconds = 0.004f;

}  // namespace

// Layers overlap, so the latest end counts and not the sum: a layer of 0.2 s at once and one of
// 0.3 s after 0.1 s make 0.4 s.
float Patch::length() const {
    float end = 0.0f;
    for (std::size_t i = 0; i < count; ++i) end = std::max(end, layers[i].delay + layers[i].length);
    return end;
}

// Turns seconds and hertz into sample counts and per-sample factors once, so that the render loop
// is left with cheap arithmetic.
Voice::Voice(const Patch& patch, std::uint32_t seed)
        : count_(std::min(patch.count, Patch::max_layers)), gain_(patch.gain) {
    // The play's own pitch, picked by the seed within the patch's jitter.
    std::uint32_t draw = seed * 2654435761u | 1u;
    // One bend serves all layers, which keeps their pitches in proportion to each other.
    const float bend = 1.0f + patch.jitter * noise(draw);
    for (std::size_t i = 0; i < count_; ++i) {
        const Layer& layer = patch.layers[i];
        Part& part = parts_[i];
        part.layer = layer;
        // The low bit is set because a xorshift state of zero stays zero for good.
        part.noise = (seed + static_cast<std::uint32_t>(i) * 0x9e3779b9u) * 2654435761u | 1u;
        part.start = samples(layer.delay);
        part.length = samples(layer.length);
        // At least one sample, since the envelope divides by it.
        part.attack = std::max<std::int64_t>(samples(layer.attack), 1);
        part.glide = samples(layer.glide);
        // The floor of 1 Hz keeps the ratio below finite and above zero.
        const float from = std::max(layer.pitch * bend, 1.0f);
        const float to = std::max(layer.pitch_end * bend, 1.0f);
        // With no glide the layer sounds at its end pitch at once.
        part.step = (part.glide > 0 ? from : to) / sample_rate;
        // The glide-th root of the whole ratio: 880 to 440 Hz over 2 samples multiplies by 0.7071
        // twice, which halves the step.
        part.step_mul = part.glide > 0 ? std::pow(to / from, 1.0f / static_cast<float>(part.glide)) : 1.0f;
        // After `decay` seconds of samples these factors multiply to 1/e. The floor on decay
        // avoids a division by zero.
        part.fall = std::exp(-1.0f / (std::max(layer.decay, 1e-4f) * sample_rate));
        // Topology-preserving state-variable filter (trapezoidal integrators).
        const float cutoff = std::clamp(layer.cutoff, 10.0f, 0.45f * sample_rate);
        // The tangent grows without bound towards half the sample rate; the clamp to 0.45 of the
        // rate keeps it finite.
        part.g = std::tan(std::numbers::pi_v<float> * cutoff / sample_rate);
        part.k = 1.0f / std::max(layer.resonance, 0.1f);
        part.a1 = 1.0f / (1.0f + part.g * (part.g + part.k));
        part.a2 = part.g * part.a1;
        part.a3 = part.g * part.a2;
        total_ = std::max(total_, part.start + part.length);
    }
}

float Voice::noise(std::uint32_t& state) {
    // xorshift32, scaled to [-1, 1).
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(state) * (2.0f / 4294967296.0f) - 1.0f;
}

float Voice::level() const {
    float loudest = 0.0f;
    for (std::size_t i = 0; i < count_; ++i) {
        const Part& part = parts_[i];
        // Negative while the layer waits out its delay, which the attack test below also takes in.
        const std::int64_t at = elapsed_ - part.start;
        if (at >= part.length) continue;
        // A layer still waiting counts at full level: it is about to sound.
        const float level = at < part.attack ? 1.0f : part.level;
        loudest = std::max(loudest, level * part.layer.gain);
    }
    return loudest * gain_;
}

void Voice::render(std::span<float> out) {
    // Filled before the test for the end, so a finished voice leaves silence and not the buffer's
    // old contents.
    std::ranges::fill(out, 0.0f);
    if (done()) return;
    for (std::size_t i = 0; i < count_; ++i) render(parts_[i], out);
    if (gain_ != 1.0f) {
        for (float& s : out) s *= gain_;
    }
    // Moves on only after the last layer, because each layer works out its position from the same
    // elapsed_.
    elapsed_ += static_cast<std::int64_t>(out.size());
}

void Voice::render(Part& part, std::span<float> out) {
    const Layer& layer = part.layer;
    const std::int64_t block = static_cast<std::int64_t>(out.size());
    // Clips the layer to this block: a start at 100 with 64 elapsed begins at index 36. For a
    // layer already over, last is zero or less and the loop does not run.
    const std::int64_t first = std::max<std::int64_t>(part.start - elapsed_, 0);
    const std::int64_t last = std::min(block, part.start + part.length - elapsed_);
    // A short layer fades over a quarter of its length, so 400 samples fade over 100 and not 176.
    const std::int64_t fade = std::max<std::int64_t>(std::min(samples(fade_seconds), part.length / 4), 1);
    for (std::int64_t i = first; i < last; ++i) {
        const std::int64_t at = elapsed_ + i - part.start;  // samples into the layer

        float x = 0.0f;
        if (layer.wave == Wave::Noise) {
            x = noise(part.noise);
        } else {
            switch (layer.wave) {
                case Wave::Sine:
                    x = sine(part.phase);
                    break;
                case Wave::Triangle:
                    x = 4.0f * std::abs(part.phase - 0.5f) - 1.0f;
                    break;
                case Wave::Square:
                    x = part.phase < 0.5f ? 1.0f : -1.0f;
                    break;
                default:
                    x = 2.0f * part.phase - 1.0f;
                    break;
            }
            part.phase += part.step;
            // Taking off the floor, not just 1, also holds when a step spans more than a whole
            // cycle.
            part.phase -= std::floor(part.phase);
            if (at < part.glide) part.step *= part.step_mul;
        }

        if (layer.filter != Filter::None) {
            // v1 is the band-pass and v2 the low-pass output. s1 and s2 carry over to the next
            // sample, and so across blocks.
            const float v3 = x - part.s2;
            const float v1 = part.a1 * part.s1 + part.a2 * v3;
            const float v2 = part.s2 + part.a2 * part.s1 + part.a3 * v3;
            part.s1 = 2.0f * v1 - part.s1;
            part.s2 = 2.0f * v2 - part.s2;
            x = layer.filter == Filter::LowPass    ? v2
                : layer.filter == Filter::BandPass ? part.k * v1
                                                   : x - part.k * v1 - v2;
        }

        float envelope = 0.0f;
        if (at < part.attack) {
            // The + 1 makes the last attack sample reach full level: an attack of 4 gives 0.25,
            // 0.5, 0.75, 1.
            envelope = static_cast<float>(at + 1) / static_cast<float>(part.attack);
        } else {
            envelope = part.level;
            part.level *= part.fall;
        }
        const std::int64_t left = part.length - at;
        if (left < fade) envelope *= static_cast<float>(left) / static_cast<float>(fade);

        out[i] += x * envelope * layer.gain;
    }
}

// The length is `seconds`, whatever the patch's own: a longer patch is cut off, a shorter one is
// followed by zeros.
std::vector<float> render(const Patch& patch, std::uint32_t seed, float seconds) {
    std::vector<float> out(static_cast<std::size_t>(samples(seconds)), 0.0f);
    Voice voice(patch, seed);
    voice.render(out);
    return out;
}

}  // namespace vb::sound
