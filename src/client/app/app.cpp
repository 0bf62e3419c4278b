// The App's frame loop, its network pump and the screens that practice and the menus need.
// The sign-in screens are in app_signin.cpp.
#include "client/app/app.hpp"

#include <cmath>
#include <iostream>
#include <type_traits>
#include <utility>

#include "client/app/controls.hpp"
#include "client/draw/hud.hpp"
#include "client/draw/palette.hpp"
#include "client/view/practice.hpp"
#include "client/menus/results_screen.hpp"
#include "client/view/scene.hpp"
#include "client/menus/ui.hpp"
#include "core/builtin.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace vb {

namespace {

template <typename... F>
struct Overload : F... {
    using F::operator()...;
};

// Team colours of the room lobby's column heads.
constexpr Color red_head{1.0f, 0.45f, 0.45f, 1.0f};
constexpr Color blue_head{0.45f, 0.7f, 1.0f, 1.0f};
constexpr Color open_slot{0.4f, 0.42f, 0.46f, 1.0f};

// A screen that only waits: the title and one grey line at half the window height.
void waiting_screen(Canvas& canvas, std::string_view line) {
    ui::clear(canvas);
    ui::title(canvas, canvas.size().z * 0.35f);
    ui::text(canvas, line, canvas.size().z * 0.5f, 30, palette::grey);
}

// The controls with every key and button let go; only the aim point stays.
InputState idle(const InputState& controls) {
    InputState still;
    still.aim_at = controls.aim_at;
    return still;
}

}  // namespace

App::App(const LaunchOptions& options, Content loaded, AppServices services)
        : backend(services.backend ? *services.backend : Backend(options.server)),
          server(options.server),
          content(std::move(loaded)),
          room(options.room),
          screen(screen::SignIn{}),
          start(options.start),
          services_(std::move(services)) {
    if (!services_.connect) {
        services_.connect = [](std::string_view address, std::optional<std::string_view> session) {
            return Connection::open(address, session);
        };
    }
    if (services_.out == nullptr) services_.out = &std::cout;
    if (services_.err == nullptr) services_.err = &std::cerr;
    if (!services_.sessions) services_.sessions = &SessionStore::default_location;
    if (!services_.start_login) services_.start_login = [] { return LoginServer::start(); };
    if (!services_.open_browser) services_.open_browser = &platform::open_browser;

    // A session saved for exactly this server address counts.
    sessions = services_.sessions();
    if (sessions) token = sessions->load(server);

    // Practice needs no account; a saved session is checked; otherwise sign-in comes first.
    if (options.practice) {
        screen = practice();
    } else if (token) {
        screen = screen::Resuming{spawn([account = backend, saved = *token] { return account.me(saved); })};
    }
}

screen::Practice App::practice() {
    screen::Practice fresh{World(content.map, content.arsenal, content.movement), {}};
    effects = Effects{};
    return fresh;
}

void App::send(ClientMessage message) {
    if (!connection) connection.emplace(services_.connect(server, token));
    connection->send(std::move(message));
}

void App::forget_session() {
    if (sessions) sessions->clear();
    token.reset();
    player.reset();
    connection.reset();
}

void App::change_screen(AnyScreen next) {
    // The overlay belongs to the screen it was opened on.
    menu = MenuState::Off;
    screen = std::move(next);
}

// ---- One frame ----------------------------------------------------------------------------------

void App::frame(Renderer& renderer, Canvas& canvas, const Input& input) {
    pump(input.time);

    if (std::holds_alternative<screen::Playing>(screen) && (!last_ping || input.time - *last_ping >= ping_interval)) {
        last_ping = input.time;
        send({ClientMessage::Ping{input.time}});
    }

    if (Next next = run_screen(renderer, canvas, input)) change_screen(std::move(*next));
}

void App::pump(double now) {
    while (connection) {
        std::optional<NetEvent> event = connection->poll();
        if (!event) return;
        if (auto* message = std::get_if<NetEvent::Message>(&event->detail)) {
            receive(std::move(message->message), now);
        } else {
            connection_closed(std::get<NetEvent::Closed>(event->detail).reason);
        }
    }
}

void App::connection_closed(const std::string& reason) {
    connection.reset();
    if (std::holds_alternative<screen::Opening>(screen) || std::holds_alternative<screen::Room>(screen) ||
        std::holds_alternative<screen::Playing>(screen)) {
        change_screen(screen::Menu{cat("Lost the connection: ", reason)});
    }
}

void App::receive(ServerMessage message, double now) {
    std::visit(Overload{
                   [](ServerMessage::Welcome&) {},
                   [&](ServerMessage::Error& error) {
                       if (auto* menu_screen = std::get_if<screen::Menu>(&screen)) {
                           menu_screen->message = std::move(error.message);
                       } else if (auto* join = std::get_if<screen::JoinCode>(&screen)) {
                           join->error = std::move(error.message);
                       } else if (std::holds_alternative<screen::Opening>(screen)) {
                           change_screen(screen::JoinCode{"", std::move(error.message)});
                       } else if (auto* room_screen = std::get_if<screen::Room>(&screen)) {
                           room_screen->error = std::move(error.message);
                       } else {
                           change_screen(screen::Menu{std::move(error.message)});
                       }
                   },
                   [&](RoomState& state) {
                       if (auto* room_screen = std::get_if<screen::Room>(&screen)) {
                           room_screen->state = std::move(state);
                       } else if (auto* playing = std::get_if<screen::Playing>(&screen)) {
                           // The match is over once the room no longer plays it.
                           if (state.playing) return;
                           if (std::optional<MatchReport> report = playing->match.report()) {
                               change_screen(screen::Results{std::move(*report), std::move(state)});
                           } else {
                               change_screen(screen::Room{std::move(state), std::nullopt});
                           }
                       } else if (auto* results = std::get_if<screen::Results>(&screen)) {
                           results->room = std::move(state);
                       } else {
                           if (state.you_are_host) *services_.out << "room code: " << state.code << '\n';
                           autostart_sent = false;
                           change_screen(screen::Room{std::move(state), std::nullopt});
                       }
                   },
                   [&](ServerMessage::LeftRoom&) { change_screen(screen::Menu{}); },
                   [&](ServerMessage::MatchStarted& started) {
                       // Only a map this client has built in can be played; otherwise stay put.
                       std::expected<MapDef, std::string> map = builtin::map(started.map);
                       if (!map) return;
                       effects = Effects{};
                       change_screen(screen::Playing{OnlineMatch(started.you, std::move(*map), content.arsenal)});
                   },
                   [&](Snapshot& snapshot) {
                       auto* playing = std::get_if<screen::Playing>(&screen);
                       if (playing == nullptr) return;
                       const std::vector<Cue> cues = playing->match.receive(std::move(snapshot), now);
                       effects.react(cues);
                   },
                   [&](ServerMessage::Pong& pong) {
                       const double sample = now - pong.sent;
                       if (!std::isfinite(sample) || sample < 0.0) return;
                       round_trip = round_trip ? *round_trip + round_trip_weight * (sample - *round_trip) : sample;
                   },
               },
               message.detail);
}

App::Next App::run_screen(Renderer& renderer, Canvas& canvas, const Input& input) {
    return std::visit(
        Overload{
            [&](screen::Practice& practice_screen) { return run(practice_screen, renderer, canvas, input); },
            [&](screen::Resuming& s) { return run(s, canvas); },
            [&](screen::SignIn& s) { return run(s, canvas, input); },
            [&](screen::Browser& s) { return run(s, canvas, input); },
            [&](screen::PickName& s) { return run(s, canvas, input); },
            [&](screen::Menu& s) { return run(s, canvas, input); },
            [&](screen::RoomSize& s) { return run(s, canvas, input); },
            [&](screen::JoinCode& s) { return run(s, canvas, input); },
            [&](screen::Room& s) { return run(s, canvas, input); },
            [&](screen::Opening&) -> Next {
                waiting_screen(canvas, "Opening the room...");
                return std::nullopt;
            },
            [&](screen::Playing& s) { return run(s, renderer, canvas, input); },
            [&](screen::Results& s) { return run(s, canvas, input); },
        },
        screen);
}

// ---- Practice -----------------------------------------------------------------------------------

bool App::overlay_leaves(Canvas& canvas, const Input& input, bool online) {
    if (menu == MenuState::Off) return false;
    switch (hud::draw_menu(canvas, input, menu, online)) {
        case hud::MenuAnswer::Leave:
            return true;
        case hud::MenuAnswer::Resume:
            menu = MenuState::Off;
            break;
        case hud::MenuAnswer::None:
            break;
    }
    return false;
}

void App::overlay_keys(const Input& input) {
    if (input.was_pressed(Key::Escape)) {
        menu = menu == MenuState::Off ? MenuState::Paused : MenuState::Off;
    } else if (const auto button = hud::top_button_clicked(input)) {
        if (*button == hud::TopButton::Pause) {
            menu = menu == MenuState::Paused ? MenuState::Off : MenuState::Paused;
        } else {
            menu = MenuState::Confirm;
        }
    }
}

App::Next App::run(screen::Practice& practice_screen, Renderer& renderer, Canvas& canvas, const Input& input) {
    // 1. The overlay's own keys and buttons.
    overlay_keys(input);

    // 2. Whether the world runs, and whether play input counts this frame.
    const bool runs = menu == MenuState::Off;
    const bool suppressed = hud::over_top_buttons(input);

    // 3. The camera follows the player from before this frame's step.
    World& world = practice_screen.world;
    const Vec2 window = canvas.size();
    Camera2D camera;
    if (runs) {
        camera = render::camera(world.position.x, world.position.z, effects, window);
        practice_screen.camera_offset = camera.target - world.position;
    } else {
        camera = render::view(world.position + practice_screen.camera_offset, window);
    }
    const Vec2 aim = camera.screen_to_world(input.mouse, window);

    // 4. The world's step.
    if (runs) {
        const float dt = input.frame_time;
        if (world.done && input.was_pressed(Key::Enter)) {
            World fresh(world.map, world.arsenal, world.movement);
            world = std::move(fresh);
            effects = Effects{};
        }
        InputState controls = read_controls(input, aim);
        if (suppressed) controls = idle(controls);
        world.step(controls, dt);
        const std::vector<Cue> cues = scene::practice_cues(world);
        effects.react(cues);
        effects.update(dt);
    }

    // 5. The picture; a paused frame draws the frozen world without advancing anything.
    const Scene scene = scene::practice(world);
    if (runs) {
        renderer.draw_frame(canvas, scene, effects, camera, aim, input);
    } else {
        Input frozen = input;
        frozen.frame_time = 0.0f;
        renderer.draw_frame(canvas, scene, effects, camera, aim, frozen);
    }

    // 6. The overlay.
    if (!overlay_leaves(canvas, input, false)) return std::nullopt;
    if (player) return screen::Menu{};
    return screen::SignIn{};
}

// ---- The online match and its results --------------------------------------------------------------

App::Next App::run(screen::Playing& playing, Renderer& renderer, Canvas& canvas, const Input& input) {
    // 1-2. The overlay's keys; play input does not count while it is open or while the mouse
    // is over a top button.
    overlay_keys(input);
    const bool suppressed = menu != MenuState::Off || hud::over_top_buttons(input);

    // 4. Before the first snapshot that lists this player there is nothing to draw.
    const OnlineMatch& match = playing.match;
    std::optional<Scene> scene = match.scene(input.time);
    if (!scene) {
        waiting_screen(canvas, "Starting the match...");
    } else {
        // 3, 5. The ping, the camera on the player's eye and the aim point under the mouse.
        if (round_trip) scene->ping_ms = scene::round_trip_ms(*round_trip);
        const Vec2 window = canvas.size();
        const Camera2D camera = render::camera(scene->eye.x, scene->eye.z, effects, window);
        const Vec2 aim = camera.screen_to_world(input.mouse, window);

        // 6. This frame's controls go to the server until the match is decided; the match
        // goes on for a paused player, with idle controls. Never opens a connection.
        if (connection && !match.current->snapshot.result) {
            InputState controls = read_controls(input, aim);
            if (suppressed) controls = idle(controls);
            connection->send({controls});
        }

        // 7. Effects age, then the world and the HUD.
        effects.update(input.frame_time);
        renderer.draw_frame(canvas, *scene, effects, camera, aim, input);
    }

    // 8. The overlay. Leaving does not wait for the server's answer.
    if (!overlay_leaves(canvas, input, true)) return std::nullopt;
    send({ClientMessage::LeaveRoom{}});
    return screen::Menu{};
}

App::Next App::run(screen::Results& results, Canvas& canvas, const Input& input) {
    if (!hud::results_screen(canvas, input, results.report.title, results.report.rows)) {
        return std::nullopt;
    }
    autostart_sent = false;
    return screen::Room{results.room, std::nullopt};
}

// ---- Sign-in and menus ----------------------------------------------------------------------------

App::Next App::run(screen::Menu& menu_screen, Canvas& canvas, const Input& input) {
    const float y0 = canvas.size().z * 0.22f;
    ui::clear(canvas);
    ui::title(canvas, y0);
    const std::string username = player && player->username ? *player->username : "";
    ui::text(canvas, cat("Signed in as ", username), y0 + 60.0f, 30, palette::grey);
    const bool create = ui::button(canvas, input, "Create a room", y0 + 110.0f, true);
    const bool join = ui::button(canvas, input, "Join with a code", y0 + 190.0f, true);
    const bool practise = ui::button(canvas, input, "Practice", y0 + 270.0f, false);
    const bool sign_out = ui::button(canvas, input, "Sign out", y0 + 350.0f, false);
    if (menu_screen.message) {
        ui::text(canvas, *menu_screen.message, y0 + 460.0f, 26, palette::message_red);
    }

    if (create) return screen::RoomSize{};
    if (join) return screen::JoinCode{};
    if (practise) return practice();
    if (sign_out) {
        forget_session();
        return screen::SignIn{};
    }
    return std::nullopt;
}

App::Next App::run(screen::RoomSize&, Canvas& canvas, const Input& input) {
    const float y0 = canvas.size().z * 0.22f;
    ui::clear(canvas);
    ui::title(canvas, y0);
    ui::text(canvas, "How big is the room?", y0 + 60.0f, 32, palette::white);
    std::optional<std::uint64_t> size;
    for (std::uint64_t n = 2; n <= 4; ++n) {
        const float y = y0 + 110.0f + 80.0f * static_cast<float>(n - 2);
        if (ui::button(canvas, input, cat(n, " v ", n), y, true) && !size) size = n;
    }
    const bool back = ui::button(canvas, input, "Back", y0 + 360.0f, false);

    if (back || input.was_pressed(Key::Escape)) return screen::Menu{};
    if (size) {
        send({ClientMessage::CreateRoom{*size}});
        return screen::Opening{};
    }
    return std::nullopt;
}

App::Next App::run(screen::JoinCode& join_code, Canvas& canvas, const Input& input) {
    text_input::type_code_input(join_code.code, input);

    const float y0 = canvas.size().z * 0.25f;
    ui::clear(canvas);
    ui::title(canvas, y0);
    ui::text(canvas, "Type the room code", y0 + 70.0f, 36, palette::white);
    ui::text(canvas, "Six letters and digits, from the host", y0 + 108.0f, 24, palette::grey);
    ui::text_box(canvas, join_code.code, y0 + 140.0f, input.time);
    const bool join = ui::button(canvas, input, "Join", y0 + 230.0f, true);
    const bool back = ui::button(canvas, input, "Back", y0 + 310.0f, false);
    if (join_code.error) ui::text(canvas, *join_code.error, y0 + 420.0f, 26, palette::message_red);

    if (join_code.code.size() == text_input::code_length && (join || input.was_pressed(Key::Enter))) {
        send({ClientMessage::JoinRoom{join_code.code}});
        return screen::Opening{};
    }
    if (back || input.was_pressed(Key::Escape)) return screen::Menu{};
    return std::nullopt;
}

App::Next App::run(screen::Room& room_screen, Canvas& canvas, const Input& input) {
    const RoomState& state = room_screen.state;
    const Vec2 size = canvas.size();
    const float y0 = size.z * 0.12f;
    ui::clear(canvas);
    ui::text(canvas, "ROOM CODE", y0, 26, palette::grey);
    ui::text(canvas, state.code, y0 + 80.0f, 96, palette::orange);
    ui::text(canvas, cat(state.team_size, " v ", state.team_size, "   Share the code so friends can join"), y0 + 125.0f,
             24, palette::grey);

    const float y1 = y0 + 200.0f;
    bool both_teams = true;
    const std::pair<Team, float> columns[] = {{Team::Red, 0.32f}, {Team::Blue, 0.68f}};
    for (const auto& [team, fraction] : columns) {
        const float x = size.x * fraction;
        ui::text_at(canvas, team == Team::Red ? "RED" : "BLUE", x, y1, 32, team == Team::Red ? red_head : blue_head);
        std::uint64_t k = 0;
        for (const RoomPlayer& member : state.players) {
            if (member.team != team) continue;
            if (k < state.team_size) {
                const float y = y1 + 50.0f + 40.0f * static_cast<float>(k);
                ui::text_at(canvas, member.host ? cat(member.name, " (host)") : member.name, x, y, 28, palette::white);
            }
            ++k;
        }
        if (k == 0) both_teams = false;
        for (std::uint64_t open = k; open < state.team_size; ++open) {
            ui::text_at(canvas, "open", x, y1 + 50.0f + 40.0f * static_cast<float>(open), 28, open_slot);
        }
    }

    const float c = y1 + 60.0f + 40.0f * static_cast<float>(state.team_size);
    bool start_clicked = false;
    if (both_teams && state.you_are_host) {
        start_clicked = ui::button(canvas, input, "Start the match", c, true);
    } else {
        ui::text(canvas, state.you_are_host ? "Waiting for players on both teams" : "Waiting for the host to start",
                 c + 40.0f, 26, palette::grey);
    }
    const bool leave = ui::button(canvas, input, "Leave the room", c + 90.0f, false);
    if (room_screen.error) ui::text(canvas, *room_screen.error, c + 200.0f, 26, palette::message_red);

    if (leave || input.was_pressed(Key::Escape)) {
        send({ClientMessage::LeaveRoom{}});
        return screen::Menu{};
    }
    if (start_clicked) {
        send({ClientMessage::StartMatch{}});
    } else if (start && !autostart_sent && state.you_are_host && both_teams) {
        autostart_sent = true;
        send({ClientMessage::StartMatch{}});
    }
    return std::nullopt;
}

}  // namespace vb
