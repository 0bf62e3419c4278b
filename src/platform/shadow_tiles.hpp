// Where the soft shadow needs its blur. The shadow layer is opaque inside the union of the
// shapes drawn into it and clear outside; its blurred shade at a window pixel depends only on
// the layer within a fixed reach of that pixel. Cutting the window into square tiles, a tile
// whose reach holds no edge of the union is uniform: wholly shaded (the full gloom, no blur
// needed) or wholly clear (nothing to draw). Only the tiles along the union's edges need the
// blur passes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/vec2.hpp"

namespace vb::shadow_tiles {

enum class Tile : std::uint8_t {
    Clear,  // nothing of the layer within reach: the blur gives 0
    Edge,   // an edge of the union within reach: blur it
    Full,   // everything within reach lies inside the union: the blur gives the full shade
};

struct Grid {
    int cols = 0;
    int rows = 0;
    float size = 0.0f;        // tile side, window pixels
    std::vector<Tile> tiles;  // row by row

    Tile at(int col, int row) const { return tiles[static_cast<std::size_t>(row * cols + col)]; }
};

// Classifies the tiles of a `window`-sized area for the triangles `points` (window pixels,
// three points per triangle, as drawn into the layer). Two triangles in a row that share
// their first point and the first one's third point, the way a quadrilateral is drawn, are
// taken as that quadrilateral when it is convex. `reach` is how far, along each axis, the
// blurred value of a pixel looks, including any margin for rasterization. Conservative: a
// tile is only called Clear or Full when it is certainly so; everything else is Edge.
Grid classify(std::span<const Vec2> points, Vec2 window, Vec2 reach, float tile_size);

}  // namespace vb::shadow_tiles
