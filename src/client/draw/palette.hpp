// The presentation palette: the HUD's named colours, reused by the world drawing, the menus,
// the pause menu and the results screen.
#pragma once

#include <array>

#include "platform/canvas.hpp"

namespace vb::draw::palette {

inline constexpr Color ink{0.05f, 0.055f, 0.07f, 1.0f};        // text shadows, outlines
inline constexpr Color panel{0.05f, 0.055f, 0.07f, 0.82f};     // translucent dark panels
inline constexpr Color gold{0.98f, 0.78f, 0.18f, 1.0f};        // highlights, warnings
inline constexpr Color grey{0.66f, 0.67f, 0.71f, 1.0f};        // secondary text
inline constexpr Color slate{0.27f, 0.28f, 0.32f, 1.0f};       // unlit marks
inline constexpr Color white{1.0f, 1.0f, 1.0f, 1.0f};          // main text
inline constexpr Color orange{0.97f, 0.52f, 0.16f, 1.0f};      // the local player
inline constexpr Color mate_blue{0.35f, 0.72f, 0.98f, 1.0f};   // team-mates
inline constexpr Color feed_red{1.0f, 0.45f, 0.45f, 1.0f};     // enemies in the kill feed
inline constexpr Color team_blue{0.33f, 0.62f, 0.98f, 1.0f};   // the "YOU" score block
inline constexpr Color team_red{0.93f, 0.30f, 0.32f, 1.0f};    // "ENEMY", low health, low ammo
inline constexpr Color map_floor{0.13f, 0.19f, 0.29f, 0.92f};  // the minimap's floor

// Behind every screen.
inline constexpr Color background{0.06f, 0.07f, 0.09f, 1.0f};
// Errors and messages on the menu screens: the kill feed's red.
inline constexpr Color message_red = feed_red;
inline constexpr Color black{0.0f, 0.0f, 0.0f, 1.0f};

// How each map piece is painted, in the world and on the minimap.
struct PieceColors {
    Color fill;
    Color outline;
};
inline constexpr Color piece_edge{0.0f, 0.0f, 0.0f, 0.35f};
// Indexed by PieceKind: Wall, Container, Crate, Helicopter, Cabin, Rack, Pad, Step.
inline constexpr std::array<PieceColors, 8> piece_colors{{
    {{0.55f, 0.57f, 0.60f, 1.0f}, piece_edge},
    {{0.12f, 0.55f, 0.55f, 1.0f}, piece_edge},
    {{0.76f, 0.62f, 0.40f, 1.0f}, piece_edge},
    {{0.90f, 0.90f, 0.86f, 1.0f}, piece_edge},
    {{0.90f, 0.90f, 0.86f, 0.22f}, {0.90f, 0.90f, 0.86f, 1.0f}},
    {{0.27f, 0.28f, 0.30f, 1.0f}, piece_edge},
    {{0.27f, 0.52f, 0.86f, 1.0f}, piece_edge},
    {{0.42f, 0.45f, 0.50f, 1.0f}, piece_edge},
}};

}  // namespace vb::draw::palette
