// Which game server holds which room: a table in the PostgreSQL database that the game
// servers share with their accounts, so that a player on any server can join a room by its
// code. Each row is a code, the address of the server that holds it as the other servers
// reach it ("ws://10.0.0.7:8080"), and a lease: the row counts until the lease runs out, and
// the server that holds it renews it while the room lives, so the rooms of a server that dies
// are forgotten within a lease. The times are the database's own, so the servers' clocks
// need not agree.
//
// A code is claimed before any player sees it: a claim takes a code nobody holds, or one
// whose lease has run out, and fails for a code another server holds, so two servers never
// give out one code.
//
// Like the account store, the directory keeps one connection and is used from one thread, the
// server's database worker; every call blocks for at most the statement time limit.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb::server {

class RoomDirectory {
public:
    // Connects, makes the table when there is none, and prepares the statements. `self` is this
    // server's address as the others reach it; `lease` how long a row counts unrenewed.
    static std::expected<std::unique_ptr<RoomDirectory>, std::string> open(std::string_view database, std::string self,
                                                                           std::chrono::seconds lease);
    virtual ~RoomDirectory() = default;

    const std::string& self() const { return self_; }
    std::chrono::seconds lease() const { return lease_; }

    // Takes `code` for this server; false when another server holds it.
    virtual std::expected<bool, std::string> claim(std::string_view code) = 0;
    // Renews the leases of `codes`, the codes this server holds; a row of this server's left
    // out (a room that closed while the database could not be reached) runs out.
    virtual std::expected<void, std::string> renew(const std::vector<std::string>& codes) = 0;
    // Forgets `code`, when this server holds it.
    virtual std::expected<void, std::string> release(std::string_view code) = 0;
    // Forgets every code this server holds (it stops).
    virtual std::expected<void, std::string> release_all() = 0;
    // The address of the server that holds `code`, when one does and its lease runs.
    virtual std::expected<std::optional<std::string>, std::string> find(std::string_view code) = 0;

protected:
    RoomDirectory(std::string self, std::chrono::seconds lease) : self_(std::move(self)), lease_(lease) {}

private:
    std::string self_;
    std::chrono::seconds lease_;
};

// A "ws://HOST:PORT" or "ws://HOST" address, HOST an IP address (IPv6 in brackets); the
// port is `listen_port` when the address has none. Nothing when it is no such address.
std::optional<std::string> advertised_address(std::string_view text, std::uint16_t listen_port);

struct WsAddress {
    std::string host;  // an IP address
    std::uint16_t port = 0;
};
// The host and port of a "ws://HOST:PORT" address.
std::optional<WsAddress> parse_ws_address(std::string_view text);

}  // namespace vb::server
