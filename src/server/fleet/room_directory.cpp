// The room directory in PostgreSQL, through libpq as the account store's backend is. See
// room_directory.hpp.
#include "server/fleet/room_directory.hpp"

#include <charconv>
#include <cstdint>

#include <boost/asio/ip/address.hpp>

#include <libpq-fe.h>

#include "core/text.hpp"
#include "server/accounts/postgres.hpp"

namespace vb::server {
namespace {

using namespace postgres;

// Taken while the table is made, so that servers starting together do it one at a time (the
// accounts' layout lock plus one).
constexpr std::int64_t directory_lock = 0x564F4C43;

// The primary key gives a code one address at a time. Expiry is set and compared with the
// database's clock, so the servers' own clocks need not agree.
constexpr const char* make_table =
    "CREATE TABLE IF NOT EXISTS room_directory ("
    " code text PRIMARY KEY,"
    " address text NOT NULL,"
    " expires_at timestamptz NOT NULL)";

// A row whose lease ran out is taken over; one another server renews is left alone.
constexpr Statement claim_code{"directory_claim",
                               "INSERT INTO room_directory (code, address, expires_at)"
                               " VALUES ($1, $2, now() + make_interval(secs => $3))"
                               " ON CONFLICT (code) DO UPDATE SET address = EXCLUDED.address,"
                               " expires_at = EXCLUDED.expires_at WHERE room_directory.expires_at < now()"
                               " RETURNING code"};
// Renewing does not look at the expiry, so a lapsed row that nobody took over comes back to life.
// A row taken over carries another address and is left alone, and a missing row is not made again.
constexpr Statement renew_codes{"directory_renew",
                                "UPDATE room_directory SET expires_at = now() + make_interval(secs => $3)"
                                " WHERE address = $1 AND code = ANY ($2::text[])"};
constexpr Statement release_every_code{"directory_release_all", "DELETE FROM room_directory WHERE address = $1"};
// The address is compared as well, so a server whose lease lapsed cannot delete the row of the one
// that took the code over.
constexpr Statement release_code{"directory_release", "DELETE FROM room_directory WHERE code = $1 AND address = $2"};
// This is the exact opposite of the claim's `expires_at < now()`: a row can either be found or be
// taken over, never both at one moment.
constexpr Statement find_code{"directory_find",
                              "SELECT address FROM room_directory WHERE code = $1 AND expires_at >= now()"};
// Prepared statements belong to one database session, so connect prepares this list on each new
// connection. A statement used with run has to be in it.
constexpr Statement all_statements[] = {claim_code, renew_codes, release_every_code, release_code, find_code};

// Codes come from the room-code alphabet only, so the array's text needs no quoting.
std::string code_array(const std::vector<std::string>& codes) {
    // {"AB", "CD"} becomes "{AB,CD}". A size above 1 means something already follows the brace, so
    // a comma is due.
    std::string text = "{";
    for (const std::string& code : codes) {
        if (text.size() > 1) text += ',';
        text += code;
    }
    return text + "}";
}

// One blocking libpq connection serves every call. The public operations go through run, which
// calls connect first, so a broken connection is replaced on the next use. There is no lock here,
// and libpq does not allow two threads on one connection at once, so calls must not overlap.
class PostgresDirectory final : public RoomDirectory {
public:
    PostgresDirectory(std::string database, std::string self, std::chrono::seconds lease)
            : RoomDirectory(std::move(self), lease), database_(std::move(database)) {}

    // Connects when there is no working connection, and sets it up.
    std::expected<void, std::string> connect() {
        // The status is only what libpq last noticed. A connection the database has dropped since
        // can still pass here; the next statement then fails and run discards it.
        if (connection_ && PQstatus(connection_.get()) == CONNECTION_OK) return {};
        // A connect_timeout in the address counts over this one, which comes first.
        const char* keys[] = {"connect_timeout", "dbname", nullptr};
        const char* values[] = {"5", database_.c_str(), nullptr};
        // The final 1 lets dbname hold a whole connection string or URI, which libpq expands into
        // its separate settings.
        connection_.reset(PQconnectdbParams(keys, values, 1));
        if (!connection_ || PQstatus(connection_.get()) != CONNECTION_OK) {
            // The message belongs to the connection, so it is copied before the reset frees it.
            std::string why = one_line(connection_ ? PQerrorMessage(connection_.get()) : "out of memory");
            connection_.reset();
            return std::unexpected(cat("cannot reach the room directory's database: ", why));
        }
        // The timeout also bounds the wait for the advisory lock below. The message level silences
        // the notice that the table already exists.
        for (const char* sql : {"SET statement_timeout = '5s'", "SET client_min_messages = warning", "BEGIN"}) {
            if (auto done = simple(sql); !done) return fail(done.error());
        }
        const std::string lock = cat("SELECT pg_advisory_xact_lock(", directory_lock, ")");
        // The lock belongs to the transaction, so COMMIT releases it, with the table already
        // visible to the next server. If a step fails, closing the connection rolls back and
        // releases it too.
        for (const char* sql : {lock.c_str(), make_table, "COMMIT"}) {
            if (auto done = simple(sql); !done) return fail(done.error());
        }
        // Comes after the table is made, because PostgreSQL checks the table's name when it
        // prepares a statement.
        if (std::string refused = prepare_all(connection_.get(), all_statements); !refused.empty())
            return fail(std::move(refused));
        return {};
    }

    // The statement returns a row only when it inserted or took over the code. False therefore
    // means a lease still runs on it, even one held by this server; a database failure is the
    // error instead.
    std::expected<bool, std::string> claim(std::string_view code) override {
        auto rows = run(claim_code, {std::string(code), self(), lease_text()});
        if (!rows) return std::unexpected(rows.error());
        return PQntuples(rows->get()) == 1;
    }

    // Success means only that the statement ran, not that each code was still held.
    std::expected<void, std::string> renew(const std::vector<std::string>& codes) override {
        if (codes.empty()) return {};
        if (auto done = run(renew_codes, {self(), code_array(codes), lease_text()}); !done)
            return std::unexpected(done.error());
        return {};
    }

    std::expected<void, std::string> release(std::string_view code) override {
        if (auto done = run(release_code, {std::string(code), self()}); !done) return std::unexpected(done.error());
        return {};
    }

    std::expected<void, std::string> release_all() override {
        if (auto done = run(release_every_code, {self()}); !done) return std::unexpected(done.error());
        return {};
    }

    // An unknown code and a lapsed one both give nullopt.
    std::expected<std::optional<std::string>, std::string> find(std::string_view code) override {
        auto rows = run(find_code, {std::string(code)});
        if (!rows) return std::unexpected(rows.error());
        if (PQntuples(rows->get()) != 1) return std::nullopt;
        // Copied because the text belongs to the result, which is freed on return.
        return std::string(PQgetvalue(rows->get(), 0, 0));
    }

private:
    std::string lease_text() const { return std::to_string(lease().count()); }

    // Drops the connection whatever the failure was, so no half-made setup or open transaction is
    // used again.
    std::unexpected<std::string> fail(std::string why) {
        connection_.reset();
        return std::unexpected(cat("the room directory: ", why));
    }

    // For the setup statements. PGRES_TUPLES_OK is accepted because the lock is taken by a SELECT,
    // which returns a row. The connection is left to the caller to drop.
    std::expected<void, std::string> simple(const char* sql) {
        const Result result(PQexec(connection_.get(), sql));
        const auto status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            return std::unexpected(one_line(PQresultErrorMessage(result.get())));
        return {};
    }

    // Runs a prepared statement, connecting first when the connection broke; a failure drops
    // the connection, and the next call connects again.
    std::expected<Result, std::string> run(const Statement& statement, const std::vector<std::string>& params) {
        if (auto connected = connect(); !connected) return std::unexpected(connected.error());
        std::vector<const char*> values;
        // These pointers borrow from `params`, which outlives the call. Parameters go as
        // null-terminated text in the order of $1, $2, $3, and results come back as text.
        for (const std::string& p : params) values.push_back(p.c_str());
        Result result(PQexecPrepared(connection_.get(), statement.name, static_cast<int>(values.size()), values.data(),
                                     nullptr, nullptr, 0));
        const auto status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            return fail(one_line(PQresultErrorMessage(result.get())));
        return result;
    }

    std::string database_;
    Connection connection_;
};

std::optional<std::uint16_t> port_of(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text: "7777" passes, while "", "80x", "0" and "65536" are
    // refused.
    if (ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool is_ip(std::string_view host) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(std::string(host), ec);
    return !ec;
}

// The host and the port's text (empty when none) of "ws://HOST[:PORT]".
std::optional<std::pair<std::string, std::string>> split_ws(std::string_view text) {
    if (!text.starts_with("ws://")) return std::nullopt;
    text.remove_prefix(5);
    std::string_view host = text;
    std::string_view port;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
        if (!rest.empty()) port = rest.substr(1);
        if (host.find(':') == std::string_view::npos) return std::nullopt;
    } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        // Cuts at the first colon, so an IPv6 address without brackets leaves a host that is_ip
        // refuses: "::1:7777" leaves an empty one.
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (!is_ip(host)) return std::nullopt;
    return std::pair{std::string(host), std::string(port)};
}

}  // namespace

std::expected<std::unique_ptr<RoomDirectory>, std::string> RoomDirectory::open(std::string_view database,
                                                                               std::string self,
                                                                               std::chrono::seconds lease) {
    auto directory = std::make_unique<PostgresDirectory>(std::string(database), std::move(self), lease);
    // Connecting now reports an unreachable database to the caller at once instead of at the first
    // claim.
    if (auto connected = directory->connect(); !connected) return std::unexpected(connected.error());
    return std::unique_ptr<RoomDirectory>(std::move(directory));
}

std::optional<std::string> advertised_address(std::string_view text, std::uint16_t listen_port) {
    const auto parts = split_ws(text);
    if (!parts) return std::nullopt;
    // split_ws took the brackets off and only an IPv6 address contains a colon, so this tells when
    // to put them back.
    const bool v6 = parts->first.find(':') != std::string::npos;
    std::uint16_t port = listen_port;
    if (!parts->second.empty()) {
        const auto given = port_of(parts->second);
        if (!given) return std::nullopt;
        port = *given;
    }
    return cat("ws://", v6 ? "[" : "", parts->first, v6 ? "]" : "", ":", port);
}

// Unlike advertised_address this has no port to fall back on: port_of refuses the empty text, so
// an address without a port gives nullopt.
std::optional<WsAddress> parse_ws_address(std::string_view text) {
    const auto parts = split_ws(text);
    if (!parts) return std::nullopt;
    const auto port = port_of(parts->second);
    if (!port) return std::nullopt;
    return WsAddress{parts->first, *port};
}

}  // namespace vb::server
