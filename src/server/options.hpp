// The game server's command line, read into one record.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/fleet/agones.hpp"
#include "server/rooms/lobby.hpp"
#include "server/net/server.hpp"

namespace vb::server {

inline constexpr std::string_view server_usage_text =
    R"(usage: volbrand-server [options]

  --listen ADDRESS:PORT     where to listen (default 127.0.0.1:8080; port 0 takes a free
                            one; IPv6 as [::1]:8080)
  --database FILE           the accounts database, created on first start
                            (default volbrand-server.db)
  --id-token-keys FILE|URL  the sign-in provider's public keys: a file of a JSON object of
                            key ids and PEM certificates or public keys (read again on
                            SIGHUP), or an https:// address serving one (fetched again as
                            its Cache-Control max-age runs out and for an unknown key id)
  --project ID              the sign-in provider's project, the tokens' audience; alone, the
                            keys come from the provider's published address
  --dev-sign-in             accept ID tokens written dev:NAME (loopback addresses only)
  --name-sign-in            players sign in with a username alone, each new name making a
                            new account (any address; give TLS off loopback)
  --password-file FILE      name sign-in asks for this password: the file's content, less
                            one trailing newline
  --tls-cert FILE           serve https and wss with this certificate chain (PEM) ...
  --tls-key FILE            ... and this private key (PEM); both read again on SIGHUP
  --tick HZ                 simulation ticks per second (default 60)
  --snapshot-rate HZ        snapshots per second, at most the tick rate (default 30)
  --match-seconds S         the match clock (default 300)
  --results-pause S         from a match's result to the room coming back (default 3)
  --max-connections N       open connections at most (default 4096); from 90% full,
                            connections not yet in the game (TLS handshake, request or
                            hello) get 2 s, and at the cap the oldest of them makes room
  --max-connections-per-address N
                            open connections from one address at most (default 32)
  --join-burst N            room joins one address may try at once; one more every
                            2 seconds (default 10)
  --sign-ins-per-minute N   sign-ins one address may make a minute, and at once (default
                            10; 1 to 10000); more are answered 429
  --session-days N          a session unused for N days signs nobody in any more
                            (default 60; 1 to 3650)
  --drain-seconds N         on SIGTERM, how long running matches may go on while no new
                            players or rooms are taken, before the server closes anyway
                            (default 600; 0 closes at once); a second SIGTERM closes at once
  --admin-listen ADDRESS:PORT
                            serve /healthz and /metrics over plain HTTP here rather than
                            on the main listener, which then answers 404 for them
  --advertise ws://HOST[:PORT]
                            with a PostgreSQL --database: this server's address as the
                            other game servers reach it (HOST an IP address; the listening
                            port when PORT is left out); its rooms are registered in the
                            shared database, and a join by a code another server holds is
                            carried on to that server
  --agones                  speak to the Agones SDK sidecar: ready once listening, health
                            every 2 s while serving, the room count as the label "rooms",
                            shutdown once drained
  --agones-sdk http://HOST:PORT
                            the sidecar's address (default: localhost at the port in
                            AGONES_SDK_HTTP_PORT, else 9358); implies --agones
  --quiet                   no event lines on standard output (rooms, matches, refusals);
                            the where-it-listens lines and the log on standard error stay
  --help                    this text

Signing in needs --project (and perhaps --id-token-keys), --dev-sign-in or --name-sign-in.
SIGHUP reloads the keys file and the TLS certificate and key; SIGTERM drains; SIGINT stops.)";

struct ServerOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8080;
    std::filesystem::path database = "volbrand-server.db";
    std::optional<std::filesystem::path> id_token_keys;  // a file
    std::string id_token_keys_url;                       // or an https:// address
    std::string project;
    bool dev_sign_in = false;
    bool name_sign_in = false;
    std::optional<std::filesystem::path> password_file;
    std::optional<std::string> password;  // read from password_file by parse
    std::optional<std::filesystem::path> tls_cert;
    std::optional<std::filesystem::path> tls_key;
    LobbySettings lobby;
    std::size_t max_connections = 4096;
    std::size_t max_connections_per_address = 32;
    std::size_t join_burst = 10;
    unsigned sign_ins_per_minute = 10;
    unsigned session_days = 60;
    unsigned drain_seconds = 600;
    std::optional<ListenAddress> admin_listen;
    bool quiet = false;
    bool help = false;
    // The Agones SDK sidecar to speak to, when the server runs under Agones.
    std::optional<AgonesAddress> agones;
    // This server's address for the other game servers sharing its database; empty: none.
    std::string advertise;

    // Reads the arguments (without the program's path), and the password file when one is
    // given. The first problem ends reading and is returned as its message; the caller adds
    // the usage text.
    static std::expected<ServerOptions, std::string> parse(std::span<const std::string_view> args);
};

// What the server should warn of as it starts, a line each: names and passwords that would
// cross the network unencrypted.
std::vector<std::string> start_warnings(const ServerOptions& options);

// The server password in a file: its content less one trailing "\n" or "\r\n". A file that
// cannot be read, is larger than 64 KiB, or is empty after that gives the reason.
std::expected<std::string, std::string> read_password_file(const std::filesystem::path& file);

}  // namespace vb::server
