// What the server shows its operators. See admin.hpp.
#include "server/net/admin.hpp"

namespace vb::server {
namespace {

// Ticks take tens of microseconds to a few milliseconds; at 60 Hz one has 16.7 ms.
const std::vector<double> tick_buckets{0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.0167, 0.025, 0.05, 0.1};
// SQLite calls on a local file: well under a millisecond, unless the disk or a lock waits.
const std::vector<double> database_buckets{0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                           0.01,   0.025,   0.05,   0.1,   0.25,   1.0};

// With no '?' in `target`, `find` gives npos and `substr` keeps everything; "/metrics?x=1" gives
// "/metrics". The result is a view into `target`, so it must not outlive it.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

// These strings become label values in the scraped series, so changing one ends the old series and
// starts another in whatever reads `/metrics`. The switch has no default, which lets a compiler
// that warns of unhandled enumerators point at a limit added without a label.
std::string_view limit_label(Limit limit) {
    switch (limit) {
        case Limit::Connections:
            return "connections";
        case Limit::ConnectionsPerAddress:
            return "connections_per_address";
        case Limit::AdminConnections:
            return "admin_connections";
        case Limit::RequestSize:
            return "request_size";
        case Limit::HelloTime:
            return "hello_time";
        case Limit::MessageSize:
            return "message_size";
        case Limit::MessageRate:
            return "message_rate";
        case Limit::BadMessages:
            return "bad_messages";
        case Limit::SendQueue:
            return "send_queue";
        case Limit::JoinRate:
            return "join_rate";
        case Limit::SignInRate:
            return "sign_in_rate";
        case Limit::DatabaseQueue:
            return "database_queue";
        case Limit::Crowded:
            return "crowded";
    }
    // Reached only by a value that matches no enumerator, such as an index cast past the end of
    // the enum.
    return "unknown";
}

// Each text names what was turned away, then a colon, then why. `metrics_text` does not use these,
// so their wording can change without touching a series.
std::string_view limit_meaning(Limit limit) {
    switch (limit) {
        case Limit::Connections:
            return "a connection: too many open connections";
        case Limit::ConnectionsPerAddress:
            return "a connection: too many open connections from its address";
        case Limit::AdminConnections:
            return "an operators' connection: too many open";
        case Limit::RequestSize:
            return "an HTTP request: too large";
        case Limit::HelloTime:
            return "a WebSocket: no hello in time";
        case Limit::MessageSize:
            return "a WebSocket: a message too large";
        case Limit::MessageRate:
            return "a WebSocket: too many messages a second";
        case Limit::BadMessages:
            return "a WebSocket: too many malformed messages";
        case Limit::SendQueue:
            return "a WebSocket: too slow to take its messages";
        case Limit::JoinRate:
            return "a room join: too many attempts from its address";
        case Limit::SignInRate:
            return "a sign-in: too many from its address";
        case Limit::DatabaseQueue:
            return "an account request: too many waiting for the database";
        case Limit::Crowded:
            return "a connection not yet in the game: closed to make room near the connection cap";
    }
    return "unknown";
}

// As with `limit_label`, the strings are part of the scraped series, and `metrics_text` gets here
// by casting an index to the enum.
std::string_view sign_in_label(SignInOutcome outcome) {
    switch (outcome) {
        case SignInOutcome::Ok:
            return "ok";
        case SignInOutcome::BadRequest:
            return "bad_request";
        case SignInOutcome::Refused:
            return "refused";
        case SignInOutcome::Unavailable:
            return "unavailable";
    }
    return "unknown";
}

// The bucket bounds are globals of this file, filled at program start, so a `ServerMetrics` must
// not itself be a global in another file: it could be built before they are. The two counter
// arrays start at zero through their initialisers in the class.
ServerMetrics::ServerMetrics() : tick_seconds(tick_buckets), database_seconds(database_buckets) {}

// Reads `metrics` in place and without a lock, so it has to run on the thread that updates the
// counters. `gauges` is a snapshot the caller filled beforehand.
std::string metrics_text(const ServerMetrics& metrics, const ServerGauges& gauges) {
    Exposition out;
    out.gauge("volbrand_connections_open", "Connections open now on the main listener (HTTP and WebSocket).",
              static_cast<double>(gauges.open_connections));
    out.counter("volbrand_connections_accepted_total", "Connections accepted on the main listener.",
                gauges.accepted_connections);
    out.gauge("volbrand_rooms", "Rooms open now.", static_cast<double>(gauges.rooms));
    out.gauge("volbrand_matches_running", "Matches running now, their results pause included.",
              static_cast<double>(gauges.matches));
    out.gauge("volbrand_players_in_matches", "Players in a running match now.",
              static_cast<double>(gauges.players_in_matches));
    out.counter("volbrand_messages_received_total", "WebSocket messages read from clients.", gauges.messages_in);
    out.counter("volbrand_messages_sent_total", "WebSocket messages written to clients.", gauges.messages_out);

    // A family with labels is declared once and its samples follow directly, because the
    // Prometheus text format wants the samples of one metric kept together.
    out.family("volbrand_limit_refusals_total", MetricType::Counter,
               "Peers turned away or cut off by a limit against hostile peers, by limit.");
    // The index is both the slot in `refusals` and the enumerator's value: 9 is `JoinRate`,
    // written as "join_rate" with `refusals[9]`. This needs the enum to count up from 0 without
    // gaps and `limit_count` to match it. Limits that never refused anyone are written too, with
    // 0, so their series exist from the first scrape.
    for (std::size_t i = 0; i < limit_count; ++i) {
        const MetricLabel label{"limit", limit_label(static_cast<Limit>(i))};
        out.sample("volbrand_limit_refusals_total", std::span(&label, 1), metrics.refusals[i]);
    }
    out.family("volbrand_sign_ins_total", MetricType::Counter, "Sign-ins through the HTTP API, by outcome.");
    // The same pairing of index and enumerator, here bounded by `sign_in_outcome_count`.
    for (std::size_t i = 0; i < sign_in_outcome_count; ++i) {
        const MetricLabel label{"outcome", sign_in_label(static_cast<SignInOutcome>(i))};
        out.sample("volbrand_sign_ins_total", std::span(&label, 1), metrics.sign_ins[i]);
    }

    // The metric names and the bucket bounds are in seconds, so both histograms must be fed
    // seconds, not milliseconds.
    out.histogram("volbrand_tick_duration_seconds", "Time of one simulation tick of every running match.",
                  metrics.tick_seconds);
    out.histogram("volbrand_database_call_duration_seconds", "Time of one call of the accounts database.",
                  metrics.database_seconds);
    out.gauge("volbrand_draining", "1 while the server drains before it stops, else 0.", gauges.draining ? 1.0 : 0.0);
    return out.text();
}

// The match is exact once the query is cut off: "/healthz?full=1" is an operators' path,
// "/healthz/" is not.
bool is_admin_path(std::string_view target) {
    const std::string_view path = path_of(target);
    return path == "/healthz" || path == "/metrics";
}

// The path is judged before the method, so a POST to an unknown path gets 404 and a POST to
// "/metrics" gets 405. `metrics` is called only for a GET of "/metrics"; a health probe never pays
// for building the text.
AdminReply admin_reply(std::string_view method, std::string_view target, bool draining,
                       const std::function<std::string()>& metrics) {
    // `AdminReply` holds its content type as a view, which stays valid after the return because it
    // points at a string literal.
    constexpr std::string_view plain = "text/plain; charset=utf-8";
    const std::string_view path = path_of(target);
    if (!is_admin_path(path)) return {404, plain, "no such address\n"};
    if (method != "GET") return {405, plain, "use GET\n"};
    if (path == "/healthz") return draining ? AdminReply{503, plain, "draining"} : AdminReply{200, plain, "ok"};
    return {200, metrics_content_type, metrics()};
}

}  // namespace vb::server
