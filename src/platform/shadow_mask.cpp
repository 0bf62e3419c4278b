// The processor's shadow layer: triangles filled at pixel centres, a separable blur.
#include "platform/shadow_mask.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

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

// sums[x] += weight * from[x] for x in [0, count): the blur's inner loop, written so that the
// compiler can do it several pixels at a time (the two never overlap). No sum passes 65280.
void add_scaled(std::uint16_t* __restrict sums, const std::uint8_t* __restrict from, std::uint16_t weight,
                std::size_t count) {
    for (std::size_t x = 0; x < count; ++x) sums[x] = static_cast<std::uint16_t>(sums[x] + weight * from[x]);
}

// A kernel's weights as whole numbers summing to exactly `total`: each rounded down, the rest
// handed to those that lost the most.
std::vector<std::uint16_t> whole_weights(const Kernel& k, int total) {
    std::vector<std::uint16_t> out(k.weights.size());
    std::vector<std::pair<float, std::size_t>> lost;
    int given = 0;
    for (std::size_t i = 0; i < k.weights.size(); ++i) {
        const float exact = k.weights[i] * static_cast<float>(total);
        out[i] = static_cast<std::uint16_t>(exact);
        given += out[i];
        lost.emplace_back(exact - static_cast<float>(out[i]), i);
    }
    std::ranges::sort(lost, std::greater<>());
    for (std::size_t i = 0; given < total && i < lost.size(); ++i, ++given) ++out[lost[i].second];
    return out;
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
    for (const Vec2& v : {a, b, c}) {
        if (!std::isfinite(v.x) || !std::isfinite(v.z)) return;
    }
    // From the top down: p[0] highest, p[2] lowest. Every row between them crosses the long
    // edge p[0]-p[2] and one of the two short ones.
    std::array<Vec2, 3> p{a, b, c};
    std::ranges::sort(p, [](Vec2 l, Vec2 r) { return l.z < r.z; });
    long first_row = 0, last_row = 0;
    if (!centres_within(p[0].z, p[2].z, height_, first_row, last_row)) return;
    if (p[0].z == p[2].z) {  // flat: only a row through it, all of its width
        const double left = std::min({a.x, b.x, c.x}), right = std::max({a.x, b.x, c.x});
        long first = 0, last = 0;
        if (!centres_within(left, right, width_, first, last)) return;
        auto* line = cover_.data() + static_cast<std::size_t>(first_row) * width_;
        std::fill(line + first, line + last + 1, std::uint8_t{1});
        marked_ = true;
        return;
    }
    struct Edge {
        double x, z, slope;  // x at height z, and x per unit of height
        double at(double y) const { return x + (y - z) * slope; }
    };
    const auto edge = [](Vec2 from, Vec2 to) {
        const double dz = static_cast<double>(to.z) - from.z;
        return Edge{from.x, from.z, dz > 0.0 ? (static_cast<double>(to.x) - from.x) / dz : 0.0};
    };
    const Edge along = edge(p[0], p[2]), upper = edge(p[0], p[1]), lower = edge(p[1], p[2]);
    for (long row = first_row; row <= last_row; ++row) {
        const double y = static_cast<double>(row) + 0.5;
        const double x0 = along.at(y);
        // At p[1]'s own height both short edges meet there; a level upper edge has both its
        // ends on this row.
        double x1 = y < p[1].z ? upper.at(y) : lower.at(y);
        double x2 = x1;
        if (y == p[1].z && p[0].z == p[1].z) x2 = p[0].x;
        long first = 0, last = 0;
        if (!centres_within(std::min({x0, x1, x2}), std::max({x0, x1, x2}), width_, first, last)) continue;
        auto* line = cover_.data() + static_cast<std::size_t>(row) * width_;
        std::fill(line + first, line + last + 1, std::uint8_t{1});
        marked_ = true;
    }
}

void Layer::blur_into(Vec2 step, std::vector<std::uint8_t>& rgba) const {
    const std::size_t w = width_, h = height_;
    rgba.resize(w * h * 4);
    if (w == 0 || h == 0) return;
    // In whole numbers, as the graphics card's two passes keep eight bits between them: the
    // pass along the rows gives 0..255 (its weights sum to 255 and the layer holds 0 or 1),
    // the pass down the columns sums those with weights summing to 256.
    const Kernel across_kernel = kernel(step.x);
    const Kernel down_kernel = kernel(step.z);
    const std::vector<std::uint16_t> across = whole_weights(across_kernel, 255);
    const std::vector<std::uint16_t> down = whole_weights(down_kernel, 256);

    // Along each row, from a copy padded with its end pixels (the clamped edge).
    const std::size_t before = static_cast<std::size_t>(std::max(-across_kernel.first, 0));
    const std::size_t after =
        static_cast<std::size_t>(std::max(across_kernel.first + static_cast<int>(across.size()) - 1, 0));
    padded_.resize(before + w + after);
    rows_.resize(w * h);
    sums_.resize(w);
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* in = cover_.data() + y * w;
        std::fill(padded_.begin(), padded_.begin() + static_cast<long>(before), in[0]);
        std::copy(in, in + w, padded_.begin() + static_cast<long>(before));
        std::fill(padded_.begin() + static_cast<long>(before + w), padded_.end(), in[w - 1]);
        std::fill(sums_.begin(), sums_.end(), std::uint16_t{0});
        for (std::size_t k = 0; k < across.size(); ++k) {
            const std::uint8_t* from =
                padded_.data() + static_cast<long>(before) + across_kernel.first + static_cast<long>(k);
            add_scaled(sums_.data(), from, across[k], w);
        }
        std::copy(sums_.begin(), sums_.end(), rows_.begin() + static_cast<long>(y * w));
    }

    // Down each column, row by row, writing the texture's rows from the bottom up.
    texels_.resize(w);
    for (std::size_t y = 0; y < h; ++y) {
        std::fill(sums_.begin(), sums_.end(), std::uint16_t{0});
        for (std::size_t k = 0; k < down.size(); ++k) {
            const long source = std::clamp(static_cast<long>(y) + down_kernel.first + static_cast<long>(k), 0L,
                                           static_cast<long>(h) - 1);
            add_scaled(sums_.data(), rows_.data() + static_cast<std::size_t>(source) * w, down[k], w);
        }
        // White with the shade in alpha, four bytes a pixel in memory order R, G, B, A.
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint32_t alpha = (static_cast<std::uint32_t>(sums_[x]) + 128u) >> 8;
            texels_[x] = std::endian::native == std::endian::little ? (alpha << 24) | 0x00FFFFFFu : 0xFFFFFF00u | alpha;
        }
        std::memcpy(rgba.data() + (h - 1 - y) * w * 4, texels_.data(), w * 4);
    }
}

Tiles tiles(const std::vector<std::uint8_t>& rgba, unsigned width, unsigned height, int side) {
    Tiles out;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    if (w <= 0 || h <= 0 || side <= 0 || rgba.size() < std::size_t{width} * height * 4) return out;
    out.side = side;
    out.columns = (w + side - 1) / side;
    out.rows = (h + side - 1) / side;
    const auto columns = static_cast<std::size_t>(out.columns);
    out.shades.assign(columns * static_cast<std::size_t>(out.rows), Shade::Part);
    // A tile is in no shade when every alpha it reads is 0, in full shade when every one is
    // 255. The texels are white with the shade in alpha, so OR and AND of whole texels tell
    // both: first down the pixel rows each row of tiles reads, then along each tile's columns.
    const auto w_size = static_cast<std::size_t>(w);
    std::vector<std::uint32_t> any(w_size), every(w_size);
    const auto alpha = [](std::uint32_t texel) {
        return std::endian::native == std::endian::little ? texel >> 24 : texel & 0xFFu;
    };
    for (int row = 0; row < out.rows; ++row) {
        std::ranges::fill(any, 0u);
        std::ranges::fill(every, ~0u);
        const int y0 = std::max(row * side - 1, 0), y1 = std::min((row + 1) * side, h - 1);
        for (int y = y0; y <= y1; ++y) {
            // The texture's rows run from the bottom.
            const std::uint8_t* line = rgba.data() + static_cast<std::size_t>(h - 1 - y) * w_size * 4;
            for (std::size_t x = 0; x < w_size; ++x) {
                std::uint32_t texel = 0;
                std::memcpy(&texel, line + x * 4, 4);
                any[x] |= texel;
                every[x] &= texel;
            }
        }
        for (std::size_t column = 0; column < columns; ++column) {
            const int c = static_cast<int>(column);
            const auto x0 = static_cast<std::size_t>(std::max(c * side - 1, 0));
            const auto x1 = static_cast<std::size_t>(std::min((c + 1) * side, w - 1));
            std::uint32_t some = 0, all = ~0u;
            for (std::size_t x = x0; x <= x1; ++x) {
                some |= any[x];
                all &= every[x];
            }
            out.shades[static_cast<std::size_t>(row) * columns + column] =
                alpha(some) == 0 ? Shade::None : (alpha(all) == 255 ? Shade::Full : Shade::Part);
        }
    }
    return out;
}

}  // namespace vb::shadow_mask
