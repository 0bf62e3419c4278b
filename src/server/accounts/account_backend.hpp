// What the account store asks of a database, whichever it is (SQLite, PostgreSQL): the few
// statements behind the store's operations, each taking values the store has already made
// (ids, token hashes, the time). The store keeps the rules (token form, expiry, username
// form); a backend keeps the data and its uniqueness under concurrent writers.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "server/accounts/accounts.hpp"

namespace vb::server {

// A session token's SHA-256 hash: what the database keeps instead of the token.
using TokenHash = std::array<unsigned char, 32>;

// A session found by its hash: the account, and when the session was last recorded as used.
struct FoundSession {
    Account account;
    std::int64_t used_at = 0;
};

class AccountBackend {
public:
    virtual ~AccountBackend() = default;

    // The account of `subject`, made with the id `new_id` when there is none, and a session
    // `hash` for it, in one transaction.
    virtual AccountResult<Account> sign_in(std::string_view subject, std::string_view new_id, const TokenHash& hash,
                                           std::int64_t now) = 0;
    // A new account with a username and a session for it, in one transaction; a name held in
    // any case is Refused with `taken_username`, decided by the database's unique index.
    virtual AccountResult<void> create_named(std::string_view id, std::string_view subject, std::string_view name,
                                             const TokenHash& hash, std::int64_t now) = 0;
    virtual AccountResult<std::optional<FoundSession>> find_session(const TokenHash& hash) = 0;
    virtual AccountResult<void> touch_session(const TokenHash& hash, std::int64_t now) = 0;
    virtual AccountResult<void> delete_session(const TokenHash& hash) = 0;
    // Sets the username; Refused with `taken_username` when another account holds it in any
    // case; false when no account has the id.
    virtual AccountResult<bool> set_username(std::string_view id, std::string_view name) = 0;
};

inline AccountError account_failure(std::string text) { return {AccountError::Kind::Failed, std::move(text)}; }
inline AccountError account_refusal(std::string text) { return {AccountError::Kind::Refused, std::move(text)}; }

// The layout the database backends read and write; a database of a higher layout was made by
// a newer server and is left alone.
inline constexpr int account_layout_version = 2;

// The backends, each opened with its tables made or brought to the current layout; the error
// names the database (never a password in its address) and says what went wrong.
std::expected<std::unique_ptr<AccountBackend>, std::string> open_sqlite_accounts(const std::filesystem::path& file);
std::expected<std::unique_ptr<AccountBackend>, std::string> open_postgres_accounts(std::string_view address);

}  // namespace vb::server
