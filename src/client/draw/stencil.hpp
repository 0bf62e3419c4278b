// Segment lettering: the HUD's large numbers drawn as blocky seven-segment glyphs made of
// filled rectangles. Knows the ten digits, "/" and ":"; any other character is an empty cell
// of digit width.
//
// A glyph sits in a cell 4 units wide and 7 high (y downwards); one unit is size / 7 pixels,
// so `size` is the glyph height. Cells follow each other with a 0.9-unit gap.
#pragma once

#include <string_view>

#include "platform/canvas.hpp"

namespace vb::draw::stencil {

// Draws `text` (UTF-8) with its first cell's top-left corner at pixel (x, y). Each malformed
// piece of the text is one cell, as U+FFFD (see core/utf8.hpp).
void draw(Canvas& canvas, std::string_view text, float x, float y, float size, Color color);

// The width of `text` as `draw` lays it out: from the left of the first cell to the right
// of the last, without the gap after it. 0 for an empty text.
float width(std::string_view text, float size);

}  // namespace vb::draw::stencil
