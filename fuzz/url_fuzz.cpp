// Fuzz target for the game server's URL and the redirect rule. The input is the current URL
// (or a server address, mapped as the connection maps it), a newline, and a redirect's
// Location (a Location header cannot hold a newline). Besides crashes and sanitizer reports,
// it traps when:
// - a parsed URL has no host, a target not starting with '/', a fragment, or a port outside
//   1..65535, or its text parses to another URL;
// - a server address does not become a URL ending in "/api/ws";
// - a followed redirect leads to another host, from wss to ws, or differs from where the
//   Location leads; a path-only Location leaves the server; a refusal does not start with
//   "cannot connect: ";
// - same_host is not symmetric, or a URL is not the same host as itself.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/net/url.hpp"

namespace {

using vb::net::WsUrl;

void check_url(const WsUrl& url) {
    if (url.host.empty() || !url.target.starts_with('/')) __builtin_trap();
    if (url.target.find('#') != std::string::npos) __builtin_trap();
    if (url.host_header.find_first_of("/?#@") != std::string::npos) __builtin_trap();
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(url.port.data(), url.port.data() + url.port.size(), port);
    if (ec != std::errc{} || end != url.port.data() + url.port.size() || port == 0 || port > 65535) {
        __builtin_trap();
    }
    const auto again = vb::net::parse_ws_url(url.text());
    if (!again || *again != url) __builtin_trap();
    if (!vb::net::same_host(url, url)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view current = input.substr(0, newline);
    const std::string_view location =
        newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);

    const std::string mapped = vb::net::server_ws_url(current);
    if (!mapped.ends_with("/api/ws")) __builtin_trap();
    auto from = vb::net::parse_ws_url(current);
    if (!from) from = vb::net::parse_ws_url(mapped);
    if (!from) return 0;
    check_url(*from);

    const auto target = vb::net::redirect_target(*from, location);
    const auto next = vb::net::follow_redirect(*from, location);
    if (target) check_url(*target);
    if (next) {
        if (!target || *target != *next) __builtin_trap();
        if (!vb::net::same_host(*from, *next)) __builtin_trap();
        if (from->secure && !next->secure) __builtin_trap();
        if (location.starts_with('/') && !location.starts_with("//") &&
            (next->host_header != from->host_header || next->secure != from->secure)) {
            __builtin_trap();
        }
    } else if (!next.error().starts_with("cannot connect: ")) {
        __builtin_trap();
    }
    if (target && vb::net::same_host(*from, *target) != vb::net::same_host(*target, *from)) {
        __builtin_trap();
    }
    return 0;
}
