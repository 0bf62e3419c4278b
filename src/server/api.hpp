// The server's HTTP API, apart from the socket that carries it: signing in with the sign-in
// provider's ID token, the signed-in account, and choosing a username. Replies are JSON; a
// refusal carries a string `error` a player can read.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/accounts.hpp"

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
};

struct ApiResponse {
    unsigned status = 200;
    std::string body;  // JSON
};

class Api {
public:
    Api(AccountStore& accounts, IdTokenCheckFn check) : accounts_(accounts), check_(std::move(check)) {}

    ApiResponse handle(const ApiRequest& request);

    // The account of a "Bearer <token>" header value (or of a bare token), when signed in.
    std::expected<std::optional<Account>, AccountError> account_of(std::string_view token);

private:
    ApiResponse sign_in(std::string_view body);
    ApiResponse me(std::string_view authorization);
    ApiResponse pick_username(std::string_view authorization, std::string_view body);

    AccountStore& accounts_;
    IdTokenCheckFn check_;
};

// An account as the API shows it: {"id":...,"username":... or null}.
std::string player_json(const Account& account);

}  // namespace vb::server
