// The application object: the screen state machine and what outlives a frame (content, the
// account, the link to the game server, effects). Each frame it pumps the network, runs the
// current screen (whose layout lives in menus/ or whose game mode lives in view/) and acts
// on the player's choice, switching screens at most once.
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
#include "client/app/content.hpp"
#include "client/app/launch.hpp"
#include "client/draw/hud.hpp"
#include "client/draw/render.hpp"
#include "client/menus/screens.hpp"
#include "client/net/connection.hpp"
#include "client/net/input_pacer.hpp"
#include "client/net/task.hpp"
#include "client/settings/settings.hpp"
#include "client/sound/sound.hpp"
#include "client/view/effects.hpp"
#include "client/view/online.hpp"
#include "core/wire.hpp"
#include "core/world.hpp"
#include "platform/canvas.hpp"
#include "platform/input.hpp"

namespace vb::app {

// The screens, one case per screen of the program. Each holds what lives as long as it is
// shown; replacing the screen releases it.
namespace screen {

struct Resuming {  // "Signing in...": the saved session is being checked
    net::Pending<account::BackendResult<account::Player>> request;
};
struct SignIn {  // the first screen: the ways in, practice, the server, quit
    std::optional<std::string> error;
};
struct PlayAs {  // "Play as...": signing in with a username alone
    menus::NameForm form;
    std::optional<net::Pending<account::BackendResult<account::SignedIn>>> request;
    std::optional<std::string> error;
};
struct ServerAddress {  // "Server...": choosing the game server
    std::string address;
    std::optional<std::string> error;
};
struct Browser {  // "Finish signing in in your browser."
    account::LoginServer server;
    std::optional<net::Pending<account::BackendResult<account::SignedIn>>> request;
    std::optional<std::string> note;  // when the browser could not be opened
    std::optional<double> since;      // when the screen was first shown
};
struct PickName {
    std::optional<net::Pending<account::BackendResult<account::Player>>> request;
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
    bool starting = false;  // "Start the match" was sent and the server has not refused it
};
struct Playing {
    view::OnlineMatch match;
    net::InputPacer pacer{};  // the controls go at the server's pace, whatever the frame rate
    // For a server that steps counted inputs: one per tick, counted from 1, and the local
    // player's movement predicted from them.
    std::optional<net::InputTicks> ticks;
    std::uint32_t inputs_sent = 0;
};
struct Results {
    view::MatchReport report;
    RoomState room;  // the room as the server last described it
};
struct Settings {};  // reached from the main menu; the pause overlay has its own
struct Practice {
    World world;
    // Nudge and shake of the camera in the last frame the world ran: a paused frame keeps
    // them, so the frozen picture does not tremble.
    Vec2 camera_offset;
};

}  // namespace screen

using AnyScreen = std::variant<screen::Resuming, screen::SignIn, screen::PlayAs, screen::ServerAddress, screen::Browser,
                               screen::PickName, screen::Menu, screen::RoomSize, screen::JoinCode, screen::Opening,
                               screen::Room, screen::Playing, screen::Results, screen::Practice, screen::Settings>;

// What the App reaches the outside world through.
struct AppServices {
    using Connect = std::function<net::Connection(std::string_view server, std::optional<std::string_view> session)>;

    using FindSessions = std::function<std::optional<account::SessionStore>()>;
    using StartLogin = std::function<std::expected<account::LoginServer, std::string>()>;
    using OpenBrowser = std::function<std::expected<void, std::string>(const std::string& url)>;

    // Opens the game-server connection; by default a real one.
    Connect connect;
    // Where "room code: {}" lines go (standard output by default).
    std::ostream* out = nullptr;
    // Where "could not save the session: {}" goes (standard error by default).
    std::ostream* err = nullptr;
    // The account service's client; by default one for the launch options' server.
    std::optional<account::Backend> backend;
    // Where the session is saved; by default the user's data folder, when there is one.
    FindSessions sessions;
    // Starts the browser sign-in server; by default a real one with the build's page.
    StartLogin start_login;
    // Opens an address in the system's browser.
    OpenBrowser open_browser;
    // The settings as read at start, and where a change is saved (absent: not saved).
    settings::Settings settings;
    std::optional<settings::Store> settings_store;
    // Puts the window's mode and frame limit into effect; absent where there is no window.
    std::function<void(const settings::Settings&)> apply_display;
    // Whether this build can sign in with the provider: it carries the provider's web
    // configuration. Without it the first screen never offers "Sign in with Google".
    // Absent: as the build says.
    std::optional<bool> provider_sign_in;
};

class App {
public:
    // Seconds between pings during an online match.
    static constexpr double ping_interval = 1.0;
    // Weight of a new round-trip sample in the smoothed round trip.
    static constexpr double round_trip_weight = 0.3;
    // Seconds without a snapshot after which a running match says it has a connection problem.
    static constexpr double stall_after = 1.0;
    // A dropped match: how long the game tries to take its place back (the server keeps it
    // as long), how often it connects again, and how long it waits after a welcome for the
    // match to be given back.
    static constexpr double rejoin_window = 60.0;
    static constexpr double rejoin_retry = 2.0;
    static constexpr double rejoin_answer = 3.0;
    struct Rejoin {
        double since = 0.0;  // when the connection dropped
        std::string reason;  // in plain words, shown if the match is lost
        double next_try = 0.0;
        std::optional<double> welcomed_at;
    };
    // The server tick rates that counted inputs and prediction are used with.
    static constexpr std::uint32_t min_tick_hz = 10;
    static constexpr std::uint32_t max_tick_hz = 240;
    // How long the browser sign-in is waited for before the game gives up on it.
    static constexpr double browser_wait_limit = 300.0;

    // The player's account on the server the game was started for.
    struct Account {
        account::Backend backend;
        std::string server;
        std::optional<account::SessionStore> sessions;  // absent: sessions are not saved
        std::optional<std::string> token;
        std::optional<account::Player> player;
        // What the server takes for signing in: asked while the first screen shows, once per
        // server and again on "Retry".
        std::optional<net::Pending<account::BackendResult<account::SignInMethods>>> asking;
        std::optional<account::BackendResult<account::SignInMethods>> methods;
    };
    // The link to the game server, open while it is needed, and how it is doing.
    struct Link {
        std::optional<net::Connection> connection;
        std::optional<double> last_ping;   // time of the last ping sent, seconds since start
        std::optional<double> round_trip;  // smoothed round trip, seconds; absent until a pong
        // The server's tick rate, when its welcome offered counted inputs (see core/wire.hpp).
        std::optional<std::uint32_t> counted_tick_hz;
        // A running match whose connection dropped, while the game tries to take its place back.
        std::optional<Rejoin> rejoin;
    };
    // What the launch options asked for beyond the first screen.
    struct LaunchPlan {
        std::optional<RoomRequest> room;  // performed once, then cleared
        bool start = false;               // start the match as host once both teams have a player
        bool start_sent = false;          // ... and it was asked for in this room
    };

    Account user;
    Link link;
    LaunchPlan plan;
    Content content;
    view::Effects effects;
    // Fed the same cues as the effects, and the local player's changes frame by frame.
    sound::Sound sound;
    menus::MenuState overlay = menus::MenuState::Off;  // the pause overlay of the current screen
    // The player's settings as they stand, and the frame rate shown when they ask for it.
    settings::Settings settings;
    draw::hud::FrameRate frame_rate;
    // The player chose "Quit" on the first screen; the program closes its window.
    bool quit = false;

    // The App as the program starts it: practice with the `practice` option; else, with a
    // session saved for this server, checking it (`Resuming`); else signing in.
    App(const LaunchOptions& options, Content content, AppServices services = {});

    // One frame: network events, the ping, the current screen (input, drawing, next screen).
    void frame(draw::Renderer& renderer, Canvas& canvas, const Input& input);

    // The current screen: whether it is an `S`, and the `S` it is (std::bad_variant_access
    // when it is another).
    template <typename S>
    bool shows() const {
        return std::holds_alternative<S>(screen_);
    }
    template <typename S>
    S& current() {
        return std::get<S>(screen_);
    }
    template <typename S>
    const S& current() const {
        return std::get<S>(screen_);
    }
    // Replaces the current screen, closing the pause overlay, which belongs to the old one.
    void show(AnyScreen next);

    // Queues a message for the game server, opening the connection first when none is open.
    void send(ClientMessage message);

    // A fresh practice run: a new world (a newly rolled chain) and empty effects.
    screen::Practice practice();

    // Signs out locally: clears the saved session, forgets the token and the player, and
    // drops the connection.
    void forget_session();

    // Switches to the game server at `address`: a new account client, the session saved for
    // it if any, and the question of how it signs in asked again. Drops the connection.
    void use_server(const std::string& address);

    // A game server reached without TLS over the network: its address is http:// and its
    // host is not this machine.
    static bool unencrypted(std::string_view server);

    // What the player typed into "Server..." as a server address: "http://" is added when no
    // scheme is written; an address that is not http:// or https:// with a host is refused.
    static std::expected<std::string, std::string> server_address(std::string_view typed);

    // The network pump's reactions, also used by tests.
    void receive(ServerMessage message, double now);
    void connection_closed(const std::string& reason, double now = 0.0);
    // A lost connection's reason as the player reads it: "The server stopped answering",
    // "The server closed the connection", or the server's own words.
    static std::string in_plain_words(const std::string& reason);

private:
    using Next = std::optional<AnyScreen>;

    void pump(double now);
    // While a dropped match waits for its place back: connects again, or gives up.
    void try_to_rejoin(double now);
    Next run_screen(draw::Renderer& renderer, Canvas& canvas, const Input& input);
    Next run(screen::Practice& practice, draw::Renderer& renderer, Canvas& canvas, const Input& input);
    Next run(screen::Playing& playing, draw::Renderer& renderer, Canvas& canvas, const Input& input);
    Next run(screen::Results& results, Canvas& canvas, const Input& input);
    // The pause overlay's keys and top buttons, shared by practice and the online match.
    void overlay_keys(const Input& input);
    // Draws the pause overlay while it is open; true on the frame the player chose to leave
    // (a choice to resume closes it).
    bool overlay_leaves(Canvas& canvas, const Input& input, bool online);
    Next run(screen::Resuming& resuming, Canvas& canvas);
    Next run(screen::SignIn& sign_in, Canvas& canvas, const Input& input);
    Next run(screen::PlayAs& play_as, Canvas& canvas, const Input& input);
    Next run(screen::ServerAddress& server, Canvas& canvas, const Input& input);
    // Takes the answer to "how does this server sign in" when it has come, and asks when it
    // was never asked.
    void ask_methods();
    // A sign-in's session saved and the account taken on.
    Next signed_in(account::SignedIn signed_in);
    Next run(screen::Browser& browser, Canvas& canvas, const Input& input);
    Next run(screen::PickName& pick_name, Canvas& canvas, const Input& input);
    // The signed-in account is known: the username form, the launch room request or the menu.
    Next finish_sign_in(account::Player signed_in);
    Next run(screen::Menu& menu, Canvas& canvas, const Input& input);
    Next run(screen::RoomSize& room_size, Canvas& canvas, const Input& input);
    Next run(screen::JoinCode& join_code, Canvas& canvas, const Input& input);
    Next run(screen::Room& room, Canvas& canvas, const Input& input);
    // The settings screen, from the menu or over a match; a change is applied and saved at once.
    menus::SettingsChoice run_settings(Canvas& canvas, const Input& input);
    // Writes the settings as they stand, saying on standard error when that fails.
    void save_settings();

    AnyScreen screen_;
    AppServices services_;
};

}  // namespace vb::app
