// The App's screens before a room: checking a saved session, the first screen, signing in
// by name, choosing the server, waiting for the browser sign-in, picking a username, and
// finishing a sign-in.
#include <ostream>
#include <utility>

#include "client/app/app.hpp"
#include "client/menus/screens.hpp"
#include "client/net/url.hpp"
#include "core/text.hpp"

namespace vb::app {

// ---- The server -------------------------------------------------------------------------------

bool App::unencrypted(std::string_view server) {
    if (!server.starts_with("http://")) return false;
    // An address that does not parse counts as not unencrypted, so a true answer implies a host
    // that could be read.
    const auto url = net::parse_ws_url(net::server_ws_url(server));
    if (!url) return false;
    const std::string& host = url->host;
    const bool loopback = host == "localhost" || host == "::1" || host.starts_with("127.");
    return !loopback;
}

// Trimming moves the ends of the view, so the caller's text stays as typed. Spaces are trimmed,
// tabs are not.
std::expected<std::string, std::string> App::server_address(std::string_view typed) {
    while (!typed.empty() && typed.front() == ' ') typed.remove_prefix(1);
    while (!typed.empty() && typed.back() == ' ') typed.remove_suffix(1);
    if (typed.empty()) return std::unexpected("Type the server's address.");
    std::string address(typed);
    if (address.find("://") == std::string::npos) address = cat("http://", address);
    if (!address.starts_with("http://") && !address.starts_with("https://")) {
        return std::unexpected("A server's address starts with http:// or https://.");
    }
    const std::size_t host_at = address.find("://") + 3;
    while (address.size() > host_at && address.back() == '/') address.pop_back();
    if (address.size() == host_at) return std::unexpected("A server's address names its host.");
    // The parsed form is used as a check and then dropped; what is returned keeps its http or
    // https scheme.
    if (const auto url = net::parse_ws_url(net::server_ws_url(address)); !url) return std::unexpected(url.error());
    return address;
}

// Everything learned from the old server is dropped together, so that no player, sign-in methods
// or token of one server is used with another. Storing the choice in the settings is left to the
// caller.
void App::use_server(const std::string& address) {
    link.connection.reset();
    link.rejoin.reset();
    user.backend = account::Backend(address);
    user.server = address;
    user.player.reset();
    // Drops a question still on its way, whose answer would otherwise be taken as the new
    // server's.
    user.asking.reset();
    user.methods.reset();
    // Stays empty when sessions are not saved or none is found for this address; the caller then
    // shows the first screen.
    user.token = user.sessions ? user.sessions->load(address) : std::nullopt;
}

// Meant to be called once a frame. A failed answer is stored in `methods` too, so a server that
// cannot be reached is not asked again until something clears `methods`.
void App::ask_methods() {
    if (user.asking) {
        if (auto answer = user.asking->poll()) {
            user.methods = std::move(*answer);
            user.asking.reset();
        }
        return;
    }
    if (!user.methods) {
        // The task gets its own copy of the client, because `use_server` may replace
        // `user.backend` while it runs.
        user.asking = net::spawn([backend = user.backend] { return backend.sign_in_methods(); });
    }
}

// ---- Signing in ---------------------------------------------------------------------------------

App::Next App::signed_in(account::SignedIn signed_in) {
    // A failed save is reported and the sign-in goes on: the token below still serves for this
    // run.
    if (user.sessions) {
        if (auto saved = user.sessions->save(user.server, signed_in.token); !saved) {
            *services_.err << "could not save the session: " << saved.error() << '\n';
        }
    }
    // Set before `finish_sign_in`, which may lead to the username form, and that form sends this
    // token.
    user.token = std::move(signed_in.token);
    return finish_sign_in(std::move(signed_in.player));
}

App::Next App::finish_sign_in(account::Player signed_in) {
    // Read before the move below empties `signed_in`.
    const bool named = signed_in.username.has_value();
    user.player = std::move(signed_in);
    // A launch room request stays in `plan` meanwhile; the form comes back through this method
    // once a name is accepted.
    if (!named) return screen::PickName{};

    // The launch room request happens once per run.
    if (!plan.room) return screen::Menu{};
    const RoomRequest request = std::move(*plan.room);
    // Moving the value out leaves the optional engaged, so it has to be cleared for the request
    // not to be repeated at the next sign-in.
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

    // Two layers: the optional is empty while the request runs, and the result inside it holds
    // either the player or an error.
    std::optional<account::BackendResult<account::Player>> result = resuming.request.poll();
    if (!result) return std::nullopt;
    if (*result) return finish_sign_in(std::move(**result));
    // A rejected session is erased. After other errors, such as a server out of reach, it is kept
    // and can be tried again later.
    if (result->error().unauthorized()) {
        forget_session();
        return screen::SignIn{};
    }
    return screen::SignIn{result->error().text()};
}

App::Next App::run(screen::SignIn& sign_in, Canvas& canvas, const Input& input) {
    ask_methods();
    menus::FirstScreen shown;
    shown.server = user.server;
    if (sign_in.error) shown.error = *sign_in.error;
    // `methods` has three states: no answer yet, an answer, or an error.
    if (!user.methods) {
        // Until the server answers, the provider's sign-in is offered as the service always
        // offered it.
        shown.asking = true;
        shown.google = *services_.provider_sign_in;
    } else if (*user.methods) {
        // Both must agree: this build can do it and the server accepts it.
        shown.google = *services_.provider_sign_in && (*user.methods)->google;
        shown.name = (*user.methods)->name;
    } else if (std::holds_alternative<account::BackendError::Unreachable>(user.methods->error().detail)) {
        shown.problem = cat("Cannot reach the server at ", user.server);
    } else {
        shown.problem = cat(user.server, " does not answer as a Volbrand server");
    }

    switch (menus::sign_in(canvas, input, shown)) {
        case menus::FirstChoice::None:
            return std::nullopt;
        case menus::FirstChoice::PlayAs:
            return screen::PlayAs{};
        case menus::FirstChoice::Retry:
            // With `methods` empty, `ask_methods` starts a new question on the next frame.
            user.methods.reset();
            return screen::SignIn{};
        case menus::FirstChoice::Practice:
            return practice();
        case menus::FirstChoice::Server:
            return screen::ServerAddress{user.server, std::nullopt};
        case menus::FirstChoice::Quit:
            quit = true;
            return std::nullopt;
        // The one choice that goes on below the switch.
        case menus::FirstChoice::Google:
            break;
    }

    std::expected<account::LoginServer, std::string> login = services_.start_login();
    if (!login) return screen::SignIn{cat("could not start sign-in: ", login.error())};
    std::optional<std::string> note;
    // The sign-in server is already running, so a browser that does not open is no reason to stop:
    // the address is shown instead.
    if (!services_.open_browser(login->url())) {
        note = "Could not open your browser; open the address below yourself.";
    }
    return screen::Browser{std::move(*login), std::nullopt, std::move(note)};
}

App::Next App::run(screen::PlayAs& play_as, Canvas& canvas, const Input& input) {
    // False until the server's methods are known, and when asking for them failed.
    const bool asks_password = user.methods && *user.methods && (*user.methods)->password;
    // Taken before the form is handled, so a request started in this frame is first polled in the
    // next one.
    const bool pending = play_as.request.has_value();
    switch (menus::play_as(canvas, input, play_as.form, asks_password, pending, play_as.error)) {
        case menus::FormChoice::Back:
            // A sign-in on its way is waited for: dropping it could lose the account it makes.
            if (!pending) return screen::SignIn{};
            break;
        case menus::FormChoice::Submit: {
            // Left absent, not empty, when the server asks for no password.
            std::optional<std::string> password;
            if (asks_password) password = play_as.form.password;
            play_as.error.reset();
            play_as.request = net::spawn([backend = user.backend, name = play_as.form.name, password] {
                return backend.sign_in_by_name(name, password);
            });
            return std::nullopt;
        }
        case menus::FormChoice::None:
            break;
    }
    if (!pending) return std::nullopt;

    std::optional<account::BackendResult<account::SignedIn>> result = play_as.request->poll();
    if (!result) return std::nullopt;
    // Makes the form editable again after a failure; `result` already holds the answer.
    play_as.request.reset();
    if (*result) return signed_in(std::move(**result));
    // A refused password is typed again; the name stays for editing.
    if (std::holds_alternative<account::BackendError::Refused>(result->error().detail)) play_as.form.password.clear();
    play_as.error = result->error().text();
    return std::nullopt;
}

App::Next App::run(screen::ServerAddress& server, Canvas& canvas, const Input& input) {
    switch (menus::server_address(canvas, input, server.address, server.error)) {
        case menus::FormChoice::Back:
            return screen::SignIn{};
        case menus::FormChoice::None:
            return std::nullopt;
        case menus::FormChoice::Submit:
            break;
    }
    const auto address = server_address(server.address);
    if (!address) {
        server.error = address.error();
        return std::nullopt;
    }
    // Has to come before `user.token` is read below, so that the session checked is the one saved
    // for the new server.
    use_server(*address);
    settings.server = *address;
    save_settings();
    if (user.token) {
        return screen::Resuming{
            net::spawn([backend = user.backend, saved = *user.token] { return backend.me(saved); })};
    }
    return screen::SignIn{};
}

App::Next App::run(screen::Browser& browser, Canvas& canvas, const Input& input) {
    // Dropping this screen stops the sign-in server and discards a pending answer.
    if (menus::browser_wait(canvas, input, browser.server.url(), browser.note)) return screen::SignIn{};
    if (!browser.since) browser.since = input.time;
    // The limit also covers a request already sent to the account service. A screen first run at
    // 12.0 s gives up at 312.0 s.
    if (input.time - *browser.since >= browser_wait_limit) {
        // The 5 minutes in this text are `browser_wait_limit`, 300 s, written by hand; change both
        // together.
        return screen::SignIn{"The browser sign-in did not finish in 5 minutes; try again, or choose another way in."};
    }

    if (!browser.request) {
        // Asked each frame until a token comes; from then on `request` is set and this block is
        // skipped.
        if (std::optional<std::string> id_token = browser.server.try_token()) {
            browser.request =
                net::spawn([backend = user.backend, id = std::move(*id_token)] { return backend.sign_in(id); });
        }
        return std::nullopt;
    }
    std::optional<account::BackendResult<account::SignedIn>> result = browser.request->poll();
    if (!result) return std::nullopt;
    if (!*result) return screen::SignIn{result->error().text()};

    return signed_in(std::move(**result));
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
    // With the name now set, this goes on to the launch room request or the menu.
    if (*result) return finish_sign_in(std::move(**result));
    if (result->error().unauthorized()) {
        forget_session();
        return screen::SignIn{};
    }
    // The refusal shows under the name, which stays for editing.
    pick_name.error = result->error().text();
    // Ends the pending state, so that a corrected name can be submitted.
    pick_name.request.reset();
    return std::nullopt;
}

}  // namespace vb::app
