// Where an account-store test keeps its accounts: an SQLite file in a fresh folder, or a
// fresh database on the tests' own PostgreSQL server (postgres_server.sh, a CTest fixture
// that writes its address to the file named by VOLBRAND_TEST_POSTGRES_URI_FILE). Each
// PostgreSQL location is a database of its own, dropped afterwards, so tests run side by side.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <expected>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <chrono>
#include <ostream>
#include <utility>

#include <libpq-fe.h>

#include "core/text.hpp"
#include "server/accounts/accounts.hpp"
#include "support/temp_folder.hpp"

namespace vb::test {

enum class StoreKind { Sqlite, Postgres };

inline void PrintTo(StoreKind kind, std::ostream* out) {
    *out << (kind == StoreKind::Sqlite ? "SQLite" : "PostgreSQL");
}

inline std::string store_kind_name(const ::testing::TestParamInfo<StoreKind>& info) {
    return info.param == StoreKind::Sqlite ? "Sqlite" : "Postgres";
}

class StoreLocation {
public:
    // A fresh location of `kind`, or why there is none (no PostgreSQL server for the tests).
    static std::expected<StoreLocation, std::string> make(StoreKind kind) {
        StoreLocation made;
        if (kind == StoreKind::Sqlite) {
            made.folder_ = std::make_unique<TempFolder>("volbrand-store");
            made.location_ = (made.folder_->path() / "accounts.db").string();
            return made;
        }
        const char* file = std::getenv("VOLBRAND_TEST_POSTGRES_URI_FILE");
        std::ifstream in(file ? file : "");
        std::string admin;
        if (!file || !std::getline(in, admin) || admin.empty()) {
            return std::unexpected("no PostgreSQL server for the tests (see tests/server/postgres_server.sh)");
        }
        std::random_device seed;
        made.name_ = cat("volbrand_test_", std::uniform_int_distribution<unsigned long long>()(seed));
        made.admin_ = admin;
        if (auto created = made.admin(cat("CREATE DATABASE ", made.name_)); !created) {
            made.name_.clear();
            return std::unexpected(created.error());
        }
        const std::size_t path = admin.find("/postgres?");
        if (path == std::string::npos) return std::unexpected(cat("an address of an unexpected form: ", admin));
        made.location_ = admin.substr(0, path) + "/" + made.name_ + admin.substr(path + 9);
        return made;
    }

    StoreLocation(StoreLocation&& other) noexcept
            : folder_(std::move(other.folder_)),
              location_(std::move(other.location_)),
              admin_(std::move(other.admin_)),
              name_(std::exchange(other.name_, {})) {}
    StoreLocation& operator=(StoreLocation&&) = delete;
    ~StoreLocation() {
        if (!name_.empty()) (void)admin(cat("DROP DATABASE IF EXISTS ", name_, " WITH (FORCE)"));
    }

    // What AccountStore::open takes.
    const std::string& location() const { return location_; }

    // Ends every connection to the database from the server's side, as a restart of the
    // database would, and waits (up to 5 s) until they are gone.
    std::expected<void, std::string> cut_connections() const {
        const std::string sessions =
            cat("FROM pg_stat_activity WHERE datname = '", name_, "' AND pid <> pg_backend_pid()");
        if (auto cut = admin(cat("SELECT pg_terminate_backend(pid) ", sessions)); !cut)
            return std::unexpected(cut.error());
        for (int i = 0; i < 500; ++i) {
            const auto left = admin(cat("SELECT 1 ", sessions));
            if (!left) return std::unexpected(left.error());
            if (*left == 0) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::unexpected("the connections did not end within 5 s");
    }

    // A statement on the test's own database; the rows it gave (0 for a command).
    std::expected<int, std::string> run(const std::string& sql) const { return execute(location_, sql); }

    // A statement on the server's maintenance database; the rows it gave.
    std::expected<int, std::string> admin(const std::string& sql) const { return execute(admin_, sql); }

private:
    StoreLocation() = default;

    static std::expected<int, std::string> execute(const std::string& address, const std::string& sql) {
        PGconn* connection = PQconnectdb(address.c_str());
        std::string error;
        int rows = 0;
        if (PQstatus(connection) != CONNECTION_OK) {
            error = PQerrorMessage(connection);
        } else {
            PGresult* result = PQexec(connection, sql.c_str());
            const ExecStatusType status = PQresultStatus(result);
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) error = PQresultErrorMessage(result);
            if (status == PGRES_TUPLES_OK) rows = PQntuples(result);
            PQclear(result);
        }
        PQfinish(connection);
        if (!error.empty()) return std::unexpected(cat(sql, ": ", error));
        return rows;
    }

    std::unique_ptr<TempFolder> folder_;
    std::string location_;
    std::string admin_;
    std::string name_;  // the PostgreSQL database's, dropped at the end
};

// A test on a fresh location of each kind, as a parameter; one without a PostgreSQL server
// is skipped, with the reason.
class StoreTest : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        auto made = StoreLocation::make(GetParam());
        if (!made) GTEST_SKIP() << made.error();
        location_.emplace(std::move(*made));
    }
    // A store on the test's location; every call opens another connection to it.
    std::expected<server::AccountStore, std::string> open(server::AccountStoreOptions options = {}) const {
        return server::AccountStore::open(location_->location(), std::move(options));
    }
    std::optional<StoreLocation> location_;
};

}  // namespace vb::test
