// The players' accounts and their sessions, kept in one SQLite database file or in a
// PostgreSQL database that several game servers share. An account belongs to one sign-in
// provider subject ("google:1234", "dev:alice") or was made by name sign-in, and may carry a
// username; a session token stands for an account until it is forgotten. The database holds
// only the SHA-256 hashes of session tokens, never the tokens themselves, so a copy of it
// signs nobody in.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vb::server {

struct Account {
    std::string id;  // opaque and stable: 32 lower-case hex digits of random bytes
    std::optional<std::string> username;

    friend bool operator==(const Account&, const Account&) = default;
};

struct AccountError {
    enum class Kind {
        Refused,  // the player asked for something not allowed; `text` is shown to them as is
        Failed,   // the database failed; `text` is for the server's log
    };
    Kind kind;
    std::string text;
};

template <typename T>
using AccountResult = std::expected<T, AccountError>;

// What a successful sign-in gives: a new session token and the account it stands for.
using NewSession = std::pair<std::string, Account>;

struct AccountStoreOptions {
    // A session unused for longer than this is forgotten: it signs nobody in any more.
    std::chrono::seconds session_lifetime = std::chrono::days(60);
    // The time now, in seconds since 1970 (UTC); the system clock when empty.
    std::function<std::int64_t()> clock;
};

class AccountBackend;

// The store owns its database connection and prepared statements; it is movable, not
// copyable. It is used from one thread only (the server's database worker): the connection is
// not shared. Every operation that writes more than one row is one transaction, and what must
// be unique (a subject, a username in any case) is left to the database's unique indexes, so
// any number of stores on one database (other processes, other game servers) stay right.
//
// Sessions end on sign-out, or when unused for the session lifetime. A session's last use is
// written at most once a day, so that checking a session almost never writes.
//
// A new file, and the journal files SQLite keeps beside it, can be read by the owner alone.
class AccountStore {
public:
    // Opens the database at `location`, creating its tables when it is new: a PostgreSQL
    // connection URI ("postgresql://..." or "postgres://..."; see is_database_address), else
    // an SQLite file, where ":memory:" gives a private database that lives as long as the
    // store (for tests). The error names the database and says what went wrong.
    static std::expected<AccountStore, std::string> open(const std::filesystem::path& location,
                                                         AccountStoreOptions options = {});

    AccountStore(AccountStore&&) noexcept;
    AccountStore& operator=(AccountStore&&) noexcept;
    ~AccountStore();

    // Finds the account of a provider subject, creating it on the first sign-in, and
    // issues a new session for it: 128 random bits as 32 lower-case hex digits. Earlier
    // sessions of the account stay valid.
    AccountResult<NewSession> sign_in(std::string_view subject);

    // Makes a new account that has the username `name` from the start (under a subject of
    // its own, "name:" and its id) and issues a session for it. Checking the name and
    // inserting it are one statement under the database's write lock, so of two sign-ins
    // with one name, from any connection to the file, one alone succeeds. Refusals are
    // Kind::Refused: the name breaks the username rules, or it is taken (taken_username).
    AccountResult<NewSession> create_named(std::string_view name);

    // The account that a session token stands for, or nothing for an empty, unknown, expired
    // or forgotten token. Records the session's use when the last record is a day old.
    AccountResult<std::optional<Account>> by_session(std::string_view token);

    // Forgets a session (signing out). Forgetting an unknown token is no error.
    AccountResult<void> sign_out(std::string_view token);

    // Gives the account a username: 3 to 16 ASCII letters, digits or underscores, held by
    // no other account in any mix of upper and lower case. Setting one's own name again, or
    // the same name in another case, is allowed. Refusals are Kind::Refused with the reason.
    AccountResult<Account> set_username(std::string_view account_id, std::string_view name);

private:
    AccountStore(std::unique_ptr<AccountBackend> backend, AccountStoreOptions options);
    std::int64_t now() const;

    std::unique_ptr<AccountBackend> backend_;
    AccountStoreOptions options_;
};

// Whether a database location is a PostgreSQL connection URI rather than a file.
bool is_database_address(std::string_view location);

// What a refusal says when another account holds the username in any case.
inline constexpr std::string_view taken_username = "that username is taken";

// Why `name` cannot be a username (3 to 16 ASCII letters, digits or underscores), or nothing
// when its form is good.
std::optional<std::string> username_problem(std::string_view name);

}  // namespace vb::server
