// A small PNG encoder: 8-bit RGBA, no interlacing, each row filtered by its difference from
// the row above, the whole compressed with zlib.
#include "platform/png.hpp"

#include <cerrno>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include <zlib.h>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace vb::png {
namespace {

// Builds a complete PNG in memory from a pixel buffer and then puts it on disk. The entry point,
// write, checks the buffer's size first, because filtered_rows indexes it by width and height with
// no bounds checks of its own. The filtered rows become one zlib stream, and put_chunk wraps that
// stream and the header. put_u32 appends numbers high byte first, as PNG requires, so 1280 becomes
// the bytes 0, 0, 5, 0. The path is opened only once encoding has succeeded, so a wrong size or a
// failed compression leaves an existing file as it was.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Appends one chunk: length, type, data, and the CRC of type and data.
void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    // The checksum starts at type_at because the length field is not part of it; for the empty
    // IEND chunk it covers just the four type bytes.
    crc = crc32(crc, out.data() + type_at, static_cast<uInt>(out.size() - type_at));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

// The rows with their filter bytes: filter 2 ("up") suits flat screens, where most of a row
// repeats the one above and becomes zeros.
std::vector<std::uint8_t> filtered_rows(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
    const std::size_t stride = std::size_t{width} * 4;
    std::vector<std::uint8_t> rows;
    // Each row takes one byte more than its pixels, for the filter number in front.
    rows.reserve((stride + 1) * height);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rgba.data() + y * stride;
        // The first row has nothing above it and is filtered against zeros, so its bytes go in
        // unchanged.
        const std::uint8_t* above = y > 0 ? row - stride : nullptr;
        rows.push_back(2);
        for (std::size_t i = 0; i < stride; ++i) {
            const std::uint8_t up = above != nullptr ? above[i] : 0;
            // The difference wraps modulo 256, which a decoder undoes by adding: 10 below 250 is
            // stored as 16, and 250 + 16 wraps back to 10.
            rows.push_back(static_cast<std::uint8_t>(row[i] - up));
        }
    }
    return rows;
}

}  // namespace

std::expected<void, std::string> write(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                       std::span<const std::uint8_t> rgba) {
    if (rgba.size() != std::size_t{width} * height * 4) {
        return std::unexpected(cat("the image has ", rgba.size(), " bytes, not ", std::size_t{width} * height * 4,
                                   " for ", width, " by ", height, " pixels"));
    }

    const std::vector<std::uint8_t> rows = filtered_rows(width, height, rgba);
    // compressBound gives the worst case, so the buffer is large enough even for pixels that do
    // not compress. packed_size goes into compress2 as the capacity and comes back as the length
    // used, hence the resize afterwards.
    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    std::vector<std::uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()), Z_DEFAULT_COMPRESSION) !=
        Z_OK) {
        return std::unexpected(std::string("the image could not be compressed"));
    }
    packed.resize(packed_size);

    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put_u32(header, width);
    put_u32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive, plain
    put_chunk(file, "IHDR", header);
    put_chunk(file, "IDAT", packed);
    put_chunk(file, "IEND", {});

    // Cleared so that a code left by some earlier call is not reported as the reason for this
    // failure.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // Closing flushes what the stream still buffers, so a full disk may show up only here; the
    // check for failure has to come after it.
    if (out) out.close();
    if (!out) {
        const int error = errno;
        const std::string reason =
            error != 0 ? std::generic_category().message(error) : std::string("the file could not be written");
        return std::unexpected(cat("cannot write ", utf8::path_text(path), ": ", reason));
    }
    return {};
}

}  // namespace vb::png
