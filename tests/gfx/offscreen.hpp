// What the gfx tests draw on: an offscreen target of the window's default size (1280 x 800,
// 4x multisampling as the window has) with the real SFML canvas on it. A test draws one frame
// through a function, gets the picture back, and saves it as a PNG for people to look at.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/System/Err.hpp>

#include "platform/canvas.hpp"
#include "platform/input.hpp"
#include "platform/png.hpp"
#include "platform/sfml_canvas.hpp"

namespace vb::test {

struct Offscreen : ::testing::Test {
    static constexpr unsigned width = 1280;
    static constexpr unsigned height = 800;

    sf::RenderTexture target;
    std::unique_ptr<SfmlCanvas> canvas;

    void SetUp() override {
        sf::err().rdbuf(nullptr);
        ASSERT_TRUE(target.create(width, height, sf::ContextSettings(0, 0, 4)));
        auto made = SfmlCanvas::create(target);
        ASSERT_TRUE(made) << made.error();
        canvas = std::move(*made);
    }

    // An input of this window's size, the mouse at the origin and nothing pressed.
    static Input window_input() {
        Input input;
        input.window = {static_cast<float>(width), static_cast<float>(height)};
        return input;
    }

    // One frame drawn by `draw`, as a picture.
    sf::Image draw(const std::function<void(Canvas&)>& picture) {
        canvas->begin_frame();
        picture(*canvas);
        canvas->flush();
        target.display();
        return target.getTexture().copyToImage();
    }

    // One frame of a menu `screen` with the mouse away from every widget, saved as `path`.
    sf::Image screen(const std::function<void(Canvas&, const Input&)>& menu, const char* path) {
        const Input input = window_input();
        sf::Image image = draw([&](Canvas& c) { menu(c, input); });
        save(image, path);
        return image;
    }

    static void save(const sf::Image& image, const char* path) {
        const std::span<const std::uint8_t> rgba(image.getPixelsPtr(), std::size_t{width} * height * 4);
        const auto saved = png::write(path, width, height, rgba);
        EXPECT_TRUE(saved) << saved.error();
    }
};

}  // namespace vb::test
