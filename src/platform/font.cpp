// The built-in font's bytes, generated at build time from assets/fonts/DejaVuSans.ttf.
#include "platform/font.hpp"

namespace vb::embedded {
extern const unsigned char font_dejavu_sans[];
extern const std::size_t font_dejavu_sans_size;
}  // namespace vb::embedded

namespace vb::font {

std::span<const unsigned char> builtin() { return {embedded::font_dejavu_sans, embedded::font_dejavu_sans_size}; }

}  // namespace vb::font
