// On a renderer that draws on the processor, uncapped, the window shows each frame at the next
// present: the driver's threads fill one frame while the game works out the next. Read back
// from the X server: every frame is shown, in order, one present late; a screenshot holds the
// frame just drawn; under a frame cap each frame is shown at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <SFML/Graphics/Image.hpp>

#include "client/draw/render.hpp"
#include "gfx/pixels.hpp"
#include "platform/window.hpp"
#include "support/temp_folder.hpp"

// Last: Xlib's macros (None, Status) would clash with names in the headers above.
#if defined(__linux__)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace vb {
namespace {

using namespace std::chrono_literals;

#if defined(__linux__)
// The colour the X server holds at the middle of the window.
struct ShownPixel {
    Display* display = XOpenDisplay(nullptr);
    ~ShownPixel() {
        if (display != nullptr) XCloseDisplay(display);
    }
    sf::Color at(sf::WindowHandle window, int x, int y) const {
        XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return sf::Color::Transparent;
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return sf::Color(static_cast<sf::Uint8>((pixel >> 16) & 0xFF), static_cast<sf::Uint8>((pixel >> 8) & 0xFF),
                         static_cast<sf::Uint8>(pixel & 0xFF));
    }
};
#endif

TEST(HeldFrames, EachFrameIsShownAtTheNextPresentInOrder) {
#if !defined(__linux__)
    GTEST_SKIP() << "reads the window back from the X server";
#else
    ShownPixel shown;
    ASSERT_NE(shown.display, nullptr);
    auto opened = platform::Window::open({.width = 800, .height = 600, .vsync = false});
    ASSERT_TRUE(opened) << opened.error();
    platform::Window& window = **opened;
    auto renderer = draw::Renderer::create(window.canvas());  // asks the driver what it is
    ASSERT_TRUE(renderer) << renderer.error();
    if (!window.sfml_canvas().shadow_on_processor()) GTEST_SKIP() << "the frames are held on a software renderer";

    const Color colours[] = {{0.8f, 0.1f, 0.1f, 1.0f}, {0.1f, 0.7f, 0.2f, 1.0f}, {0.2f, 0.3f, 0.9f, 1.0f}};
    const sf::WindowHandle handle = window.system_handle();
    // What the server shows after the driver's put reaches it: asked until it is `colour`,
    // for at most a second.
    const auto shows = [&](Color colour) {
        for (int i = 0; i < 100; ++i) {
            if (test::near(shown.at(handle, 400, 300), colour)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    for (std::size_t i = 0; i < std::size(colours); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(window.next_frame());
        window.canvas().clear(colours[i]);
        window.canvas().rect(100, 100, 200, 100, {1.0f, 1.0f, 1.0f, 1.0f});
        window.present();
        EXPECT_TRUE(window.sfml_canvas().holding_draws());
        if (i > 0) {
            EXPECT_TRUE(shows(colours[i - 1]));
        }
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(test::near(shown.at(handle, 400, 300), colours[i]));
        EXPECT_EQ(window.sfml_canvas().draw_calls(), 1u);  // the kept rectangle, drawn at present
    }
    // A frame drawn and saved before its present: the picture holds it, the window still the
    // last one presented.
    ASSERT_TRUE(window.next_frame());
    window.canvas().clear({1.0f, 1.0f, 1.0f, 1.0f});
    const test::TempFolder folder;
    const std::filesystem::path path = folder.path() / "held.png";
    ASSERT_TRUE(window.save_screenshot(path));
    sf::Image saved;
    ASSERT_TRUE(saved.loadFromFile(path.string()));
    EXPECT_TRUE(test::near(saved.getPixel(400, 300), {1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_TRUE(test::near(saved.getPixel(150, 150), {1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_TRUE(shows(colours[2]));

    // Under a frame cap a held frame would wait a capped frame more: each is shown at once.
    window.apply({.width = 800, .height = 600, .vsync = false, .frame_limit = 240});
    ASSERT_TRUE(window.next_frame());
    EXPECT_FALSE(window.sfml_canvas().holding_draws());
    window.canvas().clear(colours[0]);
    window.present();
    EXPECT_TRUE(shows(colours[0]));
#endif
}

}  // namespace
}  // namespace vb
