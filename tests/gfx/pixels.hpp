// Reading the pictures the gfx tests draw: whether a pixel is a given colour.
#pragma once

#include <cmath>
#include <cstdlib>

#include <SFML/Graphics/Color.hpp>

#include "platform/canvas.hpp"

namespace vb::test {

// Whether `pixel` is `colour`, each channel within `tolerance` of 255 steps.
inline bool near(sf::Color pixel, Color colour, int tolerance = 6) {
    const auto c = [](float v) { return static_cast<int>(std::lround(v * 255.0f)); };
    return std::abs(pixel.r - c(colour.r)) <= tolerance && std::abs(pixel.g - c(colour.g)) <= tolerance &&
           std::abs(pixel.b - c(colour.b)) <= tolerance;
}

}  // namespace vb::test
