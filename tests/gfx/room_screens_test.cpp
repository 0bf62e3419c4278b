// The screens between the menu and a match drawn through the real SFML canvas (under a
// virtual display): choosing the room size, typing a room code with a refusal, and the lobby
// of a 2 v 2 room with one open place, saved as room_size.png, room_code.png and
// room_lobby.png in the test's working folder for people to look at; a few pixels are
// checked against the widgets' places.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <SFML/Graphics/Image.hpp>

#include "gfx/offscreen.hpp"
#include "gfx/pixels.hpp"
#include "client/draw/palette.hpp"
#include "client/menus/screens.hpp"
#include "client/menus/ui.hpp"

namespace vb::menus {
namespace {

constexpr unsigned width = test::Offscreen::width;
const unsigned left = static_cast<unsigned>((width - ui::widget_width) / 2.0f);

using test::near;

using RoomScreens = test::Offscreen;

TEST_F(RoomScreens, SizeCodeAndLobby) {
    // y0 = 176: the "2 v 2" button from 286, the "Back" button's plain fill from 536.
    const sf::Image size = screen([](Canvas& c, const Input& in) { room_size(c, in); }, "room_size.png");
    EXPECT_TRUE(near(size.getPixel(left + 4, 290), draw::palette::orange));
    EXPECT_TRUE(near(size.getPixel(left + 4, 282), draw::palette::background));
    EXPECT_TRUE(near(size.getPixel(left + 4, 540), ui::plain_fill));

    // y0 = 200: the text box's outline from 340, "Join" from 430, "Back" from 510.
    std::string code = "AB12";
    const std::optional<std::string> refusal = "there is no room with that code";
    const sf::Image typed =
        screen([&](Canvas& c, const Input& in) { room_code(c, in, code, refusal); }, "room_code.png");
    EXPECT_TRUE(near(typed.getPixel(left + 1, 360), draw::palette::orange));
    EXPECT_TRUE(near(typed.getPixel(left + 4, 440), draw::palette::orange));
    EXPECT_TRUE(near(typed.getPixel(left + 4, 520), ui::plain_fill));

    // y0 = 96, the team heads at 296 and two places a team: "Start the match" from 436 for
    // the host of a room with both teams, "Leave the room" from 526.
    RoomState room;
    room.code = "K7Q2XD";
    room.team_size = 2;
    room.you_are_host = true;
    room.players = {{"ana", Team::Red, true}, {"ben", Team::Blue, false}, {"cy", Team::Red, false}};
    const sf::Image lobby =
        screen([&](Canvas& c, const Input& in) { room_lobby(c, in, room, std::nullopt); }, "room_lobby.png");
    EXPECT_TRUE(near(lobby.getPixel(left + 4, 440), draw::palette::orange));
    EXPECT_TRUE(near(lobby.getPixel(left + 4, 430), draw::palette::background));
    EXPECT_TRUE(near(lobby.getPixel(left + 4, 530), ui::plain_fill));
}

}  // namespace
}  // namespace vb::menus
