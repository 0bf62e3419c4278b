// Fuzz target for the content readers: any bytes go through the notation reader and the map,
// weapons and movement parsers. Nothing may crash, hang, leak or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/map.hpp"
#include "core/movement.hpp"
#include "core/notation.hpp"
#include "core/weapons.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vb::notation::read(text);
    if (auto map = vb::map::parse(text)) {
        (void)map->validate();
    } else {
        (void)map.error().text();
    }
    if (auto arsenal = vb::weapons::parse(text)) {
        (void)arsenal->build_chain();
    }
    (void)vb::movement::parse(text);
    return 0;
}
