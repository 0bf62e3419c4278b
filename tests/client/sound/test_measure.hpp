// Measurements of rendered sound for the sound tests: level, peak, brightness, length.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

#include "client/sound/synth.hpp"

namespace vb::sound::test {

inline float peak(std::span<const float> samples) {
    float p = 0.0f;
    for (const float s : samples) p = std::max(p, std::abs(s));
    return p;
}

inline float rms(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0.0;
    for (const float s : samples) sum += static_cast<double>(s) * s;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

// One channel (0 left, 1 right) of interleaved stereo.
inline std::vector<float> channel(std::span<const float> stereo, std::size_t which) {
    std::vector<float> out;
    for (std::size_t i = which; i < stereo.size(); i += 2) out.push_back(stereo[i]);
    return out;
}

// The spectral centroid in Hz of the first `window` samples (Hann window, plain DFT).
inline float centroid(std::span<const float> samples, std::size_t window = 2048) {
    const std::size_t n = std::min(window, samples.size());
    double weighted = 0.0;
    double total = 0.0;
    for (std::size_t k = 1; k < n / 2; ++k) {
        double re = 0.0;
        double im = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double hann =
                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
            const double angle = 2.0 * std::numbers::pi * static_cast<double>(k * i) / static_cast<double>(n);
            re += samples[i] * hann * std::cos(angle);
            im -= samples[i] * hann * std::sin(angle);
        }
        const double magnitude = std::sqrt(re * re + im * im);
        weighted += magnitude * static_cast<double>(k) * sample_rate / static_cast<double>(n);
        total += magnitude;
    }
    return total > 0.0 ? static_cast<float>(weighted / total) : 0.0f;
}

// Seconds until the level (RMS over 10 ms windows) last stands above -40 dB of its loudest
// window: how long the sound is heard.
inline float audible_length(std::span<const float> samples) {
    const std::size_t step = static_cast<std::size_t>(sample_rate / 100.0f);
    std::vector<float> levels;
    for (std::size_t at = 0; at + step <= samples.size(); at += step) levels.push_back(rms(samples.subspan(at, step)));
    if (levels.empty()) return 0.0f;
    const float loudest = *std::ranges::max_element(levels);
    std::size_t last = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (levels[i] > loudest * 0.01f) last = i + 1;
    }
    return static_cast<float>(last) * 0.01f;
}

}  // namespace vb::sound::test
