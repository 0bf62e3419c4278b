// The account store on SQLite. Every statement is prepared from a constant text and takes
// its values through bindings; nothing a player sends ever ends up in SQL text.
#include "server/accounts.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <sqlite3.h>

#include "core/text.hpp"
#include "server/secure_random.hpp"

namespace vb::server {
namespace {

// The layout that this code reads and writes, kept in the file's user_version. A file of a
// higher version was made by a newer server and is left alone.
constexpr int schema_version = 2;

// Run once on a new file, in one transaction. The username's UNIQUE constraint uses the
// column's NOCASE collation, so "Ace" and "ACE" cannot both exist; usernames are ASCII,
// which is all that NOCASE folds.
constexpr const char* schema[] = {
    "CREATE TABLE accounts ("
    " id TEXT PRIMARY KEY NOT NULL,"
    " subject TEXT NOT NULL UNIQUE,"
    " username TEXT COLLATE NOCASE UNIQUE,"
    " created_at INTEGER NOT NULL)",
    "CREATE TABLE sessions ("
    " token_hash BLOB PRIMARY KEY NOT NULL,"
    " account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " created_at INTEGER NOT NULL,"
    " used_at INTEGER NOT NULL)",
    "CREATE INDEX sessions_by_account ON sessions(account_id)",
    "PRAGMA user_version = 2",  // schema_version
};

// From layout 1, whose sessions did not record their last use: each counts as used when made.
constexpr const char* from_version_1[] = {
    "ALTER TABLE sessions ADD COLUMN used_at INTEGER NOT NULL DEFAULT 0",
    "UPDATE sessions SET used_at = created_at",
    "PRAGMA user_version = 2",
};

// A session's last use is written again once the record is this old.
constexpr std::int64_t use_record_interval = 24 * 60 * 60;

// How long a statement waits for another process's lock on the file before failing.
constexpr int busy_timeout_ms = 5000;

// The subject of an account made by name sign-in: this and the account's id.
constexpr std::string_view named_subject_prefix = "name:";

constexpr std::size_t token_bytes = 16;  // 128 bits
constexpr std::size_t account_id_bytes = 16;
constexpr std::size_t username_min = 3;
constexpr std::size_t username_max = 16;

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

using Hash = std::array<unsigned char, 32>;

AccountError failed(sqlite3* db) {
    return {AccountError::Kind::Failed, cat("the account database failed: ", sqlite3_errmsg(db))};
}
AccountError failed(std::string text) { return {AccountError::Kind::Failed, std::move(text)}; }
AccountError refused(std::string text) { return {AccountError::Kind::Refused, std::move(text)}; }

// One use of a prepared statement: binds values, steps, reads columns, and hands the
// statement back reset and unbound however the use ends. Bound values are not copied, so
// they must outlive the use.
class Use {
public:
    explicit Use(sqlite3_stmt* statement) : statement_(statement) {}
    ~Use() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    // A null pointer would bind SQL NULL, so an empty view is bound from a real "".
    Use& text(int index, std::string_view value) {
        if (ok_)
            ok_ = sqlite3_bind_text(statement_, index, value.empty() ? "" : value.data(),
                                    static_cast<int>(value.size()), SQLITE_STATIC) == SQLITE_OK;
        return *this;
    }
    Use& blob(int index, std::span<const unsigned char> value) {
        if (ok_)
            ok_ = sqlite3_bind_blob(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC) ==
                  SQLITE_OK;
        return *this;
    }
    Use& integer(int index, std::int64_t value) {
        if (ok_) ok_ = sqlite3_bind_int64(statement_, index, value) == SQLITE_OK;
        return *this;
    }

    // SQLITE_ROW, SQLITE_DONE or the (extended) error code; a failed bind counts as an error.
    int step() { return ok_ ? sqlite3_step(statement_) : SQLITE_MISUSE; }

    std::string column_text(int column) const {
        const auto* bytes = sqlite3_column_text(statement_, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                                   static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                     : std::string();
    }
    std::optional<std::string> column_optional_text(int column) const {
        if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
        return column_text(column);
    }
    int column_int(int column) const { return sqlite3_column_int(statement_, column); }
    std::int64_t column_int64(int column) const { return sqlite3_column_int64(statement_, column); }

private:
    sqlite3_stmt* statement_;
    bool ok_ = true;
};

std::expected<Statement, std::string> prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    const int code = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    Statement statement(raw);
    if (code != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(db)));
    return statement;
}

// Runs a statement that needs no values to its end, ignoring any rows it gives.
std::expected<void, std::string> run(sqlite3* db, const char* sql) {
    auto statement = prepare(db, sql);
    if (!statement) return std::unexpected(statement.error());
    int code = SQLITE_ROW;
    while (code == SQLITE_ROW) code = sqlite3_step(statement->get());
    if (code != SQLITE_DONE) return std::unexpected(std::string(sqlite3_errmsg(db)));
    return {};
}

// Rolls back unless committed, so that an early return leaves nothing half-written.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) {}
    ~Transaction() {
        if (open_) (void)run(db_, "ROLLBACK");
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // IMMEDIATE takes the write lock at once, so a read-then-write cannot meet another
    // writer halfway through.
    std::expected<void, std::string> begin() {
        auto result = run(db_, "BEGIN IMMEDIATE");
        open_ = result.has_value();
        return result;
    }
    std::expected<void, std::string> commit() {
        auto result = run(db_, "COMMIT");
        if (result) open_ = false;
        return result;
    }

private:
    sqlite3* db_;
    bool open_ = false;
};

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
std::optional<Hash> token_hash(std::string_view token) {
    Hash hash{};
    unsigned int size = 0;
    if (EVP_Digest(token.data(), token.size(), hash.data(), &size, EVP_sha256(), nullptr) != 1 || size != hash.size()) {
        return std::nullopt;
    }
    return hash;
}

// The error text of a file that could not be opened, with the system's reason when there is
// one (a missing folder, a denied permission).
std::string open_failure(const std::filesystem::path& file, sqlite3* db) {
    std::string text = cat("cannot open the account database ", file.string());
    if (!db) return text + ": out of memory";
    text += cat(": ", sqlite3_errmsg(db));
    if (const int code = sqlite3_system_errno(db); code != 0) {
        text += cat(" (", std::system_category().message(code), ")");
    }
    return text;
}

// Makes a new file's tables, or checks that an existing file has the layout this code uses.
std::expected<void, std::string> ensure_schema(sqlite3* db) {
    Transaction transaction(db);
    if (auto began = transaction.begin(); !began) return began;

    auto read_version = prepare(db, "PRAGMA user_version");
    if (!read_version) return std::unexpected(read_version.error());
    Use use(read_version->get());
    if (use.step() != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(db)));
    const int version = use.column_int(0);

    if (version > schema_version) {
        return std::unexpected(
            cat("it was written by a newer server (layout ", version, ", this server knows ", schema_version, ")"));
    }
    if (version == 0) {
        for (const char* sql : schema) {
            if (auto made = run(db, sql); !made) return made;
        }
    }
    if (version == 1) {
        for (const char* sql : from_version_1) {
            if (auto moved = run(db, sql); !moved) return moved;
        }
    }
    return transaction.commit();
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

// The connection and the statements prepared on it. The database is declared first so that
// it is closed after the statements are finalized.
struct AccountStore::Connection {
    Database db;
    AccountStoreOptions options;
    std::int64_t now() const { return options.clock ? options.clock() : unix_seconds(); }
    Statement find_by_subject;
    Statement insert_account;
    Statement insert_named_account;
    Statement insert_session;
    Statement find_by_session;
    Statement touch_session;
    Statement delete_session;
    Statement update_username;
};

std::expected<AccountStore, std::string> AccountStore::open(const std::filesystem::path& file,
                                                            AccountStoreOptions options) {
    const bool in_memory = file == ":memory:";
    const auto folder = file.parent_path();
    std::error_code ignored;
    if (!in_memory && !folder.empty() && !std::filesystem::is_directory(folder, ignored)) {
        return std::unexpected(cat("cannot open the account database ", file.string(), ": the folder ", folder.string(),
                                   " does not exist"));
    }

    // A new file is made here, for the owner alone: SQLite gives the journal files it makes
    // beside it (-wal, -shm) the same permissions. An existing file keeps the ones it has.
    if (!in_memory) {
        const int made = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (made >= 0) ::close(made);
    }

    sqlite3* raw = nullptr;
    const auto name = file.u8string();
    const int code = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &raw,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    auto connection = std::make_unique<Connection>();
    connection->db.reset(raw);
    connection->options = std::move(options);
    if (code != SQLITE_OK) return std::unexpected(open_failure(file, raw));
    sqlite3* db = raw;

    const auto problem = [&](const std::string& what) {
        return std::unexpected(cat("cannot use the account database ", file.string(), ": ", what));
    };
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busy_timeout_ms);
    // The first statement that reads the file is where a file that is no database shows.
    // WAL lets a reader (a backup, an operator's query) work while the server writes.
    if (auto set = run(db, "PRAGMA journal_mode = WAL"); !set) return problem(set.error());
    if (auto set = run(db, "PRAGMA foreign_keys = ON"); !set) return problem(set.error());
    if (auto ready = ensure_schema(db); !ready) return problem(ready.error());

    const std::pair<Statement Connection::*, const char*> statements[] = {
        {&Connection::find_by_subject, "SELECT id, username FROM accounts WHERE subject = ?1"},
        {&Connection::insert_account, "INSERT INTO accounts (id, subject, created_at) VALUES (?1, ?2, ?3)"},
        {&Connection::insert_named_account,
         "INSERT INTO accounts (id, subject, username, created_at) VALUES (?1, ?2, ?3, ?4)"},
        {&Connection::insert_session,
         "INSERT INTO sessions (token_hash, account_id, created_at, used_at) VALUES (?1, ?2, ?3, ?3)"},
        {&Connection::find_by_session,
         "SELECT accounts.id, accounts.username, sessions.used_at FROM sessions"
         " JOIN accounts ON accounts.id = sessions.account_id WHERE sessions.token_hash = ?1"},
        {&Connection::touch_session, "UPDATE sessions SET used_at = ?1 WHERE token_hash = ?2"},
        {&Connection::delete_session, "DELETE FROM sessions WHERE token_hash = ?1"},
        {&Connection::update_username, "UPDATE accounts SET username = ?1 WHERE id = ?2"},
    };
    for (const auto& [member, sql] : statements) {
        auto statement = prepare(db, sql);
        if (!statement) return problem(statement.error());
        (*connection).*member = std::move(*statement);
    }
    return AccountStore(std::move(connection));
}

AccountStore::AccountStore(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
AccountStore::AccountStore(AccountStore&&) noexcept = default;
AccountStore& AccountStore::operator=(AccountStore&&) noexcept = default;
AccountStore::~AccountStore() = default;

AccountResult<NewSession> AccountStore::sign_in(std::string_view subject) {
    sqlite3* db = connection_->db.get();
    if (subject.empty()) return std::unexpected(failed("a sign-in needs the provider's subject"));
    // Accounts made by name sign-in have subjects of this form, which no provider signs in to.
    if (subject.starts_with(named_subject_prefix))
        return std::unexpected(failed("a provider's subject does not begin with \"name:\""));

    auto token = random_hex(token_bytes);
    if (!token) return std::unexpected(failed(token.error()));
    const auto hash = token_hash(*token);
    if (!hash) return std::unexpected(failed("hashing a session token failed"));
    const std::int64_t now = connection_->now();

    Transaction transaction(db);
    if (!transaction.begin()) return std::unexpected(failed(db));

    Account account;
    {
        Use find(connection_->find_by_subject.get());
        const int found = find.text(1, subject).step();
        if (found == SQLITE_ROW) {
            account = {find.column_text(0), find.column_optional_text(1)};
        } else if (found != SQLITE_DONE) {
            return std::unexpected(failed(db));
        }
    }
    if (account.id.empty()) {
        auto id = random_hex(account_id_bytes);
        if (!id) return std::unexpected(failed(id.error()));
        account.id = std::move(*id);
        Use insert(connection_->insert_account.get());
        if (insert.text(1, account.id).text(2, subject).integer(3, now).step() != SQLITE_DONE) {
            return std::unexpected(failed(db));
        }
    }
    {
        Use insert(connection_->insert_session.get());
        if (insert.blob(1, *hash).text(2, account.id).integer(3, now).step() != SQLITE_DONE) {
            return std::unexpected(failed(db));
        }
    }
    if (!transaction.commit()) return std::unexpected(failed(db));
    return NewSession{std::move(*token), std::move(account)};
}

AccountResult<NewSession> AccountStore::create_named(std::string_view name) {
    if (auto problem = username_problem(name)) return std::unexpected(refused(std::move(*problem)));
    sqlite3* db = connection_->db.get();

    auto token = random_hex(token_bytes);
    auto id = token ? random_hex(account_id_bytes) : token;
    if (!id) return std::unexpected(failed(id.error()));
    const auto hash = token_hash(*token);
    if (!hash) return std::unexpected(failed("hashing a session token failed"));
    const std::string subject = cat(named_subject_prefix, *id);
    const std::int64_t now = connection_->now();

    Transaction transaction(db);
    if (!transaction.begin()) return std::unexpected(failed(db));
    {
        // The username's UNIQUE index (NOCASE) is the check: no read comes before the insert.
        Use insert(connection_->insert_named_account.get());
        const int code = insert.text(1, *id).text(2, subject).text(3, name).integer(4, now).step();
        if (code == SQLITE_CONSTRAINT_UNIQUE) return std::unexpected(refused(std::string(taken_username)));
        if (code != SQLITE_DONE) return std::unexpected(failed(db));
    }
    {
        Use insert(connection_->insert_session.get());
        if (insert.blob(1, *hash).text(2, *id).integer(3, now).step() != SQLITE_DONE) {
            return std::unexpected(failed(db));
        }
    }
    if (!transaction.commit()) return std::unexpected(failed(db));
    return NewSession{std::move(*token), Account{std::move(*id), std::string(name)}};
}

AccountResult<std::optional<Account>> AccountStore::by_session(std::string_view token) {
    if (!looks_like_token(token)) return std::nullopt;
    const auto hash = token_hash(token);
    if (!hash) return std::unexpected(failed("hashing a session token failed"));

    Account account;
    std::int64_t used_at = 0;
    {
        Use find(connection_->find_by_session.get());
        const int found = find.blob(1, *hash).step();
        if (found == SQLITE_DONE) return std::nullopt;
        if (found != SQLITE_ROW) return std::unexpected(failed(connection_->db.get()));
        account = {find.column_text(0), find.column_optional_text(1)};
        used_at = find.column_int64(2);
    }
    const std::int64_t now = connection_->now();
    if (now - used_at > connection_->options.session_lifetime.count()) {
        // Expired: as good as unknown. Forgetting it is tidying up, so a failure to is no error.
        Use forget(connection_->delete_session.get());
        (void)forget.blob(1, *hash).step();
        return std::nullopt;
    }
    if (now - used_at >= use_record_interval) {
        // The session is good whether or not its use gets written; a failure waits for next time.
        Use touch(connection_->touch_session.get());
        (void)touch.integer(1, now).blob(2, *hash).step();
    }
    return account;
}

AccountResult<void> AccountStore::sign_out(std::string_view token) {
    if (!looks_like_token(token)) return {};
    const auto hash = token_hash(token);
    if (!hash) return std::unexpected(failed("hashing a session token failed"));

    Use forget(connection_->delete_session.get());
    if (forget.blob(1, *hash).step() != SQLITE_DONE) {
        return std::unexpected(failed(connection_->db.get()));
    }
    return {};
}

AccountResult<Account> AccountStore::set_username(std::string_view account_id, std::string_view name) {
    if (auto problem = username_problem(name)) return std::unexpected(refused(std::move(*problem)));

    sqlite3* db = connection_->db.get();
    Use update(connection_->update_username.get());
    const int code = update.text(1, name).text(2, account_id).step();
    if (code == SQLITE_CONSTRAINT_UNIQUE) return std::unexpected(refused(std::string(taken_username)));
    if (code != SQLITE_DONE) return std::unexpected(failed(db));
    if (sqlite3_changes(db) == 0) {
        return std::unexpected(failed(cat("no account has the id ", account_id)));
    }
    return Account{std::string(account_id), std::string(name)};
}

}  // namespace vb::server
