// The built-in font: DejaVu Sans (assets/fonts/, licence beside it), compiled into the
// program so that it draws text with no files around it.
#pragma once

#include <cstddef>
#include <span>

namespace vb::font {

// The TrueType file's bytes; they live for the whole run.
std::span<const unsigned char> builtin();

}  // namespace vb::font
