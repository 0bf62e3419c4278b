// The game service's HTTP API client: exchanging a sign-in provider's ID token for a session,
// reading the signed-in account and choosing its username. Every call blocks, so the App
// runs them through `net::spawn` on a background thread and polls the result once per frame.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace vb::account {

// The signed-in account as the service describes it.
struct Player {
    std::string id;
    std::optional<std::string> username;

    friend bool operator==(const Player&, const Player&) = default;
};

struct BackendError {
    // The server no longer accepts the session (it answered 401 to a call made with one).
    struct Unauthorized {
        friend bool operator==(const Unauthorized&, const Unauthorized&) = default;
    };
    // The server refused the sign-in provider's ID token (it answered 401 to the sign-in):
    // its reason ("the sign-in was refused: the token has expired"), or an empty text when it
    // gave none. No session is involved, so nothing saved is to be forgotten.
    struct Refused {
        std::string reason;
        friend bool operator==(const Refused&, const Refused&) = default;
    };
    // The server answered, but not with what was asked for; the text is shown as it is.
    struct Reply {
        std::string text;
        friend bool operator==(const Reply&, const Reply&) = default;
    };
    // No answer: name resolution, connection, TLS, time limit or I/O failed.
    struct Unreachable {
        std::string description;
        friend bool operator==(const Unreachable&, const Unreachable&) = default;
    };

    std::variant<Unauthorized, Refused, Reply, Unreachable> detail;

    friend bool operator==(const BackendError&, const BackendError&) = default;

    // Whether the session the call was made with is dead, and is to be forgotten.
    bool unauthorized() const { return std::holds_alternative<Unauthorized>(detail); }
    // What the App shows.
    std::string text() const;
};

template <typename T>
using BackendResult = std::expected<T, BackendError>;

// What a sign-in gives: the service's session token and the account.
struct SignedIn {
    std::string token;
    Player player;

    friend bool operator==(const SignedIn&, const SignedIn&) = default;
};

// The ways a server takes for signing in, as it says at GET /api/sign-in-methods.
struct SignInMethods {
    bool google = false;    // the sign-in provider's ID tokens
    bool name = false;      // a username alone ("Play as...")
    bool password = false;  // ... behind the server's password

    friend bool operator==(const SignInMethods&, const SignInMethods&) = default;
};

struct BackendOptions {
    // The limit on one whole request, from resolving the name to the last byte of the reply.
    std::chrono::milliseconds timeout{10000};
    // The longest reply body read; a longer one fails the call as a transport error.
    std::size_t max_reply_bytes = std::size_t{1} << 20;
};

class Backend {
public:
    // A client for the service at `server` ("https://volbrand.example/"); trailing slashes
    // are dropped so that paths join without a double slash.
    explicit Backend(std::string_view server, BackendOptions options = {});

    // The server address without trailing slashes; every request URL starts with it.
    const std::string& base() const { return base_; }

    // POST /api/auth/google with {"id_token":...}: the session token and the account.
    BackendResult<SignedIn> sign_in(std::string_view id_token) const;
    // POST /api/auth/name with {"username":...} and, when given, "password": a new account
    // with that username, signed in.
    BackendResult<SignedIn> sign_in_by_name(std::string_view username, std::optional<std::string_view> password) const;
    // GET /api/sign-in-methods: the ways this server takes for signing in.
    BackendResult<SignInMethods> sign_in_methods() const;
    // GET /api/me with the session: the account.
    BackendResult<Player> me(std::string_view token) const;
    // PUT /api/me/username with {"username":...}: the account after the change.
    BackendResult<Player> pick_username(std::string_view token, std::string_view username) const;

    // Copies share one connection pool, DNS cache and TLS session cache.
    struct Agent;

private:
    std::string base_;
    std::shared_ptr<Agent> agent_;
};

// The standard reason phrase of an HTTP status code ("Service Unavailable" for 503), or an
// empty text for a code without one.
std::string_view reason_phrase(long status);

// Reads a `Player` from a reply: an object with a string `id` and an optional `username`
// that is a string or null; other members are ignored.
BackendResult<Player> parse_player(const nlohmann::json& value);

// How a reply that arrived is read, by status and body: a sign-in's, and an account's (the
// replies of `me` and `pick_username`). A 401 to the sign-in is `Refused` with the server's
// reason; a 401 to the others, made with a session, is `Unauthorized`.
BackendResult<SignedIn> read_sign_in_reply(long status, std::string_view body);
BackendResult<Player> read_player_reply(long status, std::string_view body);
// How the sign-in methods' reply is read. A refusal (any 4xx: a 404, or a 401 from a service
// that wants a session everywhere) means a server that predates the question, which takes
// the provider's ID tokens alone. Anything but that or a 200 with an object whose
// `methods` is an array of strings ("google", "name"; others are ignored) and whose optional
// `password` is a boolean is `Reply`: whatever answered is not a game server.
BackendResult<SignInMethods> read_methods_reply(long status, std::string_view body);

}  // namespace vb::account
