// The libpq pieces the account store and the room directory share. See postgres.hpp.
#include "server/accounts/postgres.hpp"

namespace vb::server::postgres {

// A null message reads as empty. Runs of line breaks, tabs and spaces shrink to one space and both
// ends are trimmed, so "a\n\tb\n" gives "a b".
std::string one_line(const char* message) {
    std::string line;
    for (const char* c = message ? message : ""; *c; ++c) {
        const bool blank = *c == '\n' || *c == '\t' || *c == ' ';
        if (blank && (line.empty() || line.back() == ' ')) continue;
        line += blank ? ' ' : *c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string prepare_all(PGconn* connection, std::span<const Statement> statements) {
    for (const Statement& s : statements) {
        // No parameter types are given, so the server infers them from the SQL.
        const Result result(PQprepare(connection, s.name, s.sql, 0, nullptr));
        // The message belongs to the result, so it is copied before `result` is cleared.
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) return one_line(PQresultErrorMessage(result.get()));
    }
    return {};
}

}  // namespace vb::server::postgres
