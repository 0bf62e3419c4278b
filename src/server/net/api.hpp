// The server's HTTP API, apart from the socket that carries it: the ways this server takes
// for signing in, signing in with the sign-in provider's ID token or with a username alone
// (name sign-in, optionally behind the server password), the signed-in account, and choosing
// a username. Replies are JSON; a refusal carries a string `error` a player can read.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/accounts/accounts.hpp"
#include "server/accounts/server_password.hpp"

namespace vb::server {

// Checks an ID token and gives the account's subject at the provider ("google:<sub>"), or the
// reason it was refused.
using IdTokenCheckFn = std::function<std::expected<std::string, std::string>(std::string_view)>;

// The development sign-in: ID tokens written "dev:NAME" (NAME 1 to 32 letters, digits or
// underscores) sign in as the account "dev:NAME". For a server on a loopback address only.
std::expected<std::string, std::string> check_dev_token(std::string_view id_token);

struct ApiRequest {
    std::string_view method;         // "GET", "POST", "PUT", ...
    std::string_view target;         // path and query
    std::string_view authorization;  // the Authorization header, empty when absent
    std::string_view body;
    std::string_view address;  // the peer's, as the per-address limits count it
};

struct ApiResponse {
    unsigned status = 200;
    std::string body;          // JSON
    unsigned retry_after = 0;  // whole seconds for a Retry-After header; 0: none
};

// How players may sign in on this server.
struct SignInSettings {
    bool id_tokens = true;  // POST /api/auth/google (told as the method "google")
    bool names = false;     // POST /api/auth/name (told as "name")
    // Asked of every name sign-in when set; never logged.
    std::optional<std::string> password;
    PasswordLockout::Settings lockout;
    // The time now for the lockout; the steady clock when empty.
    std::function<std::chrono::steady_clock::time_point()> clock;
};

// How a sign-in ended: signed in; a request that was not one; an ID token that was refused;
// the accounts database failing.
enum class SignInOutcome { Ok, BadRequest, Refused, Unavailable };
inline constexpr std::size_t sign_in_outcome_count = 4;

// What the API tells its owner as it goes, for the server's metrics; either may be empty.
struct ApiObserver {
    std::function<void(SignInOutcome)> sign_in;
    std::function<void(std::chrono::steady_clock::duration)> database_call;  // each call's time
};

// Its calls block on the account store, so the server makes them on its database worker;
// the observer is called on that thread too, and so the lockout of wrong passwords is kept
// there with no lock of its own.
class Api {
public:
    Api(AccountStore& accounts, IdTokenCheckFn check, ApiObserver observer = {}, SignInSettings sign_in = {});

    ApiResponse handle(const ApiRequest& request);

    // The account of a "Bearer <token>" header value (or of a bare token), when signed in.
    std::expected<std::optional<Account>, AccountError> account_of(std::string_view token);

private:
    ApiResponse sign_in(std::string_view body);
    ApiResponse methods() const;
    ApiResponse sign_in_by_name(std::string_view body, std::string_view address);
    ApiResponse me(std::string_view authorization);
    ApiResponse pick_username(std::string_view authorization, std::string_view body);
    ApiResponse signed_in(SignInOutcome outcome, ApiResponse response);
    // Runs one call of the account store, telling the observer how long it took.
    template <class Call>
    auto timed(Call&& call) {
        const auto began = std::chrono::steady_clock::now();
        auto result = call();
        if (observer_.database_call) observer_.database_call(std::chrono::steady_clock::now() - began);
        return result;
    }

    AccountStore& accounts_;
    IdTokenCheckFn check_;
    ApiObserver observer_;
    SignInSettings sign_in_;
    std::optional<ServerPassword> password_;
    PasswordLockout lockout_;
};

// An account as the API shows it: {"id":...,"username":... or null}.
std::string player_json(const Account& account);

}  // namespace vb::server
