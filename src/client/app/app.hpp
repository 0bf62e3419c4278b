// The application object: everything that lives longer than a frame (content, account,
// game-server connection, effects, the current screen) and the per-frame loop that pumps the
// network, runs the current screen and switches screens.
//
// The App touches no global service directly: the game-server connection, the account
// service, the saved session, the sign-in server and the browser come through `AppServices`,
// so tests drive the App frame by frame with scripted `Input` and fakes or loopback servers.
#pragma once

#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/account/backend.hpp"
#include "client/account/login.hpp"
#include "client/account/session.hpp"
#include "client/net/connection.hpp"
#include "client/app/content.hpp"
#include "client/view/effects.hpp"
#include "client/app/launch.hpp"
#include "client/view/online.hpp"
#include "client/menus/pause_menu.hpp"
#include "client/draw/render.hpp"
#include "core/wire.hpp"
#include "core/world.hpp"
#include "platform/canvas.hpp"
#include "platform/input.hpp"

namespace vb {

// The screens, one case per screen of the program. Each holds what lives as long as it is
// shown; replacing the screen releases it.
namespace screen {

struct Resuming {  // "Signing in...": the saved session is being checked
    Pending<BackendResult<Player>> request;
};
struct SignIn {
    std::optional<std::string> error;
};
struct Browser {  // "Finish signing in in your browser."
    LoginServer server;
    std::optional<Pending<BackendResult<SignedIn>>> request;
    std::optional<std::string> note;  // when the browser could not be opened
};
struct PickName {
    std::optional<Pending<BackendResult<Player>>> request;
    std::string name;
    std::optional<std::string> error;
};
struct Menu {
    std::optional<std::string> message;
};
struct RoomSize {};
struct JoinCode {
    std::string code;
    std::optional<std::string> error;
};
struct Opening {};
struct Room {
    RoomState state;
    std::optional<std::string> error;
};
struct Playing {
    OnlineMatch match;
};
struct Results {
    MatchReport report;
    RoomState room;  // the room as the server last described it
};
struct Practice {
    World world;
    // Nudge and shake of the camera in the last frame the world ran: a paused frame keeps
    // them, so the frozen picture does not tremble.
    Vec2 camera_offset;
};

}  // namespace screen

// In case order: Resuming 0, SignIn 1, Browser 2, PickName 3, Menu 4, RoomSize 5,
// JoinCode 6, Opening 7, Room 8, Playing 9, Results 10, Practice 11.
using AnyScreen =
    std::variant<screen::Resuming, screen::SignIn, screen::Browser, screen::PickName, screen::Menu, screen::RoomSize,
                 screen::JoinCode, screen::Opening, screen::Room, screen::Playing, screen::Results, screen::Practice>;

// What the App reaches the outside world through.
struct AppServices {
    using Connect = std::function<Connection(std::string_view server, std::optional<std::string_view> session)>;

    using FindSessions = std::function<std::optional<SessionStore>()>;
    using StartLogin = std::function<std::expected<LoginServer, std::string>()>;
    using OpenBrowser = std::function<std::expected<void, std::string>(const std::string& url)>;

    // Opens the game-server connection; by default a real one.
    Connect connect;
    // Where "room code: {}" lines go (standard output by default).
    std::ostream* out = nullptr;
    // Where "could not save the session: {}" goes (standard error by default).
    std::ostream* err = nullptr;
    // The account service's client; by default one for the launch options' server.
    std::optional<Backend> backend;
    // Where the session is saved; by default the user's data folder, when there is one.
    FindSessions sessions;
    // Starts the browser sign-in server; by default a real one with the build's page.
    StartLogin start_login;
    // Opens an address in the system's browser.
    OpenBrowser open_browser;
};

class App {
public:
    // Seconds between pings during an online match.
    static constexpr double ping_interval = 1.0;
    // Weight of a new round-trip sample in the smoothed round trip.
    static constexpr double round_trip_weight = 0.3;

    std::optional<double> last_ping;   // time of the last ping sent, seconds since start
    std::optional<double> round_trip;  // smoothed round trip, seconds; absent until a pong
    std::optional<Connection> connection;
    Backend backend;
    std::string server;
    Content content;
    Effects effects;
    std::optional<SessionStore> sessions;  // absent: sessions are not saved
    std::optional<std::string> token;
    std::optional<Player> player;
    std::optional<RoomRequest> room;  // performed once, then cleared
    AnyScreen screen;
    bool start = false;
    bool autostart_sent = false;
    MenuState menu = MenuState::Off;

    // The App as the program starts it: practice with the `practice` option; else, with a
    // session saved for this server, checking it (`Resuming`); else signing in.
    App(const LaunchOptions& options, Content content, AppServices services = {});

    // One frame: network events, the ping, the current screen (input, drawing, next screen).
    void frame(Renderer& renderer, Canvas& canvas, const Input& input);

    // Queues a message for the game server, opening the connection first when none is open.
    void send(ClientMessage message);

    // A fresh practice run: a new world (a newly rolled chain) and empty effects.
    screen::Practice practice();

    // Signs out locally: clears the saved session, forgets the token and the player, and
    // drops the connection.
    void forget_session();

    // The network pump's reactions, also used by tests.
    void receive(ServerMessage message, double now);
    void connection_closed(const std::string& reason);

    // The case number of the current screen (see `AnyScreen`).
    std::size_t screen_index() const { return screen.index(); }

private:
    using Next = std::optional<AnyScreen>;

    void pump(double now);
    Next run_screen(Renderer& renderer, Canvas& canvas, const Input& input);
    Next run(screen::Practice& practice, Renderer& renderer, Canvas& canvas, const Input& input);
    Next run(screen::Playing& playing, Renderer& renderer, Canvas& canvas, const Input& input);
    Next run(screen::Results& results, Canvas& canvas, const Input& input);
    // The pause overlay's keys and top buttons, shared by practice and the online match.
    void overlay_keys(const Input& input);
    // Draws the pause overlay while it is open; true on the frame the player chose to leave
    // (a choice to resume closes it).
    bool overlay_leaves(Canvas& canvas, const Input& input, bool online);
    Next run(screen::Resuming& resuming, Canvas& canvas);
    Next run(screen::SignIn& sign_in, Canvas& canvas, const Input& input);
    Next run(screen::Browser& browser, Canvas& canvas, const Input& input);
    Next run(screen::PickName& pick_name, Canvas& canvas, const Input& input);
    // The signed-in account is known: the username form, the launch room request or the menu.
    Next finish_sign_in(Player signed_in);
    Next run(screen::Menu& menu_screen, Canvas& canvas, const Input& input);
    Next run(screen::RoomSize& room_size, Canvas& canvas, const Input& input);
    Next run(screen::JoinCode& join_code, Canvas& canvas, const Input& input);
    Next run(screen::Room& room_screen, Canvas& canvas, const Input& input);
    void change_screen(AnyScreen next);

    AppServices services_;
};

}  // namespace vb
