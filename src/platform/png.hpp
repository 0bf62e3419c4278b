// Writing an image as a PNG file: the screenshot's last step.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace vb::png {

// Writes `rgba` (width x height pixels, four bytes each, rows from the top) to `path` as a
// PNG file, whatever the path's extension. Fails with "cannot write {path}: {reason}" when
// the file cannot be created or written, and with a plain reason when the pixel count does
// not match the size.
std::expected<void, std::string> write(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                       std::span<const std::uint8_t> rgba);

}  // namespace vb::png
