// Fuzz target for the content readers: any bytes go through the notation reader and what it
// reads through the map, weapons and movement parsers. Nothing may crash, hang, leak or trip
// a sanitizer; a refusal always says why, and a map that parses passes validation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/map.hpp"
#include "core/movement.hpp"
#include "core/notation.hpp"
#include "core/weapons.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Each typed parser starts by reading the text as notation and stops at the same error, so
    // the text is read once here and each parser takes the document: reading it four times
    // over was most of this target's time.
    const auto document = vb::notation::read(text);
    if (!document) {
        if (document.error().empty()) __builtin_trap();
        return 0;
    }
    if (auto map = vb::map::parse(*document)) {
        if (map->validate()) __builtin_trap();  // parse returns validated maps only
    } else {
        (void)map.error().text();
    }
    if (auto arsenal = vb::weapons::parse(*document)) {
        (void)arsenal->build_chain();
    }
    (void)vb::movement::parse(*document);
    return 0;
}
