// The App's frame loop, its network pump, and what practice, the online match and the room
// screens do with the player's choices. The sign-in screens are in app_signin.cpp.
#include "client/app/app.hpp"

#include <cmath>
#include <iostream>
#include <type_traits>
#include <utility>

#include "client/app/controls.hpp"
#include "client/draw/hud.hpp"
#include "client/view/practice.hpp"
#include "client/view/scene.hpp"
#include "core/builtin.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace vb::app {

namespace {

template <typename... F>
struct Overload : F... {
    using F::operator()...;
};

// The server the game starts with: the command line's, else the one chosen on the first
// screen, else the build's own.
std::string first_server(const LaunchOptions& options, const settings::Settings& chosen) {
    if (options.server) return *options.server;
    if (chosen.server) return *chosen.server;
    return std::string(default_server);
}

// The controls with every key and button let go; only the aim point stays.
InputState idle(const InputState& controls) {
    InputState still;
    still.aim_at = controls.aim_at;
    return still;
}

}  // namespace

App::App(const LaunchOptions& options, Content loaded, AppServices services)
        : user{services.backend ? *services.backend : account::Backend(first_server(options, services.settings)),
               first_server(options, services.settings),
               {},
               {},
               {},
               {},
               {}},
          plan{options.room, options.start, false},
          content(std::move(loaded)),
          screen_(screen::SignIn{}),
          services_(std::move(services)) {
    if (!services_.connect) {
        services_.connect = [](std::string_view address, std::optional<std::string_view> session) {
            return net::Connection::open(address, session);
        };
    }
    if (services_.out == nullptr) services_.out = &std::cout;
    if (services_.err == nullptr) services_.err = &std::cerr;
    if (!services_.sessions) services_.sessions = &account::SessionStore::default_location;
    if (!services_.start_login) services_.start_login = [] { return account::LoginServer::start(); };
    if (!services_.open_browser) services_.open_browser = &platform::open_browser;
    if (!services_.provider_sign_in) services_.provider_sign_in = account::login::PageSettings::built_in().configured();
    settings = services_.settings;
    sound.set_volume(settings::gain(settings.master_volume), settings::gain(settings.effects_volume));

    // A session saved for exactly this server address counts.
    user.sessions = services_.sessions();
    if (user.sessions) user.token = user.sessions->load(user.server);

    // Practice needs no account; a saved session is checked; otherwise sign-in comes first.
    if (options.practice) {
        screen_ = practice();
    } else if (user.token) {
        screen_ =
            screen::Resuming{net::spawn([backend = user.backend, saved = *user.token] { return backend.me(saved); })};
    }
}

screen::Practice App::practice() {
    screen::Practice fresh{World(content.map, content.arsenal, content.movement), {}};
    effects = view::Effects{};
    sound.restart();
    return fresh;
}

void App::send(ClientMessage message) {
    if (!link.connection) link.connection.emplace(services_.connect(user.server, user.token));
    link.connection->send(std::move(message));
}

void App::forget_session() {
    if (user.sessions) user.sessions->clear();
    user.token.reset();
    user.player.reset();
    link.connection.reset();
}

void App::show(AnyScreen next) {
    overlay = menus::MenuState::Off;
    screen_ = std::move(next);
}

// ---- One frame ----------------------------------------------------------------------------------

void App::frame(draw::Renderer& renderer, Canvas& canvas, const Input& input) {
    pump(input.time);
    const bool in_play = shows<screen::Practice>() || shows<screen::Playing>();
    if (input.mouse_pressed && (!in_play || overlay != menus::MenuState::Off)) sound.menu_click();

    // No ping while a dropped match waits to connect again: that has its own pace.
    if (shows<screen::Playing>() && !link.rejoin &&
        (!link.last_ping || input.time - *link.last_ping >= ping_interval)) {
        link.last_ping = input.time;
        send({ClientMessage::Ping{input.time}});
    }
    try_to_rejoin(input.time);

    frame_rate.tick(input.time);
    Next next = run_screen(renderer, canvas, input);
    if (settings.show_frame_rate) draw::hud::frame_rate(canvas, frame_rate.fps());
    if (!shows<screen::Practice>() && unencrypted(user.server)) menus::not_encrypted(canvas);
    if (next) show(std::move(*next));
}

void App::pump(double now) {
    while (link.connection) {
        std::optional<net::NetEvent> event = link.connection->poll();
        if (!event) return;
        if (auto* message = std::get_if<net::NetEvent::Message>(&event->detail)) {
            receive(std::move(message->message), now);
        } else {
            connection_closed(std::get<net::NetEvent::Closed>(event->detail).reason, now);
        }
    }
}

std::string App::in_plain_words(const std::string& reason) {
    // The connection's own texts; a reason the server gave, or a bad message, stays as it is.
    if (reason.find("timeout") != std::string::npos || reason.find("timed out") != std::string::npos ||
        reason.find("could not be sent within") != std::string::npos) {
        return "The server stopped answering";
    }
    if (reason == "disconnected" || reason.starts_with("connection lost")) return "The server closed the connection";
    return reason;
}

void App::try_to_rejoin(double now) {
    if (!link.rejoin) return;
    if (!shows<screen::Playing>()) {
        link.rejoin.reset();  // the player left the match meanwhile
        return;
    }
    // The server keeps the place for a while; past it, or when a connection was welcomed
    // without being put back, the match is lost.
    const bool given_up = now - link.rejoin->since >= rejoin_window ||
                          (link.rejoin->welcomed_at && now - *link.rejoin->welcomed_at >= rejoin_answer);
    if (given_up) {
        std::string reason = std::move(link.rejoin->reason);
        link.rejoin.reset();
        link.connection.reset();
        show(screen::Menu{std::move(reason)});
        return;
    }
    if (!link.connection && now >= link.rejoin->next_try) {
        link.connection.emplace(services_.connect(user.server, user.token));
    }
}

void App::connection_closed(const std::string& reason, double now) {
    link.connection.reset();
    const std::string said = in_plain_words(reason);
    // A running match is not given up at once: the server keeps the player's place while
    // the game connects again.
    if (const auto* playing = std::get_if<screen::Playing>(&screen_);
        playing && playing->match.current && !playing->match.current->snapshot.result) {
        if (!link.rejoin) link.rejoin = Rejoin{now, said};
        link.rejoin->next_try = now + rejoin_retry;
        link.rejoin->welcomed_at.reset();
        return;
    }
    link.rejoin.reset();
    if (shows<screen::Opening>() || shows<screen::Room>() || shows<screen::Playing>()) {
        show(screen::Menu{said});
    }
}

void App::receive(ServerMessage message, double now) {
    std::visit(Overload{
                   [&](ServerMessage::Welcome& welcome) {
                       if (link.rejoin) link.rejoin->welcomed_at = now;
                       // Counted inputs need a tick rate the prediction can work with.
                       link.counted_tick_hz.reset();
                       if (welcome.offers(feature::input_seq) && welcome.tick_hz && *welcome.tick_hz >= min_tick_hz &&
                           *welcome.tick_hz <= max_tick_hz) {
                           link.counted_tick_hz = welcome.tick_hz;
                       }
                   },
                   [&](ServerMessage::Error& error) {
                       if (auto* menu_screen = std::get_if<screen::Menu>(&screen_)) {
                           menu_screen->message = std::move(error.message);
                       } else if (auto* join = std::get_if<screen::JoinCode>(&screen_)) {
                           join->error = std::move(error.message);
                       } else if (std::holds_alternative<screen::Opening>(screen_)) {
                           show(screen::JoinCode{"", std::move(error.message)});
                       } else if (auto* room_screen = std::get_if<screen::Room>(&screen_)) {
                           room_screen->error = std::move(error.message);
                           room_screen->starting = false;
                       } else if (shows<screen::Playing>() || shows<screen::Results>()) {
                           // Off to the menu, leaving the room on the server too, so that the
                           // player is not kept in a match they no longer see.
                           if (link.connection) link.connection->send({ClientMessage::LeaveRoom{}});
                           show(screen::Menu{std::move(error.message)});
                       } else {
                           show(screen::Menu{std::move(error.message)});
                       }
                   },
                   [&](RoomState& state) {
                       if (auto* room_screen = std::get_if<screen::Room>(&screen_)) {
                           room_screen->state = std::move(state);
                       } else if (auto* playing = std::get_if<screen::Playing>(&screen_)) {
                           // The match is over once the room no longer plays it.
                           if (state.playing) return;
                           if (std::optional<view::MatchReport> report = playing->match.report()) {
                               show(screen::Results{std::move(*report), std::move(state)});
                           } else {
                               show(screen::Room{std::move(state), std::nullopt});
                           }
                       } else if (auto* results = std::get_if<screen::Results>(&screen_)) {
                           results->room = std::move(state);
                       } else {
                           // Flushed at once: a script reading a pipe waits for this line.
                           if (state.you_are_host) *services_.out << "room code: " << state.code << std::endl;
                           plan.start_sent = false;
                           show(screen::Room{std::move(state), std::nullopt});
                       }
                   },
                   [&](ServerMessage::LeftRoom&) { show(screen::Menu{}); },
                   [&](ServerMessage::MatchStarted& started) {
                       // Only a map this client has built in can be played; otherwise stay put.
                       std::expected<MapDef, std::string> map = builtin::map(started.map);
                       if (!map) return;
                       effects = view::Effects{};
                       link.rejoin.reset();  // back in the match, or in a new one
                       sound.start_match();
                       screen::Playing playing{view::OnlineMatch(started.you, std::move(*map), content.arsenal)};
                       if (const auto hz = link.counted_tick_hz) {
                           playing.ticks.emplace(*hz);
                           playing.match.prediction.emplace(content.movement, 1.0f / static_cast<float>(*hz));
                       }
                       show(std::move(playing));
                   },
                   [&](Snapshot& snapshot) {
                       auto* playing = std::get_if<screen::Playing>(&screen_);
                       if (playing == nullptr) return;
                       const std::vector<view::Cue> cues = playing->match.receive(std::move(snapshot), now);
                       effects.react(cues);
                       sound.react(cues, sound::listener(playing->match));
                   },
                   [&](ServerMessage::Pong& pong) {
                       const double sample = now - pong.sent;
                       if (!std::isfinite(sample) || sample < 0.0) return;
                       std::optional<double>& smooth = link.round_trip;
                       smooth = smooth ? *smooth + round_trip_weight * (sample - *smooth) : sample;
                   },
               },
               message.detail);
}

App::Next App::run_screen(draw::Renderer& renderer, Canvas& canvas, const Input& input) {
    return std::visit(
        Overload{
            [&](screen::Practice& practice_screen) { return run(practice_screen, renderer, canvas, input); },
            [&](screen::Resuming& s) { return run(s, canvas); },
            [&](screen::SignIn& s) { return run(s, canvas, input); },
            [&](screen::PlayAs& s) { return run(s, canvas, input); },
            [&](screen::ServerAddress& s) { return run(s, canvas, input); },
            [&](screen::Browser& s) { return run(s, canvas, input); },
            [&](screen::PickName& s) { return run(s, canvas, input); },
            [&](screen::Menu& s) { return run(s, canvas, input); },
            [&](screen::RoomSize& s) { return run(s, canvas, input); },
            [&](screen::JoinCode& s) { return run(s, canvas, input); },
            [&](screen::Room& s) { return run(s, canvas, input); },
            [&](screen::Opening&) -> Next {
                menus::waiting(canvas, "Opening the room...");
                return std::nullopt;
            },
            [&](screen::Playing& s) { return run(s, renderer, canvas, input); },
            [&](screen::Results& s) { return run(s, canvas, input); },
            [&](screen::Settings&) -> Next {
                if (run_settings(canvas, input).back) return screen::Menu{};
                return std::nullopt;
            },
        },
        screen_);
}

// ---- Practice -----------------------------------------------------------------------------------

bool App::overlay_leaves(Canvas& canvas, const Input& input, bool online) {
    if (overlay == menus::MenuState::Off) return false;
    if (overlay == menus::MenuState::Settings) {
        if (run_settings(canvas, input).back) overlay = menus::MenuState::Paused;
        return false;
    }
    switch (menus::pause_menu(canvas, input, overlay, online)) {
        case menus::MenuAnswer::Leave:
            return true;
        case menus::MenuAnswer::Settings:
            overlay = menus::MenuState::Settings;
            break;
        case menus::MenuAnswer::Resume:
            overlay = menus::MenuState::Off;
            break;
        case menus::MenuAnswer::None:
            break;
    }
    return false;
}

void App::overlay_keys(const Input& input) {
    using menus::MenuState;
    // The settings screen takes Escape as its own "Back".
    if (overlay == menus::MenuState::Settings) return;
    if (input.was_pressed(Key::Escape)) {
        overlay = overlay == menus::MenuState::Off ? menus::MenuState::Paused : menus::MenuState::Off;
    } else if (const auto button = draw::hud::top_button_clicked(input)) {
        if (*button == draw::hud::TopButton::Pause) {
            overlay = overlay == menus::MenuState::Paused ? menus::MenuState::Off : menus::MenuState::Paused;
        } else {
            overlay = menus::MenuState::Confirm;
        }
    }
}

App::Next App::run(screen::Practice& practice_screen, draw::Renderer& renderer, Canvas& canvas, const Input& input) {
    // 1. The overlay's own keys and buttons.
    overlay_keys(input);

    // 2. Whether the world runs, and whether play input counts this frame.
    const bool runs = overlay == menus::MenuState::Off;
    const bool suppressed = draw::hud::over_top_buttons(input);

    // 3. The camera follows the player from before this frame's step.
    World& world = practice_screen.world;
    const Vec2 window = canvas.size();
    Camera2D camera;
    if (runs) {
        camera = draw::render::camera(world.position.x, world.position.z, effects, window);
        practice_screen.camera_offset = camera.target - world.position;
    } else {
        camera = draw::render::view(world.position + practice_screen.camera_offset, window);
    }
    const Vec2 aim = camera.screen_to_world(input.mouse, window);

    // 4. The world's step.
    if (runs) {
        const float dt = input.frame_time;
        if (world.done && input.was_pressed(Key::Enter)) {
            World fresh(world.map, world.arsenal, world.movement);
            world = std::move(fresh);
            effects = view::Effects{};
        }
        InputState controls = read_controls(input, aim);
        if (suppressed) controls = idle(controls);
        world.step(controls, dt);
        const std::vector<view::Cue> cues = view::scene::practice_cues(world);
        effects.react(cues);
        sound.react(cues, {world.position, world.pieces});
        sound.watch(sound::local_state(world, controls.fire_held));
        effects.update(dt);
    }

    // 5. The picture; a paused frame draws the frozen world without advancing anything.
    const view::Scene scene = view::scene::practice(world);
    if (runs) {
        renderer.draw_frame(canvas, scene, effects, camera, aim, input);
    } else {
        Input frozen = input;
        frozen.frame_time = 0.0f;
        renderer.draw_frame(canvas, scene, effects, camera, aim, frozen);
    }

    // 6. The overlay.
    if (!overlay_leaves(canvas, input, false)) return std::nullopt;
    if (user.player) return screen::Menu{};
    return screen::SignIn{};
}

// ---- The online match and its results --------------------------------------------------------------

App::Next App::run(screen::Playing& playing, draw::Renderer& renderer, Canvas& canvas, const Input& input) {
    // 1-2. The overlay's keys; play input does not count while it is open or while the mouse
    // is over a top button.
    overlay_keys(input);
    const bool suppressed = overlay != menus::MenuState::Off || draw::hud::over_top_buttons(input);

    // 4. Before the first snapshot that lists this player there is nothing to draw.
    view::OnlineMatch& match = playing.match;
    std::optional<view::Scene> scene = match.scene(input.time);
    if (!scene) {
        menus::waiting(canvas, "Starting the match...");
    } else {
        // 3, 5. The ping, the camera on the player's eye and the aim point under the mouse.
        if (link.round_trip && settings.show_ping) scene->ping_ms = view::scene::round_trip_ms(*link.round_trip);
        const Vec2 window = canvas.size();
        Camera2D camera = draw::render::camera(scene->eye.x, scene->eye.z, effects, window);
        Vec2 aim = camera.screen_to_world(input.mouse, window);

        // 6. This frame's controls go to the server until the match is decided; the match
        // goes on for a paused player, with idle controls. Never opens a connection. The
        // player's own figure walks with them at once where the server allows prediction.
        if (link.connection && !link.rejoin && !match.current->snapshot.result) {
            InputState controls = read_controls(input, aim);
            if (suppressed) controls = idle(controls);
            if (playing.ticks) {
                for (const InputState& each : playing.ticks->offer(controls, input.time)) {
                    const std::uint32_t seq = ++playing.inputs_sent;
                    link.connection->send({ClientMessage::Input{each, seq}});
                    match.sent(each, seq);
                }
                match.frame(controls, static_cast<float>(playing.ticks->elapsed()), input.frame_time);
            } else if (auto due = playing.pacer.offer(controls, input.time)) {
                link.connection->send({ClientMessage::Input{*due}});
            }
            match.place_me(*scene);
            camera = draw::render::camera(scene->eye.x, scene->eye.z, effects, window);
            aim = camera.screen_to_world(input.mouse, window);
        }

        // 7. Effects age, then the world and the HUD; the scoreboard over them while Tab is held.
        sound.watch(sound::local_state(match, !suppressed && (input.mouse_held || input.mouse_pressed)));
        effects.update(input.frame_time);
        renderer.draw_frame(canvas, *scene, effects, camera, aim, input);
        if (input.is_held(Key::Tab) && overlay == menus::MenuState::Off) menus::scoreboard(canvas, match.rows());
        // A running match whose snapshots have stopped says so rather than freeze silently.
        if (!match.current->snapshot.result && input.time - match.current->at >= stall_after) {
            menus::connection_problem(canvas);
        }
    }

    // 8. The overlay. Leaving does not wait for the server's answer.
    if (!overlay_leaves(canvas, input, true)) return std::nullopt;
    send({ClientMessage::LeaveRoom{}});
    return screen::Menu{};
}

App::Next App::run(screen::Results& results, Canvas& canvas, const Input& input) {
    if (!menus::results(canvas, input, results.report.title, results.report.rows)) {
        return std::nullopt;
    }
    plan.start_sent = false;
    return screen::Room{results.room, std::nullopt};
}

// ---- The menu and the room ---------------------------------------------------------------------

App::Next App::run(screen::Menu& menu, Canvas& canvas, const Input& input) {
    const std::string username = user.player && user.player->username ? *user.player->username : "";
    switch (menus::main_menu(canvas, input, username, menu.message)) {
        case menus::MenuChoice::CreateRoom:
            return screen::RoomSize{};
        case menus::MenuChoice::JoinRoom:
            return screen::JoinCode{};
        case menus::MenuChoice::Practice:
            return practice();
        case menus::MenuChoice::Settings:
            return screen::Settings{};
        case menus::MenuChoice::SignOut:
            forget_session();
            return screen::SignIn{};
        case menus::MenuChoice::None:
            break;
    }
    return std::nullopt;
}

menus::SettingsChoice App::run_settings(Canvas& canvas, const Input& input) {
    const menus::SettingsChoice choice = menus::settings_menu(canvas, input, settings);
    if (!choice.changed) return choice;
    sound.set_volume(settings::gain(settings.master_volume), settings::gain(settings.effects_volume));
    if (services_.apply_display) services_.apply_display(settings);
    save_settings();
    return choice;
}

void App::save_settings() {
    if (!services_.settings_store) return;
    if (const auto saved = services_.settings_store->save(settings); !saved) {
        *services_.err << "could not save the settings: " << saved.error() << '\n';
    }
}

App::Next App::run(screen::RoomSize&, Canvas& canvas, const Input& input) {
    const menus::RoomSizeChoice choice = menus::room_size(canvas, input);
    if (choice.back) return screen::Menu{};
    if (!choice.per_team) return std::nullopt;
    send({ClientMessage::CreateRoom{*choice.per_team}});
    return screen::Opening{};
}

App::Next App::run(screen::JoinCode& join_code, Canvas& canvas, const Input& input) {
    switch (menus::room_code(canvas, input, join_code.code, join_code.error)) {
        case menus::CodeChoice::Join:
            send({ClientMessage::JoinRoom{join_code.code}});
            return screen::Opening{};
        case menus::CodeChoice::Back:
            return screen::Menu{};
        case menus::CodeChoice::None:
            break;
    }
    return std::nullopt;
}

App::Next App::run(screen::Room& room, Canvas& canvas, const Input& input) {
    const RoomState& state = room.state;
    switch (menus::room_lobby(canvas, input, state, room.error, room.starting)) {
        case menus::LobbyChoice::Leave:
            send({ClientMessage::LeaveRoom{}});
            return screen::Menu{};
        case menus::LobbyChoice::Start:
            room.starting = true;
            send({ClientMessage::StartMatch{}});
            break;
        case menus::LobbyChoice::None:
            // `--start`: the host starts the match once, as soon as both teams have a player.
            if (plan.start && !plan.start_sent && !room.starting && state.you_are_host &&
                menus::both_teams_present(state)) {
                plan.start_sent = true;
                room.starting = true;
                send({ClientMessage::StartMatch{}});
            }
            break;
    }
    return std::nullopt;
}

}  // namespace vb::app
