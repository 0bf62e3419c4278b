// Line of sight and shadows: what the pieces hide from an eye.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "core/map.hpp"
#include "core/vec2.hpp"

namespace vb {

// Kinds that hide what lies behind them: all but floor markings and the open cabin.
constexpr bool blocks_sight(PieceKind kind) { return blocks_bullets(kind); }

// Two ends of a piece edge, then the far ends of the rays from the eye through them.
using ShadowQuad = std::array<Vec2, 4>;

// True unless a sight-blocking piece touches the segment from `from` to `to`.
bool can_see(Vec2 from, Vec2 to, std::span<const Piece> pieces);

// The quadrilaterals of ground hidden from `eye` by the sight-blocking pieces, out to 200 m.
std::vector<ShadowQuad> shadows(Vec2 eye, std::span<const Piece> pieces);
// The same into a caller's buffer (cleared first), so a frame can reuse its storage.
void shadows(Vec2 eye, std::span<const Piece> pieces, std::vector<ShadowQuad>& out);

}  // namespace vb
