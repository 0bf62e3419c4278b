// The game started with a session saved for its --server address, seen through its own
// screenshot mode: it checks the session with the account service on loopback and shows the
// main menu, signed in, without the sign-in screen's button.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <SFML/Graphics/Image.hpp>

#include "support/http_fixture.hpp"

#ifdef VOLBRAND_GAME

namespace vb {
namespace {

namespace fs = std::filesystem;

int distance(sf::Color a, sf::Color b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

TEST(SignedInScreenshot, ASavedSessionStartsOnTheMenu) {
    test::HttpFixture service([](const test::HttpRequest& request) {
        if (request.target == "/api/me" && request.header("Authorization") == "Bearer tok-e2e") {
            return test::HttpReply{200, R"({"id":"u1","username":"Ana"})"};
        }
        return test::HttpReply{401, R"({"error":"who are you"})"};
    });
    const fs::path dir =
        fs::temp_directory_path() /
        ("vb_signed_in_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir / "config" / "volbrand");
    const std::string session = R"({"server":")" + service.address() + R"(","token":"tok-e2e"})";
    std::ofstream(dir / "config" / "volbrand" / "session.json") << session;

    const fs::path png = dir / "menu.png";
    const fs::path out = dir / "out.txt";
    const std::string command = "XDG_CONFIG_HOME='" + (dir / "config").string() + "' '" + VOLBRAND_GAME +
                                "' --server " + service.address() + " --screenshot '" + png.string() +
                                "' --after 1.5 >'" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::stringstream printed;
    printed << std::ifstream(out).rdbuf();
    ASSERT_EQ(status, 0) << printed.str();
    EXPECT_TRUE(printed.str().starts_with("saved ")) << printed.str();

    // One check of the saved session, with its token.
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/me");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-e2e");
    std::stringstream kept;
    kept << std::ifstream(dir / "config" / "volbrand" / "session.json").rdbuf();
    EXPECT_EQ(kept.str(), session);

    // The menu's first button, "Create a room", is orange where its top edge is 22% of the
    // height plus 110 pixels down; on the sign-in screen that place is background.
    sf::Image image;
    ASSERT_TRUE(image.loadFromFile(png.string()));
    ASSERT_EQ(image.getSize(), (sf::Vector2u{1280, 800}));
    const sf::Color orange(247, 133, 41);
    const sf::Color background(15, 18, 23);
    EXPECT_LE(distance(image.getPixel(440, 300), orange), 6);      // "Create a room"
    EXPECT_LE(distance(image.getPixel(440, 380), orange), 6);      // "Join with a code"
    EXPECT_LE(distance(image.getPixel(440, 438), background), 6);  // the sign-in button's place

    // Kept next to the test binary for the README's picture.
    fs::copy_file(png, "signed_in_menu.png", fs::copy_options::overwrite_existing);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vb

#endif
