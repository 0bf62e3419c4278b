// The screens before the menu drawn through the real SFML canvas (under a virtual display):
// the first screen in its states, "Play as...", practice reached from the first screen,
// waiting for the browser sign-in and picking a username with a refusal, saved as PNGs in the
// test's working folder for people to look at; a few pixels are checked against the
// widgets' places.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <SFML/Graphics/Image.hpp>

#include "gfx/offscreen.hpp"
#include "gfx/pixels.hpp"
#include "client/app/app.hpp"
#include "client/draw/palette.hpp"
#include "client/menus/ui.hpp"
#include "core/builtin.hpp"

namespace vb {
namespace {

constexpr unsigned width = test::Offscreen::width;
constexpr unsigned height = test::Offscreen::height;

using test::near;

struct SignInScreens : test::Offscreen {
    std::optional<draw::Renderer> renderer;
    std::optional<app::App> app;

    void SetUp() override {
        Offscreen::SetUp();
        if (HasFatalFailure()) return;
        auto r = draw::Renderer::create(*canvas);
        ASSERT_TRUE(r) << r.error();
        renderer = std::move(*r);
        app::AppServices services;
        services.sessions = [] { return std::optional<account::SessionStore>(); };
        app.emplace(
            app::LaunchOptions{},
            app::Content{builtin::map("hangar").value(), builtin::weapons().value(), builtin::movement().value()},
            std::move(services));
    }

    sf::Image frame(Input input = {}) {
        input.window = window_input().window;
        return draw([&](Canvas& c) { app->frame(*renderer, c, input); });
    }
};

TEST_F(SignInScreens, WaitingForTheBrowserAndPickingAName) {
    auto server = account::LoginServer::start();
    ASSERT_TRUE(server) << server.error();
    app->show(app::screen::Browser{std::move(*server), std::nullopt,
                                   "Could not open your browser; open the address below yourself."});
    const sf::Image browser = frame();
    save(browser, "browser_wait.png");
    // y0 = 280: the "Cancel" button's plain fill from 460 down, nothing above it at 455.
    const unsigned left = static_cast<unsigned>((width - menus::ui::widget_width) / 2.0f);
    EXPECT_TRUE(near(browser.getPixel(left + 4, 470), menus::ui::plain_fill));
    EXPECT_TRUE(near(browser.getPixel(left + 4, 455), draw::palette::background));

    app->show(app::screen::PickName{std::nullopt, "ace", "that name is taken"});
    const sf::Image pick = frame();
    save(pick, "pick_name.png");
    // y0 = 240: the text box's orange outline at 380, the "Continue" button from 470.
    EXPECT_TRUE(near(pick.getPixel(left + 1, 400), draw::palette::orange));
    EXPECT_TRUE(near(pick.getPixel(left + 4, 480), draw::palette::orange));
    EXPECT_TRUE(near(pick.getPixel(left + 4, 465), draw::palette::background));
}

TEST_F(SignInScreens, TheFirstScreenInItsStatesAndPracticeFromIt) {
    using account::BackendError;
    using account::SignInMethods;
    struct State {
        const char* file;
        bool provider;
        account::BackendResult<SignInMethods> methods;
        std::string server;
        unsigned button_top;  // the first orange button's top edge
    };
    const State states[] = {
        {"first_screen_google.png", true, SignInMethods{.google = true}, "https://play.volbrand.example", 410},
        {"first_screen_name.png", false, SignInMethods{.google = true, .name = true, .password = true},
         "http://192.168.1.5:24650", 410},
        {"first_screen_unreachable.png", true,
         std::unexpected(BackendError{BackendError::Unreachable{"Connection refused"}}), "http://192.168.1.5:24650",
         430},
    };
    const unsigned left = static_cast<unsigned>((width - menus::ui::widget_width) / 2.0f);
    // The row of small buttons: three of 200 with gaps of 20, 40 above the bottom edge.
    const unsigned row_left = (width - 640) / 2;
    const unsigned row_top = height - 40 - 52;
    for (const State& state : states) {
        app::LaunchOptions options;
        options.server = state.server;
        app::AppServices services;
        services.sessions = [] { return std::optional<account::SessionStore>(); };
        services.provider_sign_in = state.provider;
        app.emplace(
            options,
            app::Content{builtin::map("hangar").value(), builtin::weapons().value(), builtin::movement().value()},
            std::move(services));
        app->user.methods = state.methods;  // as if the server had just answered
        const sf::Image image = frame();
        save(image, state.file);
        EXPECT_TRUE(near(image.getPixel(left + 4, state.button_top + 4), draw::palette::orange)) << state.file;
        EXPECT_TRUE(near(image.getPixel(left + 4, state.button_top - 4), draw::palette::background)) << state.file;
        EXPECT_TRUE(near(image.getPixel(row_left + 4, row_top + 4), menus::ui::plain_fill)) << state.file;
        EXPECT_TRUE(near(image.getPixel(row_left + 204, row_top + 4), draw::palette::background)) << state.file;
    }

    // Practice from the first screen: its button is the row's first.
    Input click;
    click.window = {static_cast<float>(width), static_cast<float>(height)};
    click.mouse = {static_cast<float>(row_left + 100), static_cast<float>(row_top + 26)};
    click.mouse_pressed = click.mouse_held = true;
    frame(click);
    ASSERT_TRUE(app->shows<app::screen::Practice>());
    for (int i = 0; i < 3; ++i) frame();
    save(frame(), "practice_from_first_screen.png");

    app->show(app::screen::PlayAs{menus::NameForm{"ann", "secret", true}, std::nullopt, std::nullopt});
    app->user.methods = SignInMethods{.name = true, .password = true};
    const sf::Image form = frame();
    save(form, "play_as.png");
    // y0 = 224: the password box (focused, orange outline) from 450; the name box's outline grey.
    EXPECT_TRUE(near(form.getPixel(left + 1, 470), draw::palette::orange));
    EXPECT_TRUE(near(form.getPixel(left + 1, 366), draw::palette::grey));
}

}  // namespace
}  // namespace vb
