// The account store's sessions over time and its file: a session expires after the lifetime
// without use, its use is written at most once a day, a file of the first layout is moved to
// the current one, and the files are the owner's alone.
#include "server/accounts/accounts.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include <openssl/evp.h>
#include <sqlite3.h>

#include "core/text.hpp"
#include "support/temp_folder.hpp"

namespace vb::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t day = 24 * 60 * 60;

// A second connection to the file, as another process or an operator would have.
class Sql {
public:
    explicit Sql(const fs::path& file) { sqlite3_open(file.c_str(), &db_); }
    ~Sql() { sqlite3_close_v2(db_); }
    Sql(const Sql&) = delete;
    Sql& operator=(const Sql&) = delete;

    bool exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    // The first column of the first row, as a number.
    std::optional<std::int64_t> number(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return std::nullopt;
        std::optional<std::int64_t> value;
        if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return value;
    }
    const char* error() const { return sqlite3_errmsg(db_); }

private:
    sqlite3* db_ = nullptr;
};

std::string hex_sha256(std::string_view text) {
    std::array<unsigned char, 32> hash{};
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), hash.data(), &size, EVP_sha256(), nullptr);
    std::string out;
    for (const unsigned char b : hash)
        out += cat(std::string(1, "0123456789abcdef"[b >> 4]), std::string(1, "0123456789abcdef"[b & 15]));
    return out;
}

TEST(AccountSessions, ExpireAfterTheLifetimeWithoutUseAndRecordUseOnceADay) {
    test::TempFolder folder{"volbrand-sessions"};
    const fs::path file = folder.path() / "accounts.db";
    const std::int64_t start = 1'800'000'000;
    std::int64_t now = start;
    auto store = AccountStore::open(file, {.session_lifetime = std::chrono::days(60), .clock = [&] { return now; }});
    ASSERT_TRUE(store) << store.error();
    const auto kept = store->sign_in("dev:ann");
    const auto idle = store->sign_in("dev:ann");
    ASSERT_TRUE(kept && idle);
    Sql sql(file);
    const std::string used_at = "SELECT used_at FROM sessions WHERE token_hash = x'" + hex_sha256(kept->first) + "'";
    ASSERT_EQ(sql.number(used_at), start) << sql.error();

    // Each step: the clock moves on, the kept session is used, and what the file then says.
    struct Step {
        const char* what;
        std::int64_t at;
        bool valid;
        std::int64_t recorded;  // used_at afterwards
    };
    const Step steps[] = {
        {"an hour on: no write", start + 3600, true, start},
        {"a day less a second on: still no write", start + day - 1, true, start},
        {"a day on: written", start + day, true, start + day},
        {"60 days after that use, to the second: still good", start + 61 * day, true, start + 61 * day},
        {"60 days and a second after the last use: expired", start + 121 * day + 1, false, 0},
        {"expired stays expired, even a moment later", start + 121 * day + 2, false, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        now = step.at;
        const auto found = store->by_session(kept->first);
        ASSERT_TRUE(found) << found.error().text;
        EXPECT_EQ(found->has_value(), step.valid);
        if (step.valid) {
            EXPECT_EQ(**found, kept->second);
            EXPECT_EQ(sql.number(used_at), step.recorded);
        } else {
            EXPECT_EQ(sql.number(used_at), std::nullopt) << "an expired session is forgotten";
        }
    }
    // The session never used after sign-in expired long ago; a new sign-in works as ever.
    EXPECT_EQ(store->by_session(idle->first).value(), std::nullopt);
    const auto again = store->sign_in("dev:ann");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->second.id, kept->second.id);
    EXPECT_TRUE(store->by_session(again->first).value().has_value());
}

TEST(AccountSessions, AFileOfTheFirstLayoutKeepsWorking) {
    test::TempFolder folder{"volbrand-sessions"};
    const fs::path file = folder.path() / "old.db";
    const std::int64_t now = 1'800'000'000;
    const std::string fresh(32, 'a'), stale(32, 'b');
    {
        // The first layout, as the server before session expiry wrote it.
        Sql old(file);
        ASSERT_TRUE(old.exec("PRAGMA journal_mode = WAL")) << old.error();
        ASSERT_TRUE(old.exec(
            "CREATE TABLE accounts (id TEXT PRIMARY KEY NOT NULL, subject TEXT NOT NULL UNIQUE,"
            " username TEXT COLLATE NOCASE UNIQUE, created_at INTEGER NOT NULL);"
            "CREATE TABLE sessions (token_hash BLOB PRIMARY KEY NOT NULL,"
            " account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, created_at INTEGER NOT NULL);"
            "CREATE INDEX sessions_by_account ON sessions(account_id);"
            "PRAGMA user_version = 1;"))
            << old.error();
        ASSERT_TRUE(old.exec(
            cat("INSERT INTO accounts VALUES ('0123456789abcdef0123456789abcdef', 'dev:old', 'Oldie', ",
                now - 100 * day, ");", "INSERT INTO sessions VALUES (x'", hex_sha256(fresh),
                "', '0123456789abcdef0123456789abcdef', ", now - 10 * day, ");", "INSERT INTO sessions VALUES (x'",
                hex_sha256(stale), "', '0123456789abcdef0123456789abcdef', ", now - 61 * day, ");")))
            << old.error();
    }
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening == 0 ? "moved to the new layout" : "opened again");
        auto store = AccountStore::open(file, {.clock = [&] { return now; }});
        ASSERT_TRUE(store) << store.error();
        const auto found = store->by_session(fresh);
        ASSERT_TRUE(found && found->has_value());
        EXPECT_EQ(**found, (Account{"0123456789abcdef0123456789abcdef", "Oldie"}));
        // A session is counted as last used when it was made.
        EXPECT_EQ(store->by_session(stale).value(), std::nullopt);
        const auto signed_in = store->sign_in("dev:old");
        ASSERT_TRUE(signed_in);
        EXPECT_EQ(signed_in->second.username, "Oldie");
        EXPECT_TRUE(store->by_session(signed_in->first).value().has_value());
    }
    EXPECT_EQ(Sql(file).number("PRAGMA user_version"), 2);
}

TEST(AccountSessions, TheFilesAreTheOwnersAlone) {
    test::TempFolder folder{"volbrand-sessions"};
    const fs::path file = folder.path() / "accounts.db";
    const mode_t before = ::umask(022);  // the usual umask, which would leave them readable by all
    auto store = AccountStore::open(file);
    ::umask(before);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->sign_in("dev:ann"));  // a write, so that the journal files exist
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const fs::path path = file.string() + suffix;
        SCOPED_TRACE(path.string());
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << "missing";
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

}  // namespace
}  // namespace vb::server
