// The account store's data in a PostgreSQL database that several game servers can share,
// through libpq, PostgreSQL's own client library (Debian's libpq-dev): its C interface is all
// this needs (prepared statements, binary parameters, the SQLSTATE of a failure), and it adds
// no C++ layer of its own to keep in step with the server. Every statement is prepared from a
// constant text and takes its values as parameters; nothing a player sends ever ends up in
// SQL text.
//
// A connection that breaks (the database restarting, a network cut) fails the call it broke,
// and the next call connects again and prepares the statements anew: the store recovers by
// itself once the database is back.
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "core/text.hpp"
#include "server/accounts/account_backend.hpp"
#include "server/accounts/postgres.hpp"

namespace vb::server {
namespace {

using namespace postgres;

// How long connecting may take, and one statement (a lock held elsewhere included).
constexpr const char* connect_timeout_seconds = "5";
constexpr const char* statement_timeout = "SET statement_timeout = '5s'";

// Taken while the tables are made or brought up to date, so that servers starting together
// on one database do it one at a time. Any fixed number; this one spells "VOLB".
constexpr std::int64_t layout_lock = 0x564F4C42;

// The SQLSTATE of a unique index refusing a row.
constexpr std::string_view unique_violation = "23505";

constexpr const char* layout_sql[] = {
    "CREATE TABLE accounts ("
    " id text PRIMARY KEY,"
    " subject text NOT NULL UNIQUE,"
    " username text,"
    " created_at bigint NOT NULL)",
    // Usernames are ASCII, so lower() folds every case there is: "Ace" and "ACE" cannot both be.
    "CREATE UNIQUE INDEX accounts_username_any_case ON accounts (lower(username))",
    "CREATE TABLE sessions ("
    " token_hash bytea PRIMARY KEY,"
    " account_id text NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,"
    " created_at bigint NOT NULL,"
    " used_at bigint NOT NULL)",
    "CREATE INDEX sessions_by_account ON sessions (account_id)",
};

constexpr Statement add_account{"add_account",
                                "INSERT INTO accounts (id, subject, created_at) VALUES ($1, $2, $3)"
                                " ON CONFLICT (subject) DO NOTHING"};
constexpr Statement find_by_subject{"find_by_subject", "SELECT id, username FROM accounts WHERE subject = $1"};
constexpr Statement add_named_account{
    "add_named_account", "INSERT INTO accounts (id, subject, username, created_at) VALUES ($1, $2, $3, $4)"};
constexpr Statement add_session{
    "add_session", "INSERT INTO sessions (token_hash, account_id, created_at, used_at) VALUES ($1, $2, $3, $3)"};
constexpr Statement find_by_session{"find_by_session",
                                    "SELECT accounts.id, accounts.username, sessions.used_at FROM sessions"
                                    " JOIN accounts ON accounts.id = sessions.account_id"
                                    " WHERE sessions.token_hash = $1"};
constexpr Statement touch{"touch_session", "UPDATE sessions SET used_at = $1 WHERE token_hash = $2"};
constexpr Statement forget{"delete_session", "DELETE FROM sessions WHERE token_hash = $1"};
constexpr Statement rename{"set_username", "UPDATE accounts SET username = $1 WHERE id = $2"};
constexpr Statement all_statements[] = {
    add_account, find_by_subject, add_named_account, add_session, find_by_session, touch, forget, rename};

// The address as messages may show it: a password in it, in the user part or as a
// parameter, is replaced by "***".
std::string shown(std::string_view address) {
    std::string text(address);
    const std::size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        const std::size_t start = scheme + 3;
        const std::size_t at = text.find('@', start);
        const std::size_t slash = text.find('/', start);
        if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
            const std::size_t colon = text.find(':', start);
            if (colon != std::string::npos && colon < at) text.replace(colon + 1, at - colon - 1, "***");
        }
    }
    for (std::size_t at = text.find("password="); at != std::string::npos; at = text.find("password=", at + 1)) {
        const std::size_t end = text.find('&', at);
        text.replace(at + 9, (end == std::string::npos ? text.size() : end) - at - 9, "***");
    }
    return text;
}

// A value for a statement: text, or bytes sent as they are (a token hash).
struct Param {
    std::string text;
    bool binary = false;
};
Param text(std::string_view value) { return {std::string(value), false}; }
Param number(std::int64_t value) { return {std::to_string(value), false}; }
Param bytes(const TokenHash& hash) {
    return {std::string(reinterpret_cast<const char*>(hash.data()), hash.size()), true};
}

class PostgresAccounts final : public AccountBackend {
public:
    PostgresAccounts(Connection connection, std::string address)
            : connection_(std::move(connection)), address_(std::move(address)) {}

    // Sets up a fresh connection: the statement time limit, then the statements.
    std::expected<void, std::string> prepare() {
        if (auto set = simple(statement_timeout); !set) return set;
        if (std::string refused = prepare_all(connection_.get(), all_statements); !refused.empty())
            return std::unexpected(std::move(refused));
        prepared_ = true;
        return {};
    }

    // Makes the tables on an empty database, or checks that the layout is one this code uses.
    std::expected<void, std::string> ensure_layout() {
        if (auto began = simple("BEGIN"); !began) return began;
        auto rollback = [&](std::string why) {
            (void)simple("ROLLBACK");
            return std::unexpected(std::move(why));
        };
        if (auto locked = simple(cat("SELECT pg_advisory_xact_lock(", layout_lock, ")").c_str()); !locked)
            return rollback(locked.error());
        if (auto made = simple("CREATE TABLE IF NOT EXISTS volbrand_layout (version integer NOT NULL)"); !made)
            return rollback(made.error());
        const Result found(PQexec(connection_.get(), "SELECT version FROM volbrand_layout"));
        if (PQresultStatus(found.get()) != PGRES_TUPLES_OK)
            return rollback(one_line(PQerrorMessage(connection_.get())));
        int version = 0;
        if (PQntuples(found.get()) > 0) version = std::atoi(PQgetvalue(found.get(), 0, 0));
        if (version > account_layout_version) {
            return rollback(cat("it was written by a newer server (layout ", version, ", this server knows ",
                                account_layout_version, ")"));
        }
        if (version == 0) {
            for (const char* sql : layout_sql) {
                if (auto made = simple(sql); !made) return rollback(made.error());
            }
            if (auto noted =
                    simple(cat("INSERT INTO volbrand_layout (version) VALUES (", account_layout_version, ")").c_str());
                !noted)
                return rollback(noted.error());
        }
        return simple("COMMIT");
    }

    AccountResult<Account> sign_in(std::string_view subject, std::string_view new_id, const TokenHash& hash,
                                   std::int64_t now) override {
        if (auto up = ready(); !up) return std::unexpected(up.error());
        Transaction transaction(*this);
        if (auto began = transaction.begin(); !began) return std::unexpected(began.error());
        if (auto added = run(add_account, {text(new_id), text(subject), number(now)}); !added)
            return std::unexpected(added.error());
        auto found = run(find_by_subject, {text(subject)});
        if (!found) return std::unexpected(found.error());
        if (PQntuples(found->get()) != 1) return std::unexpected(account_failure("the new account was not found"));
        Account account{PQgetvalue(found->get(), 0, 0), optional_text(found->get(), 0, 1)};
        if (auto made = run(add_session, {bytes(hash), text(account.id), number(now)}); !made)
            return std::unexpected(made.error());
        if (auto done = transaction.commit(); !done) return std::unexpected(done.error());
        return account;
    }

    AccountResult<void> create_named(std::string_view id, std::string_view subject, std::string_view name,
                                     const TokenHash& hash, std::int64_t now) override {
        if (auto up = ready(); !up) return std::unexpected(up.error());
        Transaction transaction(*this);
        if (auto began = transaction.begin(); !began) return std::unexpected(began.error());
        // The username's unique index is the check: no read comes before the insert.
        if (auto added = run(add_named_account, {text(id), text(subject), text(name), number(now)}); !added)
            return std::unexpected(added.error());
        if (auto made = run(add_session, {bytes(hash), text(id), number(now)}); !made)
            return std::unexpected(made.error());
        return transaction.commit();
    }

    AccountResult<std::optional<FoundSession>> find_session(const TokenHash& hash) override {
        if (auto up = ready(); !up) return std::unexpected(up.error());
        auto found = run(find_by_session, {bytes(hash)});
        if (!found) return std::unexpected(found.error());
        PGresult* rows = found->get();
        if (PQntuples(rows) == 0) return std::nullopt;
        std::int64_t used_at = 0;
        const std::string_view used(PQgetvalue(rows, 0, 2));
        std::from_chars(used.data(), used.data() + used.size(), used_at);
        return FoundSession{{PQgetvalue(rows, 0, 0), optional_text(rows, 0, 1)}, used_at};
    }

    AccountResult<void> touch_session(const TokenHash& hash, std::int64_t now) override {
        if (auto up = ready(); !up) return std::unexpected(up.error());
        if (auto done = run(touch, {number(now), bytes(hash)}); !done) return std::unexpected(done.error());
        return {};
    }

    AccountResult<void> delete_session(const TokenHash& hash) override {
        if (auto up = ready(); !up) return std::unexpected(up.error());
        if (auto done = run(forget, {bytes(hash)}); !done) return std::unexpected(done.error());
        return {};
    }

    AccountResult<bool> set_username(std::string_view id, std::string_view name) override {
        if (auto up = ready(); !up) return std::unexpected(up.error());
        auto done = run(rename, {text(name), text(id)});
        if (!done) return std::unexpected(done.error());
        return std::string_view(PQcmdTuples(done->get())) != "0";
    }

private:
    // Rolls back unless committed, so that an early return leaves nothing half-written.
    class Transaction {
    public:
        explicit Transaction(PostgresAccounts& store) : store_(store) {}
        ~Transaction() {
            if (open_) (void)store_.simple("ROLLBACK");
        }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        AccountResult<void> begin() {
            auto began = store_.simple("BEGIN");
            if (!began) return std::unexpected(store_.failure(began.error()));
            open_ = true;
            return {};
        }
        AccountResult<void> commit() {
            auto done = store_.simple("COMMIT");
            if (!done) return std::unexpected(store_.failure(done.error()));
            open_ = false;
            return {};
        }

    private:
        PostgresAccounts& store_;
        bool open_ = false;
    };

    AccountError failure(const std::string& why) const {
        return account_failure(cat("the account database ", shown(address_), " failed: ", why));
    }

    // A working connection with the statements prepared: connects again after a break.
    AccountResult<void> ready() {
        if (PQstatus(connection_.get()) != CONNECTION_OK) {
            prepared_ = false;
            PQreset(connection_.get());
            if (PQstatus(connection_.get()) != CONNECTION_OK) {
                return std::unexpected(failure(one_line(PQerrorMessage(connection_.get()))));
            }
        }
        if (!prepared_) {
            if (auto set = prepare(); !set) return std::unexpected(failure(set.error()));
        }
        return {};
    }

    // A statement without values, to its end.
    std::expected<void, std::string> simple(const char* sql) {
        const Result result(PQexec(connection_.get(), sql));
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            return std::unexpected(one_line(PQerrorMessage(connection_.get())));
        }
        return {};
    }

    // A prepared statement with its values; a unique index's refusal is the taken username.
    AccountResult<Result> run(const Statement& statement, const std::vector<Param>& params) {
        std::vector<const char*> values;
        std::vector<int> lengths;
        std::vector<int> formats;
        for (const Param& p : params) {
            values.push_back(p.text.c_str());
            lengths.push_back(static_cast<int>(p.text.size()));
            formats.push_back(p.binary ? 1 : 0);
        }
        Result result(PQexecPrepared(connection_.get(), statement.name, static_cast<int>(params.size()), values.data(),
                                     lengths.data(), formats.data(), 0));
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
        const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
        if (state != nullptr && std::string_view(state) == unique_violation) {
            return std::unexpected(account_refusal(std::string(taken_username)));
        }
        return std::unexpected(failure(one_line(PQresultErrorMessage(result.get()))));
    }

    static std::optional<std::string> optional_text(PGresult* rows, int row, int column) {
        if (PQgetisnull(rows, row, column)) return std::nullopt;
        return std::string(PQgetvalue(rows, row, column));
    }

    Connection connection_;
    std::string address_;
    bool prepared_ = false;
};

}  // namespace

std::expected<std::unique_ptr<AccountBackend>, std::string> open_postgres_accounts(std::string_view address) {
    const std::string uri(address);
    const auto problem = [&](const std::string& why) {
        return std::unexpected(cat("cannot use the account database ", shown(address), ": ", why));
    };
    // The address's own connect_timeout, if it has one, wins over this default.
    const char* keywords[] = {"connect_timeout", "dbname", nullptr};
    const char* values[] = {connect_timeout_seconds, uri.c_str(), nullptr};
    Connection connection(PQconnectdbParams(keywords, values, 1));
    if (!connection) return problem("out of memory");
    if (PQstatus(connection.get()) != CONNECTION_OK) return problem(one_line(PQerrorMessage(connection.get())));

    auto store = std::make_unique<PostgresAccounts>(std::move(connection), uri);
    if (auto laid_out = store->ensure_layout(); !laid_out) return problem(laid_out.error());
    if (auto prepared = store->prepare(); !prepared) return problem(prepared.error());
    return store;
}

}  // namespace vb::server
