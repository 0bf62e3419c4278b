// The game server's WebSocket address and where its redirects may lead: parsing ws:// and
// wss:// URLs, resolving a redirect's Location against the URL that answered with it, and the
// rule for following one (the same host only, never from wss to ws). Pure text work: no
// sockets, no name lookups.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vb::net {

// The parts of a ws:// or wss:// URL that connecting needs.
struct WsUrl {
    bool secure = false;
    std::string host;         // without brackets, for resolving and certificate checks
    std::string port;         // as written, or "80" / "443" when none is
    std::string host_header;  // as the Host header names it
    std::string target;       // path and query, at least "/"

    // The URL again: scheme, the Host header's text and the target (no fragment).
    std::string text() const;

    friend bool operator==(const WsUrl&, const WsUrl&) = default;
};

// Reads a ws:// or wss:// URL (schemes in lower case only). The fragment is dropped; a host
// in brackets is an IPv6 address, and only there may a host hold a `:`; a port, if written,
// is 1 to 65535. The URL's text() reads back as the same URL. The error says what is wrong,
// quoting the URL only when it is not a ws/wss URL at all.
std::expected<WsUrl, std::string> parse_ws_url(std::string_view url);

// Where a redirect's Location leads from `from`: an absolute ws/wss URL, an http/https one
// (mapped as server addresses are), a scheme-relative "//host/path", or an absolute path on
// the same server. Nothing else (a relative path, an empty Location) is followed.
std::expected<WsUrl, std::string> redirect_target(const WsUrl& from, std::string_view location);

// Whether two URLs name the same host; host names compare without regard to ASCII case.
// Ports are not compared.
bool same_host(const WsUrl& a, const WsUrl& b);

// One redirect step: the URL to try next after `from` answered with `location`, or the whole
// reason the connection gives for stopping there ("cannot connect: ..."). The session token
// goes out with the hello, so a redirect is followed only to the same host, and never from
// wss to ws.
std::expected<WsUrl, std::string> follow_redirect(const WsUrl& from, std::string_view location);

// The WebSocket URL of a server address: trailing slashes removed, "https://" becomes
// "wss://" and "http://" becomes "ws://" (exact, case-sensitive prefixes), "/api/ws"
// appended. Anything else keeps its text, and parse_ws_url then says what is wrong with it.
std::string server_ws_url(std::string_view server_address);

}  // namespace vb::net
