// The menu screens. Each is one immediate-mode function in a file of its own: it draws the
// whole window (or, for the pause overlay, over it) for this frame and returns what the
// player chose, keeping no state of its own; the caller holds a screen's fields and acts on
// the choice. Sizes are window pixels (the HUD's UI scale does not apply).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/settings/settings.hpp"
#include "client/view/online.hpp"
#include "core/wire.hpp"
#include "platform/canvas.hpp"
#include "platform/input.hpp"

namespace vb::menus {

// A screen that only waits: the title and one grey line (`line`) at half the window height.
void waiting(Canvas& canvas, std::string_view line);

// Over a match whose snapshots have stopped coming: "Connection problem..." in white on a
// dark strip across the window at a third of its height.
void connection_problem(Canvas& canvas);

// The first screen. Under the title and the tagline: the ways in the server offers ("Sign in
// with Google", "Play as..."), or a line saying the server is being asked or what is wrong
// with it and "Retry"; `error` in red under the buttons unless empty. Along the bottom, the
// server's address and "Practice", "Server..." and "Quit", always there.
struct FirstScreen {
    bool google = false;                 // "Sign in with Google"
    bool name = false;                   // "Play as..."
    bool asking = false;                 // the server has not said yet what it offers
    std::optional<std::string> problem;  // the server cannot be used: the line over "Retry"
    std::string_view server;             // the address the game signs in to
    std::string_view error;              // the last sign-in's failure
};
enum class FirstChoice : std::uint8_t { None, Google, PlayAs, Retry, Practice, Server, Quit };
FirstChoice sign_in(Canvas& canvas, const Input& input, const FirstScreen& shown);

// "Play as...": a username, and the server's password in a second box when the server asks
// for one (shown as stars). A click on a box or Tab moves the typing between them. "Play"
// (or Enter) counts once the name, and the password when asked for, are not empty and no
// sign-in is `pending` (the button then reads "Signing in..."); "Back" or Escape goes back.
struct NameForm {
    std::string name;
    std::string password;
    bool on_password = false;  // which box takes the typing
};
enum class FormChoice : std::uint8_t { None, Submit, Back };
FormChoice play_as(Canvas& canvas, const Input& input, NameForm& form, bool asks_password, bool pending,
                   const std::optional<std::string>& error);

// "Server...": the game server's address in a wide box; "Connect" (or Enter) once it is not
// empty, "Back" or Escape.
FormChoice server_address(Canvas& canvas, const Input& input, std::string& address,
                          const std::optional<std::string>& error);

// A small "not encrypted" mark in the window's bottom-left corner, for a game server reached
// over the network without TLS.
void not_encrypted(Canvas& canvas);

// "Finish signing in in your browser.", the sign-in address, `note` in red when the browser
// could not be opened, what to do if the page cannot finish, and "Cancel". True when
// "Cancel" was clicked.
bool browser_wait(Canvas& canvas, const Input& input, std::string_view address, const std::optional<std::string>& note);

// The username form. Types this frame's characters into `name` unless a choice is already
// `pending` (then the button reads "Saving..."); shows `error` under it. True when the
// player submits a non-empty name (the button or Enter) while nothing is pending.
bool pick_name(Canvas& canvas, const Input& input, std::string& name, bool pending,
               const std::optional<std::string>& error);

// The main menu of a signed-in player; "Settings" is a small button in the top-right corner.
enum class MenuChoice : std::uint8_t { None, CreateRoom, JoinRoom, Practice, Settings, SignOut };
MenuChoice main_menu(Canvas& canvas, const Input& input, std::string_view username,
                     const std::optional<std::string>& message);

// "How big is the room?": 2 v 2, 3 v 3 or 4 v 4, and "Back" (or Escape).
struct RoomSizeChoice {
    std::optional<std::uint64_t> per_team;  // the size clicked
    bool back = false;
};
RoomSizeChoice room_size(Canvas& canvas, const Input& input);

// "Type the room code": types this frame's characters into `code`; Join (the button or
// Enter) counts only once the code is complete.
enum class CodeChoice : std::uint8_t { None, Join, Back };
CodeChoice room_code(Canvas& canvas, const Input& input, std::string& code, const std::optional<std::string>& error);

// The room lobby: the code, both teams' columns with open slots, and "Start the match" for
// the host once both teams have a player; "Leave the room" (or Escape). While `starting`
// (the host's start is on its way) the button reads "Starting the match..." and takes no
// click, so a double click starts the match once.
enum class LobbyChoice : std::uint8_t { None, Start, Leave };
LobbyChoice room_lobby(Canvas& canvas, const Input& input, const RoomState& room,
                       const std::optional<std::string>& error, bool starting = false);
// Whether the room can start: both teams have at least one player.
bool both_teams_present(const RoomState& room);

// The pause overlay of the match and practice screens; Settings shows the settings screen
// in its place.
enum class MenuState : std::uint8_t { Off, Paused, Confirm, Settings };
// What the player chose on the overlay this frame.
enum class MenuAnswer : std::uint8_t { None, Resume, Leave, Settings };
// Draws the overlay for `menu` (Paused or Confirm; Off and Settings draw nothing and answer
// None) in an online match or in practice, and answers Resume ("Resume", "Stay"), Settings
// ("Settings") or Leave ("Leave the match", "Back to the menu", "Leave") on the frame one of
// those buttons is clicked.
MenuAnswer pause_menu(Canvas& canvas, const Input& input, MenuState menu, bool online);

// The settings screen over the whole window: master and effects volume in steps of 10%,
// windowed or fullscreen, the frame limit, and whether the frame rate and the ping are
// shown. Edits `chosen` in place; `changed` on the frame something changed, `back` when
// "Back" was clicked or Escape pressed.
struct SettingsChoice {
    bool changed = false;
    bool back = false;
};
SettingsChoice settings_menu(Canvas& canvas, const Input& input, settings::Settings& chosen);

// The results after an online match: the outcome in large letters ("VICTORY", "DEFEAT",
// "DRAW"), one row per player in display order with kills, deaths, assists and kill ratio,
// and "Back to the room". Rows, text and gaps above the button shrink in height when they
// would push the button out of the window (4 v 4 at 1280 x 800 does). True when the button
// was clicked or Enter was pressed this frame.
inline constexpr float results_table_width = 860.0f;  // widest the table gets
inline constexpr float results_table_margin = 40.0f;  // from the window's sides in all
bool results(Canvas& canvas, const Input& input, std::string_view title, std::span<const view::StatRow> rows);

// The scoreboard held up with Tab during a match: "SCOREBOARD" and the results table's rows
// as they stand, on a dark panel centred over the match, squeezed like the results to fit.
void scoreboard(Canvas& canvas, std::span<const view::StatRow> rows);

}  // namespace vb::menus
