// The screenshot's PNG writer: what it writes reads back pixel for pixel, whatever the file
// is called, and a file that cannot be written is an error value.
#include "platform/png.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <SFML/Graphics/Image.hpp>

#include "core/utf8.hpp"

namespace vb {
namespace {

namespace fs = std::filesystem;

// Each test works in its own folder under the system's temporary directory, named after the
// running test, so tests with different names never see each other's files.
class PngTest : public ::testing::Test {
protected:
    PngTest()
            : folder_(fs::temp_directory_path() / (std::string("volbrand-png-") +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        // Clears what an interrupted earlier run may have left; the test that lists the folder
        // expects exactly one entry and would fail on a leftover.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    ~PngTest() override {
        // With an error code remove_all reports failure instead of throwing, and an exception
        // leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    fs::path folder_;
};

// A picture with a little of everything: gradients, flat rows, full and zero alpha.
std::vector<std::uint8_t> test_pattern(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool flat = y % 3 == 0;
            // The cast keeps the low eight bits, so the gradient wraps: x = 36, y = 22 gives 274,
            // stored as 18.
            rgba.push_back(static_cast<std::uint8_t>(flat ? 16 : x * 7 + y));
            rgba.push_back(static_cast<std::uint8_t>(flat ? 17 : 255 - x * 3));
            rgba.push_back(static_cast<std::uint8_t>(x ^ y));
            // Odd columns take their alpha from the row: 0 in row 0, 240 in row 6, then 280
            // wrapped to 24 in row 7. Row 0 thus has fully transparent pixels with a colour, which
            // must survive the round trip too.
            rgba.push_back(static_cast<std::uint8_t>(x % 2 == 0 ? 255 : y * 40));
        }
    }
    return rgba;
}

TEST_F(PngTest, ReadsBackPixelForPixelWhateverTheExtension) {
    struct Case {
        const char* name;
        std::uint32_t width, height;
    };
    const Case cases[] = {{"shot.png", 37, 23}, {"shot.dat", 5, 9}, {"no-extension", 1, 1}};
    for (const Case& c : cases) {
        const fs::path path = folder_ / c.name;
        const std::vector<std::uint8_t> pixels = test_pattern(c.width, c.height);
        const auto written = png::write(path, c.width, c.height, pixels);
        ASSERT_TRUE(written) << c.name << ": " << written.error();

        std::ifstream file(path, std::ios::binary);
        std::string signature(8, '\0');
        file.read(signature.data(), 8);
        EXPECT_EQ(signature, "\x89PNG\r\n\x1A\n") << c.name;

        sf::Image image;
        ASSERT_TRUE(image.loadFromFile(path.string())) << c.name;
        EXPECT_EQ(image.getSize(), sf::Vector2u(c.width, c.height)) << c.name;
        // SFML hands out four RGBA bytes per pixel, the layout test_pattern builds, so the 37 by
        // 23 case compares 3404 bytes.
        const std::vector<std::uint8_t> read(image.getPixelsPtr(), image.getPixelsPtr() + pixels.size());
        EXPECT_EQ(read, pixels) << c.name;
    }
}

// A name given as UTF-8 text (as the command line hands it over) is the file's name on disk,
// letters outside any one code page included.
TEST_F(PngTest, WritesUnderANameWithLettersOfAnyScript) {
    const std::string name = "Gr\u00f6\u00dfe \u65e5\u672c \u0448\u0440\u0438\u0444\u0442.png";
    const std::vector<std::uint8_t> pixels = test_pattern(3, 2);
    const auto written = png::write(folder_ / utf8::to_path(name), 3, 2, pixels);
    ASSERT_TRUE(written) << written.error();

    std::vector<std::string> names;
    // Listing the folder shows the name really on disk, and would also reveal a second file left
    // beside it.
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(utf8::path_text(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{name});
    EXPECT_EQ(fs::file_size(folder_ / utf8::to_path(name)), fs::file_size(*fs::directory_iterator(folder_)));
}

TEST_F(PngTest, AFileThatCannotBeWrittenIsAnErrorNamingIt) {
    const std::vector<std::uint8_t> pixel = {1, 2, 3, 4};
    // The parent folder is never created, so opening the file fails and the system's reason ends
    // the message.
    const fs::path missing = folder_ / "no such folder" / "shot.png";
    const auto result = png::write(missing, 1, 1, pixel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "cannot write " + missing.string() + ": No such file or directory");

    // A folder in the file's place.
    const auto onto_folder = png::write(folder_, 1, 1, pixel);
    ASSERT_FALSE(onto_folder);
    // Searching backwards from position 0 can only match at the start, so this checks the prefix
    // and leaves the system's reason open.
    EXPECT_EQ(onto_folder.error().rfind("cannot write " + folder_.string() + ": ", 0), 0u) << onto_folder.error();
}

TEST_F(PngTest, APixelCountThatDoesNotMatchTheSizeIsRefused) {
    // Twelve bytes make three RGBA pixels, while 2 by 2 needs 2 * 2 * 4 = 16.
    const std::vector<std::uint8_t> three_pixels(12, 0);
    const fs::path path = folder_ / "wrong.png";
    const auto result = png::write(path, 2, 2, three_pixels);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the image has 12 bytes, not 16 for 2 by 2 pixels");
    // A refused write leaves nothing behind, not even an empty file.
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace vb
