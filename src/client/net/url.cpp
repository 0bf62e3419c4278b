/*
 * Turns a server address into a WebSocket URL, splits such a URL into the parts that connecting
 * needs, and decides whether a redirect may be followed. A redirect is first rebuilt as a whole
 * URL text and then parsed like a first address, so both meet the same checks on host and port.
 * Only then are the old and new URLs compared for host and encryption. The functions share no
 * state, and those that can refuse return the reason as text.
 */
#include "client/net/url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

#include "core/text.hpp"

namespace vb::net {

std::string WsUrl::text() const { return cat(secure ? "wss://" : "ws://", host_header, target); }

std::expected<WsUrl, std::string> parse_ws_url(std::string_view url) {
    WsUrl parsed;
    if (url.starts_with("wss://")) {
        parsed.secure = true;
        url.remove_prefix(6);
    } else if (url.starts_with("ws://")) {
        url.remove_prefix(5);
    } else {
        return std::unexpected(cat("`", url, "` is not a ws:// or wss:// URL"));
    }
    const std::size_t authority_end = url.find_first_of("/?#");
    const std::string_view authority = url.substr(0, authority_end);
    // The npos case is split off because substr throws when it starts past the end.
    std::string_view rest = authority_end == std::string_view::npos ? std::string_view{} : url.substr(authority_end);
    if (const auto fragment = rest.find('#'); fragment != std::string_view::npos) {
        rest = rest.substr(0, fragment);
    }
    // A query straight after the host gains its slash: "?x=1" becomes "/?x=1", and an empty rest
    // becomes "/".
    parsed.target = rest.starts_with('/') ? std::string(rest) : cat('/', rest);

    if (authority.find('@') != std::string_view::npos) {
        return std::unexpected("user names in server addresses are not supported");
    }
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected("unclosed `[` in the host");
        // For "[::1]:9000" close is 4, so the host is "::1" and the text after it ":9000".
        parsed.host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) return std::unexpected("bad text after the host");
        if (!after.empty()) port = after.substr(1);
    } else {
        // Outside brackets the first `:` ends the host. A second one would leave it unclear
        // where the host ends ("::1:9000", "h::"), and the URL's text would read back as
        // another host and port.
        const auto colon = authority.find(':');
        parsed.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
        if (port.find(':') != std::string_view::npos) {
            return std::unexpected("a `:` in the host must be within brackets, as in [::1]:9000");
        }
    }
    if (parsed.host.empty()) return std::unexpected("no host in the server address");
    parsed.host_header = std::string(authority);
    // Both "host" and "host:" get here; the bare colon is dropped from the header text so that
    // both read back alike.
    if (port.empty()) {
        parsed.port = parsed.secure ? "443" : "80";
        if (authority.ends_with(':')) parsed.host_header.pop_back();
    } else {
        unsigned number = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
        // from_chars stops at the first non-digit without an error, so "80x" is caught by the end
        // check, and a number too big for unsigned by ec.
        if (ec != std::errc{} || end != port.data() + port.size() || number == 0 || number > 65535) {
            return std::unexpected(cat("bad port `", port, "`"));
        }
        parsed.port = std::string(port);
    }
    return parsed;
}

std::expected<WsUrl, std::string> redirect_target(const WsUrl& from, std::string_view location) {
    std::string next;
    if (location.starts_with("ws://") || location.starts_with("wss://")) {
        next = std::string(location);
    } else if (location.starts_with("https://")) {
        next = cat("wss://", location.substr(8));
    } else if (location.starts_with("http://")) {
        next = cat("ws://", location.substr(7));
    } else if (location.starts_with("//")) {
        // Must be tested before the single slash, or "//other/path" would be taken for a path on
        // the current server.
        next = cat(from.secure ? "wss:" : "ws:", location);
    } else if (location.starts_with('/')) {
        next = cat(from.secure ? "wss://" : "ws://", from.host_header, location);
    } else {
        return std::unexpected(cat("cannot follow a redirect to `", location, "`"));
    }
    return parse_ws_url(next);
}

bool same_host(const WsUrl& a, const WsUrl& b) {
    // tolower is undefined for negative values, which a plain char may hold, hence unsigned char.
    return std::ranges::equal(a.host, b.host,
                              [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::expected<WsUrl, std::string> follow_redirect(const WsUrl& from, std::string_view location) {
    auto next = redirect_target(from, location);
    if (!next) return std::unexpected(cat("cannot connect: ", next.error()));
    if (!same_host(from, *next)) {
        return std::unexpected(
            cat("cannot connect: refusing a redirect from ", from.text(), " to another host, ", next->text()));
    }
    // Only the step down is refused; going from ws to wss passes.
    if (from.secure && !next->secure) {
        return std::unexpected(
            cat("cannot connect: refusing a redirect from ", from.text(), " to the unencrypted ", next->text()));
    }
    return next;
}

std::string server_ws_url(std::string_view server_address) {
    while (server_address.ends_with('/')) server_address.remove_suffix(1);
    if (server_address.starts_with("https://")) return cat("wss://", server_address.substr(8), "/api/ws");
    if (server_address.starts_with("http://")) return cat("ws://", server_address.substr(7), "/api/ws");
    return cat(server_address, "/api/ws");
}

}  // namespace vb::net
