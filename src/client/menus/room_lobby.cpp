// The room lobby's layout: the code at the top, the red and blue columns at 32% and 68% of
// the window width with one row per place in a team, and the buttons under the longer of
// the two.
#include <utility>

#include "client/draw/palette.hpp"
#include "client/menus/screens.hpp"
#include "client/menus/ui.hpp"
#include "core/text.hpp"

namespace vb::menus {
namespace {

// Team colours of the column heads, and the colour of an open place.
constexpr Color red_head{1.0f, 0.45f, 0.45f, 1.0f};
constexpr Color blue_head{0.45f, 0.7f, 1.0f, 1.0f};
constexpr Color open_slot{0.4f, 0.42f, 0.46f, 1.0f};

// Stops at the first match, so a room with no players has nobody on either team.
bool has_player(const RoomState& room, Team team) {
    for (const RoomPlayer& member : room.players) {
        if (member.team == team) return true;
    }
    return false;
}

}  // namespace

bool both_teams_present(const RoomState& room) { return has_player(room, Team::Red) && has_player(room, Team::Blue); }

// Draws from top to bottom while gathering clicks, and picks the answer only at the end, so the
// whole screen is drawn even on the frame a choice is made.
LobbyChoice room_lobby(Canvas& canvas, const Input& input, const RoomState& room,
                       const std::optional<std::string>& error, bool starting) {
    const Vec2 size = canvas.size();
    const float y0 = size.z * 0.12f;
    ui::clear(canvas);
    ui::text(canvas, "ROOM CODE", y0, 26, draw::palette::grey);
    ui::text(canvas, room.code, y0 + 80.0f, 96, draw::palette::orange);
    ui::text(canvas, cat(room.team_size, " v ", room.team_size, "   Share the code so friends can join"), y0 + 125.0f,
             24, draw::palette::grey);

    const float y1 = y0 + 200.0f;
    const std::pair<Team, float> columns[] = {{Team::Red, 0.32f}, {Team::Blue, 0.68f}};
    for (const auto& [team, fraction] : columns) {
        const float x = size.x * fraction;
        ui::text_at(canvas, team == Team::Red ? "RED" : "BLUE", x, y1, 32, team == Team::Red ? red_head : blue_head);
        // Counts this team's members met so far, which makes it the row of the next one: rows
        // follow the order of `room.players`, closed up per team.
        std::uint64_t k = 0;
        for (const RoomPlayer& member : room.players) {
            if (member.team != team) continue;
            // A member past `team_size` is counted but not drawn, so a column never grows down
            // into the buttons.
            if (k < room.team_size) {
                const float y = y1 + 50.0f + 40.0f * static_cast<float>(k);
                ui::text_at(canvas, member.host ? cat(member.name, " (host)") : member.name, x, y, 28,
                            draw::palette::white);
            }
            ++k;
        }
        // Carries on from the first row without a player. With a team size of 3 and one player,
        // rows 1 and 2 are open, at y1 + 90 and y1 + 130; a full team skips the loop.
        for (std::uint64_t open = k; open < room.team_size; ++open) {
            ui::text_at(canvas, "open", x, y1 + 50.0f + 40.0f * static_cast<float>(open), 28, open_slot);
        }
    }

    // Lands 50 pixels under the last row's baseline whatever the team size: for 4 a side that row
    // is at y1 + 170 and this is y1 + 220.
    const float c = y1 + 60.0f + 40.0f * static_cast<float>(room.team_size);
    bool start = false;
    if (both_teams_present(room) && room.you_are_host) {
        const bool clicked = ui::button(canvas, input, starting ? "Starting the match..." : "Start the match", c, true);
        // The button stays drawn while a start is on its way, so its click has to be dropped here.
        start = clicked && !starting;
    } else {
        ui::text(canvas, room.you_are_host ? "Waiting for players on both teams" : "Waiting for the host to start",
                 c + 40.0f, 26, draw::palette::grey);
    }
    const bool leave = ui::button(canvas, input, "Leave the room", c + 90.0f, false);
    if (error) ui::text(canvas, *error, c + 200.0f, 26, draw::palette::message_red);

    // Leaving is tested first, so Escape on the same frame as a click on the start button leaves
    // the room.
    if (leave || input.was_pressed(Key::Escape)) return LobbyChoice::Leave;
    if (start) return LobbyChoice::Start;
    return LobbyChoice::None;
}

}  // namespace vb::menus
