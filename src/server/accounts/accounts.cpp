// The account store's rules, whichever database keeps its data: session tokens and their
// hashes, expiry, the username's form, and which database a location names.
#include "server/accounts/accounts.hpp"

#include <chrono>
#include <cstddef>
#include <span>
#include <vector>

#include <openssl/evp.h>

#include "core/text.hpp"
#include "server/accounts/account_backend.hpp"
#include "server/base/secure_random.hpp"

namespace vb::server {
namespace {

// A session's last use is written again once the record is this old.
constexpr std::int64_t use_record_interval = 24 * 60 * 60;

// The subject of an account made by name sign-in: this and the account's id.
constexpr std::string_view named_subject_prefix = "name:";

constexpr std::size_t token_bytes = 16;  // 128 bits
constexpr std::size_t account_id_bytes = 16;
constexpr std::size_t username_min = 3;
constexpr std::size_t username_max = 16;

std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string hex(std::span<const std::byte> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::byte b : bytes) {
        text += digits[std::to_integer<unsigned>(b) >> 4];
        text += digits[std::to_integer<unsigned>(b) & 0xf];
    }
    return text;
}

// `count` fresh random bytes as lower-case hex.
std::expected<std::string, std::string> random_hex(std::size_t count) {
    std::vector<std::byte> bytes(count);
    if (auto drawn = secure_random_bytes(bytes); !drawn) return std::unexpected(drawn.error());
    return hex(bytes);
}

// The one form of token that sign_in issues. Anything else cannot be a session, so it is
// answered without a query.
bool looks_like_token(std::string_view token) {
    if (token.size() != token_bytes * 2) return false;
    for (const char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// What the sessions table keeps of a token. A token carries 128 random bits, so a plain
// hash is enough: there is nothing to guess from it, and no salt or slow hash would help.
// The lookup by hash also means a timing difference in the index search reveals bytes of
// the hash, not of the token.
std::optional<TokenHash> token_hash(std::string_view token) {
    TokenHash hash{};
    unsigned int size = 0;
    if (EVP_Digest(token.data(), token.size(), hash.data(), &size, EVP_sha256(), nullptr) != 1 || size != hash.size()) {
        return std::nullopt;
    }
    return hash;
}

bool is_username_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// The reason a name cannot be a username, or nothing when it can (as far as its form goes).
// The characters are checked first, so that the length counted is one of ASCII characters.
std::optional<std::string> username_problem(std::string_view name) {
    for (const char c : name) {
        if (!is_username_character(c)) return "a username has only letters, digits and underscores";
    }
    if (name.size() < username_min || name.size() > username_max) {
        return "a username has 3 to 16 characters";
    }
    return std::nullopt;
}

namespace {

// What a new session needs: its token, the token's hash, and an id for an account that
// may be made with it.
struct Fresh {
    std::string token;
    TokenHash hash;
    std::string account_id;
};

AccountResult<Fresh> fresh_session() {
    auto token = random_hex(token_bytes);
    if (!token) return std::unexpected(account_failure(token.error()));
    auto id = random_hex(account_id_bytes);
    if (!id) return std::unexpected(account_failure(id.error()));
    const auto hash = token_hash(*token);
    if (!hash) return std::unexpected(account_failure("hashing a session token failed"));
    return Fresh{std::move(*token), *hash, std::move(*id)};
}

}  // namespace

AccountStore::AccountStore(std::unique_ptr<AccountBackend> backend, AccountStoreOptions options)
        : backend_(std::move(backend)), options_(std::move(options)) {}
AccountStore::AccountStore(AccountStore&&) noexcept = default;
AccountStore& AccountStore::operator=(AccountStore&&) noexcept = default;
AccountStore::~AccountStore() = default;

bool is_database_address(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::expected<AccountStore, std::string> AccountStore::open(const std::filesystem::path& location,
                                                            AccountStoreOptions options) {
    const std::string text = location.string();
    auto backend = is_database_address(text) ? open_postgres_accounts(text) : open_sqlite_accounts(location);
    if (!backend) return std::unexpected(backend.error());
    return AccountStore(std::move(*backend), std::move(options));
}

std::int64_t AccountStore::now() const { return options_.clock ? options_.clock() : unix_seconds(); }

AccountResult<NewSession> AccountStore::sign_in(std::string_view subject) {
    if (subject.empty()) return std::unexpected(account_failure("a sign-in needs the provider's subject"));
    // Accounts made by name sign-in have subjects of this form, which no provider signs in to.
    if (subject.starts_with(named_subject_prefix))
        return std::unexpected(account_failure("a provider's subject does not begin with \"name:\""));

    auto fresh = fresh_session();
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    auto account = backend_->sign_in(subject, fresh->account_id, fresh->hash, now());
    if (!account) return std::unexpected(std::move(account.error()));
    return NewSession{std::move(fresh->token), std::move(*account)};
}

AccountResult<NewSession> AccountStore::create_named(std::string_view name) {
    if (auto problem = username_problem(name)) return std::unexpected(account_refusal(std::move(*problem)));
    auto fresh = fresh_session();
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    const std::string subject = cat(named_subject_prefix, fresh->account_id);
    if (auto made = backend_->create_named(fresh->account_id, subject, name, fresh->hash, now()); !made) {
        return std::unexpected(std::move(made.error()));
    }
    return NewSession{std::move(fresh->token), Account{std::move(fresh->account_id), std::string(name)}};
}

AccountResult<std::optional<Account>> AccountStore::by_session(std::string_view token) {
    if (!looks_like_token(token)) return std::nullopt;
    const auto hash = token_hash(token);
    if (!hash) return std::unexpected(account_failure("hashing a session token failed"));

    auto found = backend_->find_session(*hash);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::nullopt;
    const std::int64_t time = now();
    const std::int64_t used_at = (*found)->used_at;
    if (time - used_at > options_.session_lifetime.count()) {
        // Expired: as good as unknown. Forgetting it is tidying up, so a failure to is no error.
        (void)backend_->delete_session(*hash);
        return std::nullopt;
    }
    // The session is good whether or not its use gets written; a failure waits for next time.
    if (time - used_at >= use_record_interval) (void)backend_->touch_session(*hash, time);
    return std::move((*found)->account);
}

AccountResult<void> AccountStore::sign_out(std::string_view token) {
    if (!looks_like_token(token)) return {};
    const auto hash = token_hash(token);
    if (!hash) return std::unexpected(account_failure("hashing a session token failed"));
    return backend_->delete_session(*hash);
}

AccountResult<Account> AccountStore::set_username(std::string_view account_id, std::string_view name) {
    if (auto problem = username_problem(name)) return std::unexpected(account_refusal(std::move(*problem)));
    auto changed = backend_->set_username(account_id, name);
    if (!changed) return std::unexpected(std::move(changed.error()));
    if (!*changed) return std::unexpected(account_failure(cat("no account has the id ", account_id)));
    return Account{std::string(account_id), std::string(name)};
}

}  // namespace vb::server
