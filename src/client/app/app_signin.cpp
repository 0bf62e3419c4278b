// The App's screens before a room: checking a saved session, the sign-in button, waiting for
// the browser sign-in, picking a username, and finishing a sign-in.
#include <ostream>
#include <utility>

#include "client/app/app.hpp"
#include "client/menus/screens.hpp"
#include "core/text.hpp"

namespace vb::app {

App::Next App::finish_sign_in(account::Player signed_in) {
    const bool named = signed_in.username.has_value();
    user.player = std::move(signed_in);
    if (!named) return screen::PickName{};

    // The launch room request happens once per run.
    if (!plan.room) return screen::Menu{};
    const RoomRequest request = std::move(*plan.room);
    plan.room.reset();
    if (const auto* create = std::get_if<RoomRequest::Create>(&request.detail)) {
        send({ClientMessage::CreateRoom{create->per_team}});
    } else {
        send({ClientMessage::JoinRoom{std::get<RoomRequest::Join>(request.detail).code}});
    }
    return screen::Opening{};
}

App::Next App::run(screen::Resuming& resuming, Canvas& canvas) {
    menus::waiting(canvas, "Signing in...");

    std::optional<account::BackendResult<account::Player>> result = resuming.request.poll();
    if (!result) return std::nullopt;
    if (*result) return finish_sign_in(std::move(**result));
    if (result->error().unauthorized()) {
        forget_session();
        return screen::SignIn{};
    }
    return screen::SignIn{result->error().text()};
}

App::Next App::run(screen::SignIn& sign_in, Canvas& canvas, const Input& input) {
    if (!menus::sign_in(canvas, input, sign_in.error.value_or(""))) return std::nullopt;

    std::expected<account::LoginServer, std::string> login = services_.start_login();
    if (!login) return screen::SignIn{cat("could not start sign-in: ", login.error())};
    std::optional<std::string> note;
    if (!services_.open_browser(login->url())) {
        note = "Could not open your browser; open the address below yourself.";
    }
    return screen::Browser{std::move(*login), std::nullopt, std::move(note)};
}

App::Next App::run(screen::Browser& browser, Canvas& canvas, const Input& input) {
    // Dropping this screen stops the sign-in server and discards a pending answer.
    if (menus::browser_wait(canvas, input, browser.server.url(), browser.note)) return screen::SignIn{};

    if (!browser.request) {
        if (std::optional<std::string> id_token = browser.server.try_token()) {
            browser.request =
                net::spawn([backend = user.backend, id = std::move(*id_token)] { return backend.sign_in(id); });
        }
        return std::nullopt;
    }
    std::optional<account::BackendResult<account::SignedIn>> result = browser.request->poll();
    if (!result) return std::nullopt;
    if (!*result) return screen::SignIn{result->error().text()};

    account::SignedIn& signed_in = **result;
    if (user.sessions) {
        if (auto saved = user.sessions->save(user.server, signed_in.token); !saved) {
            *services_.err << "could not save the session: " << saved.error() << '\n';
        }
    }
    user.token = std::move(signed_in.token);
    return finish_sign_in(std::move(signed_in.player));
}

App::Next App::run(screen::PickName& pick_name, Canvas& canvas, const Input& input) {
    const bool pending = pick_name.request.has_value();
    if (menus::pick_name(canvas, input, pick_name.name, pending, pick_name.error)) {
        pick_name.request = net::spawn([backend = user.backend, session = user.token.value_or(""),
                                        name = pick_name.name] { return backend.pick_username(session, name); });
        return std::nullopt;
    }
    if (!pending) return std::nullopt;

    std::optional<account::BackendResult<account::Player>> result = pick_name.request->poll();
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

}  // namespace vb::app
