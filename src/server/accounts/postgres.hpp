// What the server's two PostgreSQL users (the account store and the room directory) share over
// libpq: owning handles for a connection and a result, a prepared statement's name and text,
// and libpq's messages made into one line for the log.
#pragma once

#include <memory>
#include <span>
#include <string>

#include <libpq-fe.h>

namespace vb::server::postgres {

struct FinishConnection {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct ClearResult {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Connection = std::unique_ptr<PGconn, FinishConnection>;
using Result = std::unique_ptr<PGresult, ClearResult>;

// A statement prepared once per connection under `name`, from a constant text: values only
// ever come in as parameters.
struct Statement {
    const char* name;
    const char* sql;
};

// libpq's messages end with a line break and may span lines; the log wants one line.
std::string one_line(const char* message);

// Prepares every statement on `connection`; the first refusal's message, or empty.
std::string prepare_all(PGconn* connection, std::span<const Statement> statements);

}  // namespace vb::server::postgres
