// The shadow layer made on the processor, for renderers that draw on the processor anyway.
//
// On a software renderer every pass into a render texture that the same frame then reads
// makes the frame wait for that pass, and a blur tap costs as much as any other texture
// read; filling a few dozen shadow quadrilaterals into a small byte array and blurring it
// here costs a fraction of that, and the result reaches the window's pass as one texture
// upload. The pixels are the graphics card's: a pixel is inside when its centre is, and the
// blur reads the layer as linear filtering with clamped edges reads it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/vec2.hpp"

namespace vb::shadow_mask {

class Layer {
public:
    // A clear layer of `width` x `height` pixels.
    void reset(unsigned width, unsigned height);

    unsigned width() const { return width_; }
    unsigned height() const { return height_; }

    // Marks the pixels whose centres lie inside the triangle (layer pixels, x to the right,
    // y downwards). A triangle with a coordinate that is not finite marks nothing.
    void fill_triangle(Vec2 a, Vec2 b, Vec2 c);
    // Whether a pixel is marked (x from the left, y from the top).
    bool covered(unsigned x, unsigned y) const { return cover_[std::size_t{y} * width_ + x] != 0; }
    // Nothing has been marked since the last reset.
    bool empty() const { return !marked_; }

    // The blurred layer as RGBA pixels, white with the shade in alpha, the bottom row first
    // (the order of a texture's rows). Each pixel takes the mean of the layer at the 49
    // points (its centre) + (i, j) x step, i and j from -3 to 3, each read with linear
    // filtering and the edges clamped. `step` is in layer pixels; steps beyond 16 pixels
    // are taken as 16, and a step that is not a number as 0.
    void blur_into(Vec2 step, std::vector<std::uint8_t>& rgba) const;

private:
    unsigned width_ = 0;
    unsigned height_ = 0;
    bool marked_ = false;
    std::vector<std::uint8_t> cover_;  // 1 inside, 0 outside; top row first
    // Scratch of blur_into, kept between frames.
    mutable std::vector<std::uint8_t> padded_;   // one layer row with its clamped edges
    mutable std::vector<std::uint8_t> rows_;     // the pass along the rows
    mutable std::vector<std::uint16_t> sums_;    // one row's sums
    mutable std::vector<std::uint32_t> texels_;  // one texture row
};

// What a tile of the blurred layer holds, as linear filtering reads it anywhere over the
// tile: no shade at all, full shade throughout, or anything between.
enum class Shade : std::uint8_t { None, Part, Full };

struct Tiles {
    int columns = 0;
    int rows = 0;
    int side = 0;               // in layer pixels
    std::vector<Shade> shades;  // row by row, from the top

    Shade at(int column, int row) const { return shades[static_cast<std::size_t>(row * columns + column)]; }
};

// The blurred layer (as blur_into writes it, `width` x `height`) cut into square tiles of
// `side` pixels from its top left. A place on a tile reads the layer pixel it falls in and a
// neighbour on each axis, so a tile's shade takes its own pixels and one more on every side.
Tiles tiles(const std::vector<std::uint8_t>& rgba, unsigned width, unsigned height, int side);

// The weights of the seven linearly filtered taps `step` apart, as one kernel over whole
// pixel offsets: weights[k] belongs to offset `first` + k. They sum to 1.
struct Kernel {
    int first = 0;
    std::vector<float> weights;
};
Kernel kernel(float step);

}  // namespace vb::shadow_mask
