// The game server on the network: one port that serves the HTTP API and, at "/api/ws", the
// WebSocket game server, over TCP or TLS, and the operators' `/healthz` and `/metrics` there
// or on a plain HTTP port of their own. One thread runs the lobby, the match clock and every
// socket, so nothing in the game state is shared between threads; the accounts database and
// the API that uses it run on a worker thread of their own (database_worker.hpp). `Server`
// owns both threads and stops them when asked or when destroyed.
//
// It assumes hostile peers: requests, messages and send queues are bounded, every read and
// handshake has a deadline, connections are limited per address and in total, message rates,
// sign-ins and room-code guesses are limited, and a malformed message is answered with
// `error`. An "address" is an IPv4 address or an IPv6 /64 (see address_group). The accounts
// database is called on a worker thread of its own, so that a slow or locked file never
// holds up a match; an account has one game connection at most, the newest.
//
// Near the connection cap (Limits::crowded_share), connections not yet in the game (in the
// TLS handshake, before a whole HTTP request, or a WebSocket before hello) get a shorter
// deadline, and at the cap the oldest of them is closed to let a newcomer in; a WebSocket
// that has said hello is never closed for this.
//
// A drain lets the running matches end before the server stops: it stops accepting, turns
// away every player who is not in a running match with `error` "the server is restarting",
// and does the same to the players of each match once its results are out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "server/accounts/accounts.hpp"
#include "server/net/api.hpp"
#include "server/rooms/lobby.hpp"
#include "server/base/log.hpp"

namespace vb::server {

struct Limits {
    std::size_t max_connections = 4096;                // open at once, in total
    std::size_t max_connections_per_address = 32;      // open at once from one address
    std::size_t max_header_bytes = 8 * 1024;           // an HTTP request's line and headers
    std::size_t max_body_bytes = 16 * 1024;            // an HTTP request's body
    std::size_t max_message_bytes = 4 * 1024;          // one WebSocket message from a client
    double messages_per_second = 500.0;                // sustained, per connection
    double message_burst = 1000.0;                     // messages allowed at once
    std::size_t max_bad_messages = 20;                 // malformed messages before we hang up
    std::size_t max_queued_messages = 256;             // waiting to go to a slow client
    double joins_per_second = 0.5;                     // room joins per address, sustained
    double join_burst = 10.0;                          // room joins per address at once
    std::chrono::milliseconds request_timeout{10000};  // TLS handshake, one HTTP request
    std::chrono::milliseconds hello_timeout{10000};    // from the upgrade to the hello
    std::chrono::milliseconds idle_timeout{30000};     // silence (pings go out halfway)
    std::chrono::milliseconds close_timeout{2000};     // for the Close handshake on shutdown
    std::size_t max_admin_connections = 16;            // open at once to the operators' listener
    double sign_ins_per_minute = 10.0;                 // per address, sustained and at once
    std::size_t database_queue = 256;                  // account requests waiting for the database
    std::chrono::milliseconds linger_timeout{2000};    // reading what comes after a refused request
    std::size_t max_linger_bytes = 1024 * 1024;        // ... and how much of it
    // From this share of max_connections open, the server is crowded: connections still in
    // their TLS handshake, HTTP request or WebSocket hello get the shorter deadline below,
    // and at the cap the oldest of them is closed to make room for a newcomer.
    double crowded_share = 0.9;
    std::chrono::milliseconds crowded_timeout{2000};
};

struct ListenAddress {
    std::string address;
    std::uint16_t port = 0;  // 0: a free one
};

struct TlsFiles {
    std::string certificate_pem;  // the chain, leaf first
    std::string key_pem;
};

// The room directory shared with other game servers on one PostgreSQL database
// (room_directory.hpp): this server's rooms are registered there, and a join by a code another
// server holds is carried on to that server (relay.hpp).
struct DirectorySettings {
    std::string database;            // the PostgreSQL connection URI
    std::string advertise;           // "ws://HOST[:PORT]": this server as the others reach it; the
                                     // listener's port when it names none
    std::chrono::seconds lease{30};  // how long a room's row counts unrenewed
};

struct ServerConfig {
    std::string address = "127.0.0.1";  // the address to listen on
    std::uint16_t port = 0;             // 0: a free one
    std::optional<TlsFiles> tls;
    LobbySettings lobby;
    Limits limits;
    // Where `/healthz` and `/metrics` are served, over plain HTTP; on the main listener when
    // empty (which then answers 404 for them when this is set).
    std::optional<ListenAddress> admin;
    // How players may sign in: which methods, and name sign-in's password.
    SignInSettings sign_in;
    // Where the event lines go (rooms opened and closed, matches started and ended, refusals
    // by a limit, refused sign-ins; see docs/server.md), on the server's thread; empty: nowhere.
    EventSink events;
    std::optional<DirectorySettings> directory;
};

// Counters for logs, tests and load runs.
struct ServerStats {
    std::uint64_t connections = 0;   // accepted so far
    std::uint64_t refused = 0;       // turned away by a connection limit
    std::uint64_t messages_in = 0;   // WebSocket messages read
    std::uint64_t messages_out = 0;  // WebSocket messages written
    std::uint64_t dropped_slow = 0;  // connections ended because they could not keep up
    std::uint64_t made_room = 0;     // unready connections closed for newcomers or, crowded, for time
    std::size_t open = 0;            // open connections now
    std::size_t rooms = 0;
    std::size_t matches = 0;
    std::size_t playing = 0;  // players in running matches
};

class Server {
public:
    // Listens, then runs on a thread of its own. `check` verifies sign-in ID tokens.
    static std::expected<std::unique_ptr<Server>, std::string> start(ServerConfig config, AccountStore accounts,
                                                                     IdTokenCheckFn check);
    ~Server();  // stop()
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    // "http://ADDRESS:PORT", or "https://..." with TLS (IPv6 addresses in brackets).
    std::string url() const;
    ServerStats stats() const;
    // The operators' listener's port and "http://ADDRESS:PORT", when it has one of its own.
    std::optional<std::uint16_t> admin_port() const;
    std::string admin_url() const;

    // Takes a renewed certificate and key for the connections that come next; those open keep
    // theirs. Thread-safe. A pair that cannot be used changes nothing and says why.
    std::expected<void, std::string> reload_tls(const TlsFiles& files);

    // Begins a drain: the listener closes (the operators' one stays open, `/healthz` answers
    // 503), hello, create_room and join_room are answered with `error` "the server is
    // restarting", and every player who is not in a running match gets that error and is
    // closed; a match's players get it once the match is over and its results pause has passed.
    // Thread-safe; idempotent.
    void drain();
    // Whether a drain has begun and nothing is left: no match runs and every WebSocket is closed.
    bool drained() const;

    // Stops accepting, ends every match, closes every WebSocket with a Close frame (waiting at
    // most the close timeout) and every other socket, and waits for the thread. Idempotent;
    // also ends a drain at once.
    void stop();

    struct Core;

private:
    explicit Server(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
};

// Whether `address` is a loopback address (127.0.0.0/8 or ::1); "localhost" counts too.
bool is_loopback(std::string_view address);

// What the per-address limits count a peer's address as: an IPv4 address as itself, an
// IPv4-mapped IPv6 address as its IPv4 address, and any other IPv6 address as its /64
// ("2001:db8:0:1::/64"), since one host or home is routinely given a whole /64. Text that is
// no IP address comes back as it is.
std::string address_group(std::string_view address);

}  // namespace vb::server
