// Line of sight and the shadows that pieces cast from an eye. The renderer asks for both
// every frame; `shadows` can fill a buffer kept from frame to frame.
#include "core/sight.hpp"

#include <cmath>

#include "core/collision.hpp"

namespace vb {
namespace {

// How far past a piece edge its shadow reaches: well beyond any floor.
constexpr float shadow_reach = 200.0f;

// The far end of the ray from the eye through a corner. An eye standing exactly on the
// corner gives no direction, and then the corner itself is the far end.
Vec2 far_end(Vec2 eye, Vec2 corner) {
    const Vec2 away = corner - eye;
    const float inverse_length = 1.0f / length(away);
    if (!(std::isfinite(inverse_length) && inverse_length > 0.0f)) return corner;
    return corner + (away * inverse_length) * shadow_reach;
}

}  // namespace

bool can_see(Vec2 from, Vec2 to, std::span<const Piece> pieces) {
    for (const Piece& piece : pieces) {
        if (blocks_sight(piece.kind) && segment_entry(piece, from, to).hit) return false;
    }
    return true;
}

void shadows(Vec2 eye, std::span<const Piece> pieces, std::vector<ShadowQuad>& out) {
    out.clear();
    for (const Piece& piece : pieces) {
        if (!blocks_sight(piece.kind)) continue;

        const std::array<Vec2, 4> corners = piece.footprint();
        for (std::size_t i = 0; i < corners.size(); ++i) {
            const Vec2 a = corners[i];
            const Vec2 b = corners[(i + 1) % corners.size()];

            // An edge casts when the eye is behind it: its outward direction from the
            // centre points away from the eye. Edges seen exactly edge-on cast nothing.
            const Vec2 mid = (a + b) * 0.5f;
            if (!(dot(mid - piece.at, eye - mid) < 0.0f)) continue;

            out.push_back({a, b, far_end(eye, b), far_end(eye, a)});
        }
    }
}

std::vector<ShadowQuad> shadows(Vec2 eye, std::span<const Piece> pieces) {
    std::vector<ShadowQuad> out;
    shadows(eye, pieces, out);
    return out;
}

}  // namespace vb
