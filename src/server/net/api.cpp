// The server's HTTP API. See api.hpp.
#include "server/net/api.hpp"

#include <nlohmann/json.hpp>

#include "core/json_parse.hpp"
#include "core/text.hpp"
#include "server/net/server.hpp"

namespace vb::server {
namespace {

using nlohmann::json;

// Building the body through the JSON library escapes quotes and control characters in `text`. The
// text must be valid UTF-8, since `dump` throws otherwise.
ApiResponse refusal(unsigned status, std::string_view text) { return {status, json{{"error", text}}.dump()}; }

// A refusal carries the store's own text to the client; any other kind gets the fixed sentence
// below, and its text goes no further. `sign_in_by_name` handles a refusal itself, as it wants 409
// and not 400.
ApiResponse failure(const AccountError& error) {
    if (error.kind == AccountError::Kind::Refused) return refusal(400, error.text);
    // The database failing, or away: the service is unavailable for the moment, not broken.
    return refusal(503, "the server could not reach its accounts; try again later");
}

// The one string member `name` of a JSON object body, read by the strict reader: a body
// that names a member twice, or nests without end, is not a request.
std::expected<std::string, std::string> string_member(std::string_view body, const char* name) {
    const auto parsed = parse_json(body);
    if (!parsed || !parsed->is_object()) return std::unexpected("the request body is not a JSON object");
    const json& value = *parsed;
    const auto it = value.find(name);
    // A missing member and one of the wrong type, as in {"username": 5}, get the same answer.
    if (it == value.end() || !it->is_string()) return std::unexpected(cat("the request needs a string \"", name, "\""));
    return it->get<std::string>();
}

// The token of an "Authorization: Bearer <token>" header value.
std::string_view bearer_token(std::string_view authorization) {
    constexpr std::string_view prefix = "Bearer ";
    // "Bearer " with nothing after it counts as no token, so an empty result is the one sign
    // callers need to test for.
    if (authorization.size() <= prefix.size()) return {};
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char a = authorization[i], b = prefix[i];
        // Setting bit 0x20 folds ASCII letters to lower case ('B' is 0x42 and becomes 0x62, 'b'),
        // so "bearer abc" is taken as well: HTTP scheme names ignore case.
        if ((a | 0x20) != (b | 0x20)) return {};
    }
    return authorization.substr(prefix.size());
}

// Compares the whole path, so "/api/me" does not also catch "/api/me/username", and the order of
// the tests in `handle` does not matter.
bool path_is(std::string_view target, std::string_view path) {
    const std::size_t query = target.find('?');
    return target.substr(0, query) == path;
}

}  // namespace

// Returns the token whole, prefix included, as the account's subject: "dev:ann" can then never
// equal a provider subject, which starts with "google:".
std::expected<std::string, std::string> check_dev_token(std::string_view id_token) {
    constexpr std::string_view prefix = "dev:";
    if (!id_token.starts_with(prefix)) return std::unexpected("a development sign-in token is written dev:NAME");
    const std::string_view name = id_token.substr(prefix.size());
    if (name.empty() || name.size() > 32) return std::unexpected("a development sign-in name has 1 to 32 characters");
    for (const char c : name) {
        // The ranges are spelled out so that the result does not depend on the locale; a byte
        // outside ASCII is refused.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return std::unexpected("a development sign-in name has only letters, digits and underscores");
    }
    return std::string(id_token);
}

namespace {

// An account without a username still has the member, as null, so a client can tell "none chosen
// yet" without testing whether the key exists.
json player_value(const Account& account) {
    json player{{"id", account.id}};
    player["username"] = account.username ? json(*account.username) : json(nullptr);
    return player;
}

}  // namespace

std::string player_json(const Account& account) { return player_value(account).dump(); }

// `lockout_` is built from the member `sign_in_`, as the parameter has been moved from by then.
// Members are initialised in the order the class declares them, so `sign_in_` must stay declared
// before `lockout_`.
Api::Api(AccountStore& accounts, IdTokenCheckFn check, ApiObserver observer, SignInSettings sign_in)
        : accounts_(accounts),
          check_(std::move(check)),
          observer_(std::move(observer)),
          sign_in_(std::move(sign_in)),
          lockout_(sign_in_.lockout) {
    // Must come before the reset below, which drops the plain text it reads. From here on
    // `password_` alone says whether a password is asked for.
    if (sign_in_.password) password_.emplace(*sign_in_.password);
    sign_in_.password.reset();  // only its digest is kept
}

// Each route checks its method before whether it is switched on, so a GET of a disabled sign-in
// path gets 405 and a POST gets 404. Neither answer reaches the observer, which hears only of
// attempts that get as far as the two sign-in methods.
ApiResponse Api::handle(const ApiRequest& request) {
    // The names bind by position, so they must follow the order of the members of `ApiRequest`.
    const auto& [method, target, authorization, body, address] = request;
    if (path_is(target, "/api/sign-in-methods")) {
        if (method != "GET") return refusal(405, "use GET for the sign-in methods");
        return methods();
    }
    if (path_is(target, "/api/auth/google")) {
        if (method != "POST") return refusal(405, "use POST to sign in");
        if (!sign_in_.id_tokens) return refusal(404, "this server does not take provider sign-in");
        return sign_in(body);
    }
    if (path_is(target, "/api/auth/name")) {
        if (method != "POST") return refusal(405, "use POST to sign in");
        if (!sign_in_.names) return refusal(404, "this server does not take name sign-in");
        return sign_in_by_name(body, address);
    }
    if (path_is(target, "/api/me")) {
        if (method != "GET") return refusal(405, "use GET for the account");
        return me(authorization);
    }
    if (path_is(target, "/api/me/username")) {
        if (method != "PUT") return refusal(405, "use PUT to choose a username");
        return pick_username(authorization, body);
    }
    return refusal(404, "no such address");
}

// Takes a full "Bearer abc" value or the bare "abc". The result has three states: an error when
// the store failed, an empty optional when there is no account for the token, or the account. An
// empty token is answered without a database call.
std::expected<std::optional<Account>, AccountError> Api::account_of(std::string_view token) {
    const std::string_view bearer = bearer_token(token);
    const std::string_view bare = bearer.empty() ? token : bearer;
    if (bare.empty()) return std::optional<Account>();
    return timed([&] { return accounts_.by_session(bare); });
}

// Every return of `sign_in` and `sign_in_by_name` passes through here, so each attempt is reported
// once; a new return there must do the same. The observer may be unset, and calling an empty
// `std::function` would throw.
ApiResponse Api::signed_in(SignInOutcome outcome, ApiResponse response) {
    if (observer_.sign_in) observer_.sign_in(outcome);
    return response;
}

ApiResponse Api::sign_in(std::string_view body) {
    const auto id_token = string_member(body, "id_token");
    if (!id_token) return signed_in(SignInOutcome::BadRequest, refusal(400, id_token.error()));
    // The account store sees only the subject this check hands back, never the raw token from the
    // request.
    const auto subject = check_(*id_token);
    if (!subject)
        return signed_in(SignInOutcome::Refused, refusal(401, cat("the sign-in was refused: ", subject.error())));
    const auto session = timed([&] { return accounts_.sign_in(*subject); });
    if (!session) {
        // The outcome and the status are chosen apart: a refusal by the store counts as `Refused`
        // but is sent as 400, while a failed check above is sent as 401.
        const bool refused = session.error().kind == AccountError::Kind::Refused;
        return signed_in(refused ? SignInOutcome::Refused : SignInOutcome::Unavailable, failure(session.error()));
    }
    const json reply{{"session_token", session->first}, {"user", player_value(session->second)}};
    return signed_in(SignInOutcome::Ok, {200, reply.dump()});
}

ApiResponse Api::methods() const {
    // Starts as an explicit array so that a server with both ways switched off answers [] and not
    // null. With both on and no password the body is
    // {"methods":["google","name"],"password":false}.
    json methods = json::array();
    if (sign_in_.id_tokens) methods.push_back("google");
    if (sign_in_.names) methods.push_back("name");
    return {200, json{{"methods", std::move(methods)}, {"password", password_.has_value()}}.dump()};
}

// Name sign-in makes a new account: a returning player comes back with the saved session,
// since signing in again as an existing name would let anyone take anyone's account. An
// address that keeps guessing the password wrong is made to wait before it is heard again.
ApiResponse Api::sign_in_by_name(std::string_view body, std::string_view address) {
    const std::string group = address_group(address);
    // One reading of the clock serves both the wait check and the record of a wrong guess; a clock
    // in the settings replaces the steady one.
    const auto now = sign_in_.clock ? sign_in_.clock() : std::chrono::steady_clock::now();
    // Checked before the body is even parsed, so a waiting address gets 429 whatever it sends, the
    // right password included.
    if (const unsigned wait = lockout_.wait_left(group, now)) {
        ApiResponse locked = refusal(429, cat("too many wrong passwords from this address; try again in ", wait, " s"));
        locked.retry_after = wait;
        return signed_in(SignInOutcome::Refused, std::move(locked));
    }

    const auto parsed = parse_json(body);
    if (!parsed || !parsed->is_object())
        return signed_in(SignInOutcome::BadRequest, refusal(400, "the request body is not a JSON object"));
    const auto username = parsed->find("username");
    if (username == parsed->end() || !username->is_string())
        return signed_in(SignInOutcome::BadRequest, refusal(400, R"(the request needs a string "username")"));
    const std::string& name = username->get_ref<const std::string&>();
    // A malformed name is turned away before the password is looked at, so it does not count as a
    // wrong guess.
    if (auto problem = username_problem(name)) return signed_in(SignInOutcome::BadRequest, refusal(400, *problem));

    if (password_) {
        const auto given = parsed->find("password");
        // A password that is missing or not a string counts as a wrong one and goes to the lockout
        // like any other guess.
        const bool right =
            given != parsed->end() && given->is_string() && password_->matches(given->get_ref<const std::string&>());
        if (!right) {
            lockout_.wrong(group, now);
            return signed_in(SignInOutcome::Refused, refusal(401, "wrong password for this server"));
        }
        // Told before the account is made, so a right password counts as right even when the name
        // turns out to be taken.
        lockout_.right(group);
    }

    const auto session = timed([&] { return accounts_.create_named(name); });
    if (!session) {
        if (session.error().kind == AccountError::Kind::Refused)  // the form was checked above: taken
            return signed_in(SignInOutcome::Refused, refusal(409, session.error().text));
        return signed_in(SignInOutcome::Unavailable, failure(session.error()));
    }
    const json reply{{"session_token", session->first}, {"user", player_value(session->second)}};
    return signed_in(SignInOutcome::Ok, {200, reply.dump()});
}

// Two layers are tested in turn: `!account` means the store call failed (503 unless it was a
// refusal), `!*account` means it worked but the session matches no account (401).
ApiResponse Api::me(std::string_view authorization) {
    const std::string_view token = bearer_token(authorization);
    if (token.empty()) return refusal(401, "not signed in");
    const auto account = timed([&] { return accounts_.by_session(token); });
    if (!account) return failure(account.error());
    if (!*account) return refusal(401, "this session is no longer valid");
    return {200, player_json(**account)};
}

// The session is settled before the body is read, so a caller who is not signed in gets 401 even
// with a malformed body.
ApiResponse Api::pick_username(std::string_view authorization, std::string_view body) {
    const std::string_view token = bearer_token(authorization);
    if (token.empty()) return refusal(401, "not signed in");
    const auto account = timed([&] { return accounts_.by_session(token); });
    if (!account) return failure(account.error());
    if (!*account) return refusal(401, "this session is no longer valid");
    const auto name = string_member(body, "username");
    if (!name) return refusal(400, name.error());
    const auto changed = timed([&] { return accounts_.set_username((*account)->id, *name); });
    if (!changed) return failure(changed.error());
    // Answers with the account `set_username` returned, since the one looked up earlier still has
    // the old name.
    return {200, player_json(*changed)};
}

}  // namespace vb::server
