// What both halves of the SFML canvas (sfml_canvas.cpp, sfml_canvas_shadow.cpp) use.
#pragma once

#include <algorithm>
#include <cmath>

#include <SFML/Graphics/Color.hpp>
#include <SFML/System/Vector2.hpp>

#include "platform/canvas.hpp"

namespace vb::sfml_canvas {

// Inside the white square of every font texture (in texture pixels).
inline const sf::Vector2f white_texel{1.0f, 1.0f};

inline sf::Color to_sf(Color c) {
    const auto channel = [](float v) {
        return static_cast<sf::Uint8>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    return {channel(c.r), channel(c.g), channel(c.b), channel(c.a)};
}

}  // namespace vb::sfml_canvas
