// The account store's data in one SQLite database file. Every statement is prepared from a
// constant text and takes its values through bindings; nothing a player sends ever ends up in
// SQL text.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include "core/text.hpp"
#include "server/accounts/account_backend.hpp"

namespace vb::server {
namespace {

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
    "PRAGMA user_version = 2",  // account_layout_version
};

// From layout 1, whose sessions did not record their last use: each counts as used when made.
constexpr const char* from_version_1[] = {
    "ALTER TABLE sessions ADD COLUMN used_at INTEGER NOT NULL DEFAULT 0",
    "UPDATE sessions SET used_at = created_at",
    "PRAGMA user_version = 2",
};

// How long a statement waits for another process's lock on the file before failing.
constexpr int busy_timeout_ms = 5000;

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

AccountError failed(sqlite3* db) { return account_failure(cat("the account database failed: ", sqlite3_errmsg(db))); }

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

    if (version > account_layout_version) {
        return std::unexpected(cat("it was written by a newer server (layout ", version, ", this server knows ",
                                   account_layout_version, ")"));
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

// The connection and the statements prepared on it. The database is declared first so that
// it is closed after the statements are finalized. Another process on the same file waits
// up to a few seconds for a lock before failing.
class SqliteAccounts final : public AccountBackend {
public:
    Database db;
    Statement find_by_subject;
    Statement insert_account;
    Statement insert_named_account;
    Statement insert_session;
    Statement find_by_session;
    Statement touch_session_statement;
    Statement delete_session_statement;
    Statement update_username;

    AccountResult<Account> sign_in(std::string_view subject, std::string_view new_id, const TokenHash& hash,
                                   std::int64_t now) override {
        Transaction transaction(db.get());
        if (!transaction.begin()) return std::unexpected(failed(db.get()));
        Account account;
        {
            Use find(find_by_subject.get());
            const int found = find.text(1, subject).step();
            if (found == SQLITE_ROW) {
                account = {find.column_text(0), find.column_optional_text(1)};
            } else if (found != SQLITE_DONE) {
                return std::unexpected(failed(db.get()));
            }
        }
        if (account.id.empty()) {
            account.id = std::string(new_id);
            Use insert(insert_account.get());
            if (insert.text(1, account.id).text(2, subject).integer(3, now).step() != SQLITE_DONE) {
                return std::unexpected(failed(db.get()));
            }
        }
        if (auto made = add_session(hash, account.id, now); !made) return std::unexpected(made.error());
        if (!transaction.commit()) return std::unexpected(failed(db.get()));
        return account;
    }

    AccountResult<void> create_named(std::string_view id, std::string_view subject, std::string_view name,
                                     const TokenHash& hash, std::int64_t now) override {
        Transaction transaction(db.get());
        if (!transaction.begin()) return std::unexpected(failed(db.get()));
        {
            // The username's UNIQUE index (NOCASE) is the check: no read comes before the insert.
            Use insert(insert_named_account.get());
            const int code = insert.text(1, id).text(2, subject).text(3, name).integer(4, now).step();
            if (code == SQLITE_CONSTRAINT_UNIQUE) return std::unexpected(account_refusal(std::string(taken_username)));
            if (code != SQLITE_DONE) return std::unexpected(failed(db.get()));
        }
        if (auto made = add_session(hash, id, now); !made) return made;
        if (!transaction.commit()) return std::unexpected(failed(db.get()));
        return {};
    }

    AccountResult<std::optional<FoundSession>> find_session(const TokenHash& hash) override {
        Use find(find_by_session.get());
        const int found = find.blob(1, hash).step();
        if (found == SQLITE_DONE) return std::nullopt;
        if (found != SQLITE_ROW) return std::unexpected(failed(db.get()));
        return FoundSession{{find.column_text(0), find.column_optional_text(1)}, find.column_int64(2)};
    }

    AccountResult<void> touch_session(const TokenHash& hash, std::int64_t now) override {
        Use touch(touch_session_statement.get());
        if (touch.integer(1, now).blob(2, hash).step() != SQLITE_DONE) return std::unexpected(failed(db.get()));
        return {};
    }

    AccountResult<void> delete_session(const TokenHash& hash) override {
        Use forget(delete_session_statement.get());
        if (forget.blob(1, hash).step() != SQLITE_DONE) return std::unexpected(failed(db.get()));
        return {};
    }

    AccountResult<bool> set_username(std::string_view id, std::string_view name) override {
        Use update(update_username.get());
        const int code = update.text(1, name).text(2, id).step();
        if (code == SQLITE_CONSTRAINT_UNIQUE) return std::unexpected(account_refusal(std::string(taken_username)));
        if (code != SQLITE_DONE) return std::unexpected(failed(db.get()));
        return sqlite3_changes(db.get()) != 0;
    }

private:
    AccountResult<void> add_session(const TokenHash& hash, std::string_view account_id, std::int64_t now) {
        Use insert(insert_session.get());
        if (insert.blob(1, hash).text(2, account_id).integer(3, now).step() != SQLITE_DONE) {
            return std::unexpected(failed(db.get()));
        }
        return {};
    }
};

}  // namespace

std::expected<std::unique_ptr<AccountBackend>, std::string> open_sqlite_accounts(const std::filesystem::path& file) {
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
    auto store = std::make_unique<SqliteAccounts>();
    store->db.reset(raw);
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

    const std::pair<Statement SqliteAccounts::*, const char*> statements[] = {
        {&SqliteAccounts::find_by_subject, "SELECT id, username FROM accounts WHERE subject = ?1"},
        {&SqliteAccounts::insert_account, "INSERT INTO accounts (id, subject, created_at) VALUES (?1, ?2, ?3)"},
        {&SqliteAccounts::insert_named_account,
         "INSERT INTO accounts (id, subject, username, created_at) VALUES (?1, ?2, ?3, ?4)"},
        {&SqliteAccounts::insert_session,
         "INSERT INTO sessions (token_hash, account_id, created_at, used_at) VALUES (?1, ?2, ?3, ?3)"},
        {&SqliteAccounts::find_by_session,
         "SELECT accounts.id, accounts.username, sessions.used_at FROM sessions"
         " JOIN accounts ON accounts.id = sessions.account_id WHERE sessions.token_hash = ?1"},
        {&SqliteAccounts::touch_session_statement, "UPDATE sessions SET used_at = ?1 WHERE token_hash = ?2"},
        {&SqliteAccounts::delete_session_statement, "DELETE FROM sessions WHERE token_hash = ?1"},
        {&SqliteAccounts::update_username, "UPDATE accounts SET username = ?1 WHERE id = ?2"},
    };
    for (const auto& [member, sql] : statements) {
        auto statement = prepare(db, sql);
        if (!statement) return problem(statement.error());
        (*store).*member = std::move(*statement);
    }
    return store;
}

}  // namespace vb::server
