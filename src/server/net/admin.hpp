// What the server shows its operators: `/healthz` (whether it takes players) and `/metrics`
// (its counters, gauges and histograms in the Prometheus text format), and the limits it
// counts refusals by. The server keeps a `ServerMetrics` on its own thread, and answers the
// two paths either on its main listener or on a listener of their own (--admin-listen).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "server/net/api.hpp"
#include "server/net/metrics.hpp"

namespace vb::server {

// Every limit the server keeps against hostile peers, as counted when one turns a peer away.
enum class Limit : std::size_t {
    Connections,            // open connections in total
    ConnectionsPerAddress,  // open connections from one address
    AdminConnections,       // open connections to the operators' listener
    RequestSize,            // an HTTP request's headers or body
    HelloTime,              // the hello after the upgrade
    MessageSize,            // one WebSocket message
    MessageRate,            // messages a second from one connection
    BadMessages,            // malformed messages from one connection
    SendQueue,              // messages waiting for a slow client
    JoinRate,               // room joins a second from one address
    SignInRate,             // sign-ins a minute from one address
    DatabaseQueue,          // requests waiting for the accounts database
    Crowded,                // near the connection cap, a connection not yet in the game
};
inline constexpr std::size_t limit_count = 13;

// The `limit` label of a refusal: "connections", "connections_per_address", ...
std::string_view limit_label(Limit limit);
// What was refused, for the log: "a connection: too many open connections", ...
std::string_view limit_meaning(Limit limit);

// The `outcome` label of a sign-in: "ok", "bad_request", "refused", "unavailable".
std::string_view sign_in_label(SignInOutcome outcome);

// The counters and histograms the server updates as it goes. Touched on the server's thread
// only.
struct ServerMetrics {
    ServerMetrics();

    std::array<std::uint64_t, limit_count> refusals{};
    std::array<std::uint64_t, sign_in_outcome_count> sign_ins{};
    Histogram tick_seconds;      // one tick of every match
    Histogram database_seconds;  // one call of the account store
};

// The server's state at the moment of a scrape.
struct ServerGauges {
    std::size_t open_connections = 0;
    std::uint64_t accepted_connections = 0;
    std::size_t rooms = 0;
    std::size_t matches = 0;
    std::size_t players_in_matches = 0;
    std::uint64_t messages_in = 0;
    std::uint64_t messages_out = 0;
    bool draining = false;
};

// The whole `/metrics` text.
std::string metrics_text(const ServerMetrics& metrics, const ServerGauges& gauges);

struct AdminReply {
    unsigned status = 200;
    std::string_view content_type;
    std::string body;
};

// Whether `target` (a path and maybe a query) is one of the operators' paths.
bool is_admin_path(std::string_view target);

// The answer to a request for an operators' path: `/healthz` is 200 "ok" while the server
// takes players and 503 "draining" once it does not; `/metrics` is the text `metrics` makes.
// Both take GET only; any other path is 404.
AdminReply admin_reply(std::string_view method, std::string_view target, bool draining,
                       const std::function<std::string()>& metrics);

}  // namespace vb::server
