// The App's screens before a room: checking a saved session, the sign-in button, waiting for
// the browser sign-in, picking a username, and finishing a sign-in.
#include <ostream>
#include <utility>

#include "client/app/app.hpp"
#include "client/app/controls.hpp"
#include "client/draw/palette.hpp"
#include "client/menus/signin_screen.hpp"
#include "client/menus/ui.hpp"
#include "core/text.hpp"

namespace vb {

App::Next App::finish_sign_in(Player signed_in) {
    const bool named = signed_in.username.has_value();
    player = std::move(signed_in);
    if (!named) return screen::PickName{};

    // The launch room request happens once per run.
    if (!room) return screen::Menu{};
    const RoomRequest request = std::move(*room);
    room.reset();
    if (const auto* create = std::get_if<RoomRequest::Create>(&request.detail)) {
        send({ClientMessage::CreateRoom{create->per_team}});
    } else {
        send({ClientMessage::JoinRoom{std::get<RoomRequest::Join>(request.detail).code}});
    }
    return screen::Opening{};
}

App::Next App::run(screen::Resuming& resuming, Canvas& canvas) {
    const float height = canvas.size().z;
    ui::clear(canvas);
    ui::title(canvas, height * 0.35f);
    ui::text(canvas, "Signing in...", height * 0.5f, 30, palette::grey);

    std::optional<BackendResult<Player>> result = resuming.request.poll();
    if (!result) return std::nullopt;
    if (*result) return finish_sign_in(std::move(**result));
    if (result->error().unauthorized()) {
        forget_session();
        return screen::SignIn{};
    }
    return screen::SignIn{result->error().text()};
}

App::Next App::run(screen::SignIn& sign_in, Canvas& canvas, const Input& input) {
    if (!signin_screen::draw(canvas, input, sign_in.error.value_or(""))) return std::nullopt;

    std::expected<LoginServer, std::string> login = services_.start_login();
    if (!login) return screen::SignIn{cat("could not start sign-in: ", login.error())};
    std::optional<std::string> note;
    if (!services_.open_browser(login->url())) {
        note = "Could not open your browser; open the address below yourself.";
    }
    return screen::Browser{std::move(*login), std::nullopt, std::move(note)};
}

App::Next App::run(screen::Browser& browser, Canvas& canvas, const Input& input) {
    const float y0 = canvas.size().z * 0.35f;
    ui::clear(canvas);
    ui::title(canvas, y0);
    ui::text(canvas, "Finish signing in in your browser.", y0 + 60.0f, 30, palette::white);
    ui::text(canvas, browser.server.url(), y0 + 100.0f, 22, palette::grey);
    if (browser.note) ui::text(canvas, *browser.note, y0 + 140.0f, 24, palette::message_red);
    // Dropping this screen stops the sign-in server and discards a pending answer.
    if (ui::button(canvas, input, "Cancel", y0 + 180.0f, false)) return screen::SignIn{};

    if (!browser.request) {
        if (std::optional<std::string> id_token = browser.server.try_token()) {
            browser.request = spawn([account = backend, id = std::move(*id_token)] { return account.sign_in(id); });
        }
        return std::nullopt;
    }
    std::optional<BackendResult<SignedIn>> result = browser.request->poll();
    if (!result) return std::nullopt;
    if (!*result) return screen::SignIn{result->error().text()};

    SignedIn& signed_in = **result;
    if (sessions) {
        if (auto saved = sessions->save(server, signed_in.token); !saved) {
            *services_.err << "could not save the session: " << saved.error() << '\n';
        }
    }
    token = std::move(signed_in.token);
    return finish_sign_in(std::move(signed_in.player));
}

App::Next App::run(screen::PickName& pick_name, Canvas& canvas, const Input& input) {
    const bool pending = pick_name.request.has_value();
    if (!pending) text_input::type_name_input(pick_name.name, input, text_input::username_length);

    const float y0 = canvas.size().z * 0.30f;
    ui::clear(canvas);
    ui::title(canvas, y0);
    ui::text(canvas, "Pick your username", y0 + 70.0f, 36, palette::white);
    ui::text(canvas, "3 to 16 letters, digits or underscores", y0 + 108.0f, 24, palette::grey);
    ui::text_box(canvas, pick_name.name, y0 + 140.0f, input.time);
    const bool clicked = ui::button(canvas, input, pending ? "Saving..." : "Continue", y0 + 230.0f, true);
    if (pick_name.error) ui::text(canvas, *pick_name.error, y0 + 340.0f, 26, palette::message_red);

    if (!pending) {
        if ((clicked || input.was_pressed(Key::Enter)) && !pick_name.name.empty()) {
            pick_name.request = spawn([account = backend, session = token.value_or(""), name = pick_name.name] {
                return account.pick_username(session, name);
            });
        }
        return std::nullopt;
    }

    std::optional<BackendResult<Player>> result = pick_name.request->poll();
    if (!result) return std::nullopt;
    if (*result) return finish_sign_in(std::move(**result));
    if (result->error().unauthorized()) {
        forget_session();
        return screen::SignIn{};
    }
    // The refusal shows under the name, which stays for editing.
    pick_name.error = result->error().text();
    pick_name.request.reset();
    return std::nullopt;
}

}  // namespace vb
