// The game started straight into practice, seen through its own screenshot mode: a few
// pixels of the saved picture are checked against what stands where in the hangar.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include <SFML/Graphics/Image.hpp>

#include "core/vec2.hpp"

#ifdef VOLBRAND_GAME

namespace vb {
namespace {

namespace fs = std::filesystem;

struct Rgb {
    int r, g, b;
};

Rgb rgb(float r, float g, float b) {
    const auto c = [](float v) { return static_cast<int>(std::lround(v * 255.0f)); };
    return {c(r), c(g), c(b)};
}

int distance(sf::Color a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

// Where a world point lands on the 1280 x 800 screenshot: the camera shows 26 m vertically
// and is centred on the player, who has not moved from the first Red spawn (-2.5, -19).
sf::Vector2u on_screen(Vec2 world) {
    constexpr float pixels_per_metre = 800.0f / 26.0f;
    const Vec2 eye{-2.5f, -19.0f};
    return {static_cast<unsigned>(std::lround(640.0f + (world.x - eye.x) * pixels_per_metre)),
            static_cast<unsigned>(std::lround(400.0f + (world.z - eye.z) * pixels_per_metre))};
}

TEST(PracticeScreenshot, ShowsTheHangarFromTheFirstRedSpawn) {
    const fs::path dir = fs::temp_directory_path() /
                         ("vb_practice_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    const fs::path png = dir / "p.png";
    const fs::path out = dir / "out.txt";
    const std::string command = std::string("'") + VOLBRAND_GAME + "' --practice --screenshot '" + png.string() +
                                "' --after 1 >'" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::stringstream printed;
    printed << std::ifstream(out).rdbuf();
    ASSERT_EQ(status, 0) << printed.str();
    EXPECT_TRUE(printed.str().starts_with("saved ")) << printed.str();

    sf::Image image;
    ASSERT_TRUE(image.loadFromFile(png.string()));
    ASSERT_EQ(image.getSize(), (sf::Vector2u{1280, 800}));

    // The player's orange body at the centre of the window. The gun points wherever the
    // mouse happens to be, so it may cover one of four points around the centre.
    int orange = 0;
    for (const auto& [x, y] : {std::pair{635u, 400u}, {645u, 400u}, {640u, 395u}, {640u, 405u}}) {
        if (distance(image.getPixel(x, y), rgb(0.97f, 0.52f, 0.16f)) <= 12) ++orange;
    }
    EXPECT_GE(orange, 3);

    // Open floor in sight, between the spawn bay and the first crate.
    const sf::Vector2u open = on_screen({0.0f, -14.0f});
    EXPECT_LE(distance(image.getPixel(open.x, open.y), rgb(0.17f, 0.27f, 0.43f)), 6);

    // Floor behind the long container west of the centre line lies in deep shadow.
    const sf::Vector2u hidden = on_screen({-6.0f, -7.0f});
    const sf::Color dark = image.getPixel(hidden.x, hidden.y);
    EXPECT_LT(std::max({dark.r, dark.g, dark.b}), 40) << int(dark.r) << ' ' << int(dark.g) << ' ' << int(dark.b);

    fs::remove_all(dir);
}

}  // namespace
}  // namespace vb

#endif
