// The settings screen and the main menu's way to it drawn through the real SFML canvas
// (under a virtual display), saved as settings.png and main_menu_settings.png in the test's
// working folder for people to look at; a few pixels are checked against the widgets' places.
#include <gtest/gtest.h>

#include <SFML/Graphics/Image.hpp>

#include "client/draw/palette.hpp"
#include "client/menus/screens.hpp"
#include "client/menus/ui.hpp"
#include "gfx/offscreen.hpp"
#include "gfx/pixels.hpp"
#include "platform/window.hpp"

namespace vb::menus {
namespace {

constexpr unsigned width = test::Offscreen::width;

using test::near;

using SettingsScreen = test::Offscreen;

TEST_F(SettingsScreen, RowsBackAndTheMenuCorner) {
    // The layout's top is 100 in an 800-high window: rows from 210 every 56, each value box
    // from 20 right of the middle (x 660), "Back" from 570.
    settings::Settings chosen;
    chosen.master_volume = 70;
    chosen.frame_limit = settings::FrameLimit::Fps144;
    chosen.show_frame_rate = true;
    const sf::Image shown = screen([&](Canvas& c, const Input& in) { settings_menu(c, in, chosen); }, "settings.png");
    for (int r = 0; r < 6; ++r) {
        const unsigned top = 210 + 56 * static_cast<unsigned>(r);
        EXPECT_TRUE(near(shown.getPixel(662, top + 2), ui::plain_fill)) << "row " << r;
        EXPECT_TRUE(near(shown.getPixel(662, top - 4), draw::palette::background)) << "row " << r;
        EXPECT_TRUE(near(shown.getPixel(655, top + 2), draw::palette::background)) << "row " << r;
    }
    const unsigned left = static_cast<unsigned>((width - ui::widget_width) / 2.0f);
    EXPECT_TRUE(near(shown.getPixel(left + 4, 574), draw::palette::orange));
    EXPECT_TRUE(near(shown.getPixel(left + 4, 566), draw::palette::background));

    // The main menu's "Settings" box in the top-right corner, 20 from both edges.
    const sf::Image menu =
        screen([](Canvas& c, const Input& in) { main_menu(c, in, "ace", std::nullopt); }, "main_menu_settings.png");
    EXPECT_TRUE(near(menu.getPixel(width - 20 - 150 + 2, 22), ui::plain_fill));
    EXPECT_TRUE(near(menu.getPixel(width - 20 - 150 - 3, 22), draw::palette::background));
    EXPECT_TRUE(near(menu.getPixel(width - 18, 22), draw::palette::background));
}

// The window layer puts a changed mode into effect at once: fullscreen at the desktop's size,
// back to the windowed size it had, and the frame pacing as asked.
TEST(SettingsWindow, FullscreenAndBackKeepTheWindowedSize) {
    auto opened = platform::Window::open({.fullscreen = false, .width = 900, .height = 650});
    ASSERT_TRUE(opened) << opened.error();
    platform::Window& window = **opened;
    ASSERT_TRUE(window.next_frame());
    EXPECT_EQ(window.canvas().size(), (Vec2{900.0f, 650.0f}));

    window.apply({.fullscreen = true, .vsync = false, .frame_limit = 144});
    ASSERT_TRUE(window.next_frame());
    const sf::VideoMode desktop = sf::VideoMode::getDesktopMode();
    EXPECT_EQ(window.canvas().size(), (Vec2{static_cast<float>(desktop.width), static_cast<float>(desktop.height)}));
    platform::WindowMode now = window.mode();
    EXPECT_TRUE(now.fullscreen);
    EXPECT_EQ(now.width, 900u);  // the windowed size is kept while fullscreen
    EXPECT_EQ(now.height, 650u);
    EXPECT_FALSE(now.vsync);
    EXPECT_EQ(now.frame_limit, 144u);

    window.apply({.fullscreen = false, .vsync = true});
    ASSERT_TRUE(window.next_frame());
    EXPECT_EQ(window.canvas().size(), (Vec2{900.0f, 650.0f}));
    now = window.mode();
    EXPECT_FALSE(now.fullscreen);
    EXPECT_TRUE(now.vsync);
    EXPECT_EQ(now.frame_limit, 0u);
}

}  // namespace
}  // namespace vb::menus
