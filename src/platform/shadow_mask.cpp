// The processor's shadow layer: triangles filled at pixel centres, a separable blur.
#include "platform/shadow_mask.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <limits>
#include <cstdint>

namespace vb::shadow_mask {
namespace {

constexpr int taps = 3;  // on each side of the centre
constexpr float longest_step = 16.0f;

// Floor and ceiling of values already clamped to [-4, 2^31): truncation of a positive number
// is its floor, without a call into the maths library for every row.
long floor_of(double v) { return static_cast<long>(v + 4.0) - 4; }
long ceiling_of(double v) {
    const long below = floor_of(v);
    return static_cast<double>(below) < v ? below + 1 : below;
}

// The first and last whole index in [0, count) whose centre (index + 0.5) lies in [from, to].
bool centres_within(double from, double to, unsigned count, long& first, long& last) {
    from = std::max(from, -1.0);
    to = std::min(to, static_cast<double>(count) + 1.0);
    if (!(from <= to)) return false;
    first = std::max(ceiling_of(from - 0.5), 0L);
    last = std::min(floor_of(to - 0.5), static_cast<long>(count) - 1);
    return first <= last;
}

// out[x] += weight * from[x] for x in [0, count): the blur's inner loop, written so that the
// compiler can do it several pixels at a time (the two never overlap).
void add_scaled(float* __restrict out, const float* __restrict from, float weight, std::size_t count) {
    for (std::size_t x = 0; x < count; ++x) out[x] += weight * from[x];
}

}  // namespace

Kernel kernel(float step) {
    if (std::isnan(step)) step = 0.0f;
    step = std::clamp(step, -longest_step, longest_step);
    Kernel k;
    const int reach = static_cast<int>(std::ceil(std::abs(step) * taps)) + 1;
    k.first = -reach;
    k.weights.assign(static_cast<std::size_t>(2 * reach + 1), 0.0f);
    for (int i = -taps; i <= taps; ++i) {
        const float at = static_cast<float>(i) * step;
        const float whole = std::floor(at);
        const float part = at - whole;
        const auto index = static_cast<std::size_t>(static_cast<int>(whole) - k.first);
        k.weights[index] += (1.0f - part) / (2 * taps + 1);
        k.weights[index + 1] += part / (2 * taps + 1);
    }
    // Trim the offsets that carry nothing.
    while (!k.weights.empty() && k.weights.back() == 0.0f) k.weights.pop_back();
    const auto lead = std::find_if(k.weights.begin(), k.weights.end(), [](float w) { return w != 0.0f; });
    k.first += static_cast<int>(lead - k.weights.begin());
    k.weights.erase(k.weights.begin(), lead);
    return k;
}

void Layer::reset(unsigned width, unsigned height) {
    width_ = width;
    height_ = height;
    marked_ = false;
    cover_.assign(std::size_t{width} * height, 0);
}

void Layer::fill_triangle(Vec2 a, Vec2 b, Vec2 c) {
    const Vec2 p[3] = {a, b, c};
    for (const Vec2& v : p) {
        if (!std::isfinite(v.x) || !std::isfinite(v.z)) return;
    }
    const double top = std::min({a.z, b.z, c.z});
    const double bottom = std::max({a.z, b.z, c.z});
    long first_row = 0, last_row = 0;
    if (!centres_within(top, bottom, height_, first_row, last_row)) return;
    for (long row = first_row; row <= last_row; ++row) {
        const double y = static_cast<double>(row) + 0.5;
        double left = std::numeric_limits<double>::infinity();
        double right = -left;
        for (int e = 0; e < 3; ++e) {
            const Vec2 from = p[e];
            const Vec2 to = p[(e + 1) % 3];
            const double y0 = std::min(from.z, to.z), y1 = std::max(from.z, to.z);
            if (y < y0 || y > y1) continue;
            if (from.z == to.z) {  // a level edge on this very line: all of it
                left = std::min({left, static_cast<double>(from.x), static_cast<double>(to.x)});
                right = std::max({right, static_cast<double>(from.x), static_cast<double>(to.x)});
                continue;
            }
            const double x = from.x + (y - from.z) * (static_cast<double>(to.x) - from.x) / (to.z - from.z);
            left = std::min(left, x);
            right = std::max(right, x);
        }
        long first = 0, last = 0;
        if (!centres_within(left, right, width_, first, last)) continue;
        auto* line = cover_.data() + static_cast<std::size_t>(row) * width_;
        std::fill(line + first, line + last + 1, std::uint8_t{1});
        marked_ = true;
    }
}

void Layer::blur_into(Vec2 step, std::vector<std::uint8_t>& rgba) const {
    const std::size_t w = width_, h = height_;
    rgba.resize(w * h * 4);
    if (w == 0 || h == 0) return;
    const Kernel across = kernel(step.x);
    const Kernel down = kernel(step.z);

    // Along each row, from a copy padded with its end pixels (the clamped edge).
    const std::size_t before = static_cast<std::size_t>(std::max(-across.first, 0));
    const std::size_t after =
        static_cast<std::size_t>(std::max(across.first + static_cast<int>(across.weights.size()) - 1, 0));
    padded_.resize(before + w + after);
    rows_.assign(w * h, 0.0f);
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* in = cover_.data() + y * w;
        std::fill(padded_.begin(), padded_.begin() + static_cast<long>(before), static_cast<float>(in[0]));
        for (std::size_t x = 0; x < w; ++x) padded_[before + x] = in[x];
        std::fill(padded_.begin() + static_cast<long>(before + w), padded_.end(), static_cast<float>(in[w - 1]));
        float* out = rows_.data() + y * w;
        for (std::size_t k = 0; k < across.weights.size(); ++k) {
            const float weight = across.weights[k];
            const float* from = padded_.data() + static_cast<long>(before) + across.first + static_cast<long>(k);
            add_scaled(out, from, weight, w);
        }
    }

    // Down each column, row by row, writing the texture's rows from the bottom up.
    line_.resize(w);
    texels_.resize(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        std::fill(line_.begin(), line_.end(), 0.0f);
        for (std::size_t k = 0; k < down.weights.size(); ++k) {
            const long source =
                std::clamp(static_cast<long>(y) + down.first + static_cast<long>(k), 0L, static_cast<long>(h) - 1);
            const float weight = down.weights[k];
            const float* from = rows_.data() + static_cast<std::size_t>(source) * w;
            add_scaled(line_.data(), from, weight, w);
        }
        // White with the shade in alpha, four bytes a pixel in memory order R, G, B, A.
        std::uint32_t* out = texels_.data() + (h - 1 - y) * w;
        for (std::size_t x = 0; x < w; ++x) {
            // The weights sum to 1, so the shade stays within 0..1 but for rounding.
            const float shade = std::min(std::max(line_[x], 0.0f), 1.0f);
            const auto alpha = static_cast<std::uint32_t>(static_cast<std::int32_t>(shade * 255.0f + 0.5f));
            out[x] = std::endian::native == std::endian::little ? (alpha << 24) | 0x00FFFFFFu : 0xFFFFFF00u | alpha;
        }
    }
    std::memcpy(rgba.data(), texels_.data(), rgba.size());
}

}  // namespace vb::shadow_mask
