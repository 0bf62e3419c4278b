// The settings screen in the App: reached from the main menu and from the pause overlay, and
// every change applied at once (sound, window) and saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/app/app.hpp"
#include "client/app/app_harness.hpp"
#include "support/temp_folder.hpp"

namespace vb::app {
namespace {

// Whether the frame-rate figure ("N fps") is drawn in the top-left corner.
bool shows_frame_rate(const Harness& h) {
    for (const Drawn& d : h.canvas.drawn()) {
        if (d.shape == Shape::Text && d.text.ends_with(" fps") && d.at.x < 100.0f && d.at.z < 60.0f) return true;
    }
    return false;
}

struct Applied {
    std::vector<settings::Settings> calls;
};

AppServices with_settings(const settings::Store& store, Applied& applied) {
    AppServices services;
    services.settings.master_volume = 50;
    services.settings_store = store;
    services.apply_display = [&applied](const settings::Settings& s) { applied.calls.push_back(s); };
    return services;
}

TEST(AppSettings, TheMainMenuReachesSettingsAndEachChangeIsAppliedAndSaved) {
    test::TempFolder folder;
    const settings::Store store(folder.file("settings.json"));
    Applied applied;
    Harness h(LaunchOptions{}, with_settings(store, applied));
    // The settings read at start are in force from the first frame.
    EXPECT_FLOAT_EQ(h.app.sound.mixer().volume(), 0.5f);

    h.app.user.player = account::Player{"u1", "ace"};
    h.app.show(screen::Menu{});
    h.frame(Input{});
    h.frame(click_at(h.button("Settings").value()));
    ASSERT_TRUE(h.app.shows<screen::Settings>());
    h.frame(Input{});
    EXPECT_TRUE(h.shows("SETTINGS"));
    EXPECT_TRUE(h.shows("50%"));
    EXPECT_TRUE(applied.calls.empty());

    // Master volume one step down ("<" of the first row): the mixer follows at once.
    h.frame(click_at(h.button("<").value()));
    EXPECT_EQ(h.app.settings.master_volume, 40);
    EXPECT_FLOAT_EQ(h.app.sound.mixer().volume(), 0.4f);

    // Fullscreen and a frame cap go to the window.
    h.frame(click_at(h.button("Windowed").value()));
    ASSERT_FALSE(applied.calls.empty());
    EXPECT_TRUE(applied.calls.back().fullscreen);
    h.frame(click_at(h.button("VSync").value()));
    EXPECT_EQ(applied.calls.back().frame_limit, settings::FrameLimit::Fps60);

    // The frame rate shows from the next frame on, on this screen as on every other.
    EXPECT_FALSE(shows_frame_rate(h));
    h.frame(click_at(h.button("Off").value()));
    h.frame(Input{});
    EXPECT_TRUE(shows_frame_rate(h));

    // Everything chosen is in the file, read back as a new start would.
    std::ostringstream err;
    const settings::Settings saved = store.load(err);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(saved, h.app.settings);
    EXPECT_EQ(saved.master_volume, 40);
    EXPECT_TRUE(saved.fullscreen);
    EXPECT_EQ(saved.frame_limit, settings::FrameLimit::Fps60);
    EXPECT_TRUE(saved.show_frame_rate);

    h.frame(key(Key::Escape));
    EXPECT_TRUE(h.app.shows<screen::Menu>());
    h.frame(Input{});
    EXPECT_TRUE(shows_frame_rate(h));
}

TEST(AppSettings, ThePauseOverlayOpensSettingsAndEscapeComesBackToIt) {
    test::TempFolder folder;
    const settings::Store store(folder.file("settings.json"));
    Applied applied;
    LaunchOptions options;
    options.practice = true;
    Harness h(options, with_settings(store, applied));
    h.frame(Input{});
    h.frame(key(Key::Escape));
    ASSERT_EQ(h.app.overlay, menus::MenuState::Paused);
    h.frame(Input{});
    h.frame(click_at(h.button("Settings").value()));
    ASSERT_EQ(h.app.overlay, menus::MenuState::Settings);
    ASSERT_TRUE(h.app.shows<screen::Practice>());

    // The world stands still behind the settings, whatever is held.
    const Vec2 at = h.world().position;
    h.frame(Input{});
    EXPECT_TRUE(h.shows("SETTINGS"));
    h.frame(click_at(h.button("On").value()));  // "Show ping", the only row that is on
    EXPECT_FALSE(h.app.settings.show_ping);
    Input walk = key(Key::D);
    walk.hold(Key::D);
    h.frame(walk);
    EXPECT_EQ(h.world().position, at);
    EXPECT_EQ(h.app.overlay, menus::MenuState::Settings);

    std::ostringstream err;
    EXPECT_FALSE(store.load(err).show_ping);

    // Escape is the settings' "Back": to the pause menu, not into play.
    h.frame(key(Key::Escape));
    EXPECT_EQ(h.app.overlay, menus::MenuState::Paused);
    h.frame(Input{});
    EXPECT_TRUE(h.shows("Resume"));
}

TEST(AppSettings, AFailedSaveIsSaidInOneLineAndTheChangeStillHolds) {
    test::TempFolder folder;
    {
        std::ofstream blocker(folder.file("volbrand"));  // a file where the folder should be
    }
    Applied applied;
    Harness h(LaunchOptions{}, with_settings(settings::Store(folder.path() / "volbrand" / "settings.json"), applied));
    h.app.show(screen::Settings{});
    h.frame(Input{});
    h.frame(click_at(h.button(">").value()));
    EXPECT_EQ(h.app.settings.master_volume, 60);
    const std::string said = h.err.str();
    EXPECT_NE(said.find("could not save the settings: "), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
}  // namespace vb::app
