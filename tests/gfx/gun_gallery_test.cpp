// Every built-in weapon's drawing (and one unknown name per category) through the SFML canvas
// into gun_gallery.png in the test's working folder, kept for people to look at.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <span>

#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/System/Err.hpp>

#include "client/draw/gun_art.hpp"
#include "platform/png.hpp"
#include "platform/sfml_canvas.hpp"

namespace vb {
namespace {

TEST(GunGallery, DrawsEveryGunInABoundedNumberOfDrawCalls) {
    sf::err().rdbuf(nullptr);
    constexpr unsigned width = 1600;
    constexpr unsigned height = 1000;
    sf::RenderTexture target;
    ASSERT_TRUE(target.create(width, height));
    auto canvas = SfmlCanvas::create(target);
    ASSERT_TRUE(canvas) << canvas.error();
    (*canvas)->begin_frame();

    draw::gun_art::gallery(**canvas);
    (*canvas)->flush();
    target.display();
    const std::size_t calls = (*canvas)->draw_calls();
    std::cout << "gun gallery frame: " << calls << " draw calls\n";
    // Hundreds of parts and 28 labels: a batch per text-size run, not one call per shape.
    EXPECT_LE(calls, 8u);

    const sf::Image image = target.getTexture().copyToImage();
    const sf::Color background = image.getPixel(1, 1);
    std::size_t drawn = 0;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            if (image.getPixel(x, y) != background) ++drawn;
        }
    }
    // The guns, their frames and labels cover a real share of the picture.
    EXPECT_GT(drawn, width * height / 20);

    const std::span<const std::uint8_t> rgba(image.getPixelsPtr(), std::size_t{width} * height * 4);
    const auto saved = png::write("gun_gallery.png", width, height, rgba);
    EXPECT_TRUE(saved) << saved.error();
}

}  // namespace
}  // namespace vb
