// The game server's URL and the redirect rule, as text: what a ws/wss URL parses to, and what
// one redirect step makes of a Location, down to the exact reason the connection gives.
#include "client/net/url.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vb::net {

// Prints a URL for failure messages and checks URL parsing and redirect steps from tables of
// literal cases. GoogleTest finds PrintTo by argument-dependent lookup, so it sits in the
// namespace of WsUrl and outside the unnamed one; without it, a mismatch between two WsUrl values
// would not be shown field by field. The parsing test compares whole WsUrl values, while the
// redirect test parses its starting URL first and then compares only text. Backticks around the
// strings make an empty field or a stray space visible.
void PrintTo(const WsUrl& url, std::ostream* out) {
    *out << "{secure " << url.secure << ", host `" << url.host << "`, port `" << url.port << "`, host header `"
         << url.host_header << "`, target `" << url.target << "`}";
}

namespace {

// Checks each row in one of two ways, picked by whether the row names an error. A row that parses
// is also turned back into text and parsed again, so parse_ws_url and text() have to agree with
// each other as well as with the table.
TEST(WsUrl, Parse) {
    struct Case {
        const char* url;
        WsUrl parsed;       // when it parses
        // Null marks a row that must parse. When it is set, the row's `parsed` is left as {} and
        // is not looked at.
        const char* error;  // else the reason
    };
    const Case cases[] = {
        {"ws://volbrand.example", {false, "volbrand.example", "80", "volbrand.example", "/"}, nullptr},
        {"wss://volbrand.example", {true, "volbrand.example", "443", "volbrand.example", "/"}, nullptr},
        {"wss://volbrand.example:8443/api/ws?room=1#top",
         {true, "volbrand.example", "8443", "volbrand.example:8443", "/api/ws?room=1"},
         nullptr},
        {"ws://h?q=1", {false, "h", "80", "h", "/?q=1"}, nullptr},
        {"ws://h#frag", {false, "h", "80", "h", "/"}, nullptr},
        {"ws://h/a#b/c?d", {false, "h", "80", "h", "/a"}, nullptr},
        {"ws://h:/p", {false, "h", "80", "h", "/p"}, nullptr},
        {"ws://h:080", {false, "h", "080", "h:080", "/"}, nullptr},
        {"ws://h:1", {false, "h", "1", "h:1", "/"}, nullptr},
        {"ws://h:65535", {false, "h", "65535", "h:65535", "/"}, nullptr},
        {"ws://Volbrand.EXAMPLE/Api", {false, "Volbrand.EXAMPLE", "80", "Volbrand.EXAMPLE", "/Api"}, nullptr},
        {"wss://[::1]:9000/api/ws", {true, "::1", "9000", "[::1]:9000", "/api/ws"}, nullptr},
        {"wss://[::1]", {true, "::1", "443", "[::1]", "/"}, nullptr},
        {"ws://[fe80::1]:", {false, "fe80::1", "80", "[fe80::1]", "/"}, nullptr},
        {"ws://127.0.0.1:9000/api/ws", {false, "127.0.0.1", "9000", "127.0.0.1:9000", "/api/ws"}, nullptr},
        // refused
        {"", {}, "`` is not a ws:// or wss:// URL"},
        {"WS://h", {}, "`WS://h` is not a ws:// or wss:// URL"},
        {"Wss://h", {}, "`Wss://h` is not a ws:// or wss:// URL"},
        {"https://h", {}, "`https://h` is not a ws:// or wss:// URL"},
        {"ws:/h", {}, "`ws:/h` is not a ws:// or wss:// URL"},
        {"ws://", {}, "no host in the server address"},
        {"ws:///api/ws", {}, "no host in the server address"},
        {"ws://:9000", {}, "no host in the server address"},
        {"ws://[]:9000", {}, "no host in the server address"},
        {"ws://ann@h", {}, "user names in server addresses are not supported"},
        {"ws://ann:pw@h:80/", {}, "user names in server addresses are not supported"},
        {"ws://[::1", {}, "unclosed `[` in the host"},
        {"ws://[::1]9000", {}, "bad text after the host"},
        {"ws://h:0", {}, "bad port `0`"},
        {"ws://h:65536", {}, "bad port `65536`"},
        {"ws://h:99999999999", {}, "bad port `99999999999`"},
        {"ws://h:-1", {}, "bad port `-1`"},
        {"ws://h:+80", {}, "bad port `+80`"},
        {"ws://h:80x/", {}, "bad port `80x`"},
        {"ws://[::1]:http", {}, "bad port `http`"},
        // a `:` in the host only in brackets: else the text would read back as another URL
        {"ws://h::", {}, "a `:` in the host must be within brackets, as in [::1]:9000"},
        {"ws://::1:9000", {}, "a `:` in the host must be within brackets, as in [::1]:9000"},
        {"wss://volbwrand.example::/8443/api/ws", {}, "a `:` in the host must be within brackets, as in [::1]:9000"},
        {"ws://h:80:", {}, "a `:` in the host must be within brackets, as in [::1]:9000"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_ws_url(c.url);
        if (c.error) {
            // An unexpected success is compared as `(parsed)`, which matches no reason in the
            // table, so the row fails with a readable message and error() is read only when
            // parsing failed.
            EXPECT_EQ(parsed ? std::string("(parsed)") : parsed.error(), c.error) << c.url;
            continue;
        }
        // This has to stop the test, because the checks below dereference the result. The streamed
        // error() is evaluated only on failure, when there is an error to read.
        ASSERT_TRUE(parsed) << c.url << ": " << parsed.error();
        EXPECT_EQ(*parsed, c.parsed) << c.url;
        // the text names the same URL
        EXPECT_EQ(parse_ws_url(parsed->text()).value_or(WsUrl{}), *parsed) << c.url;
    }
}

// One redirect step: the next URL's text, or the whole reason the connection gives.
TEST(WsUrl, FollowRedirect) {
    struct Case {
        const char* from;
        const char* location;
        // One column serves both outcomes, since no URL text begins with that prefix.
        const char* next;  // a URL, or a reason starting "cannot connect: "
    };
    const Case cases[] = {
        // absolute paths and scheme-relative Locations keep the scheme
        {"ws://h:1/api/ws", "/other?x=1", "ws://h:1/other?x=1"},
        {"wss://h/api/ws", "/x#frag", "wss://h/x"},
        {"wss://h/api/ws", "//h:2/p", "wss://h:2/p"},
        {"ws://h/api/ws", "//h", "ws://h/"},
        // another port, and from ws up to wss
        {"ws://h:1/api/ws", "ws://h:2/p", "ws://h:2/p"},
        {"ws://h:1/api/ws", "wss://h/p", "wss://h/p"},
        {"wss://h/api/ws", "wss://h:8443/api/ws", "wss://h:8443/api/ws"},
        // http and https as server addresses are mapped
        {"ws://h/api/ws", "https://h:8443/p", "wss://h:8443/p"},
        {"ws://h/api/ws", "http://h/p", "ws://h/p"},
        {"wss://h/api/ws", "https://h", "wss://h/"},
        // host names compare without regard to case; schemes do not
        {"wss://Volbrand.Example/api/ws", "wss://volbrand.EXAMPLE/x", "wss://volbrand.EXAMPLE/x"},
        {"wss://h/api/ws", "WSS://h/x", "cannot connect: cannot follow a redirect to `WSS://h/x`"},
        {"wss://h/api/ws", "HTTPS://h/x", "cannot connect: cannot follow a redirect to `HTTPS://h/x`"},
        // IPv6 hosts
        {"ws://[::1]:1/api/ws", "/x", "ws://[::1]:1/x"},
        {"ws://[::1]:1/api/ws", "ws://[::1]:2/y", "ws://[::1]:2/y"},
        {"ws://[FE80::1]/api/ws", "wss://[fe80::1]/y", "wss://[fe80::1]/y"},
        {"ws://[::1]:1/api/ws", "ws://[::2]:1/y",
         "cannot connect: refusing a redirect from ws://[::1]:1/api/ws to another host, ws://[::2]:1/y"},
        {"ws://[::1]:1/api/ws", "ws://[::1/y", "cannot connect: unclosed `[` in the host"},
        // another host: refused, before the scheme is looked at
        {"ws://h:1/api/ws", "ws://other:1/api/ws",
         "cannot connect: refusing a redirect from ws://h:1/api/ws to another host, ws://other:1/api/ws"},
        {"wss://h/api/ws", "//other/p",
         "cannot connect: refusing a redirect from wss://h/api/ws to another host, wss://other/p"},
        {"wss://h/api/ws", "ws://other/p",
         "cannot connect: refusing a redirect from wss://h/api/ws to another host, ws://other/p"},
        {"ws://h/api/ws", "ws://h.evil/p",
         "cannot connect: refusing a redirect from ws://h/api/ws to another host, ws://h.evil/p"},
        {"ws://127.0.0.1:1/api/ws", "ws://localhost:1/api/ws",
         "cannot connect: refusing a redirect from ws://127.0.0.1:1/api/ws to another host, ws://localhost:1/api/ws"},
        // never from wss down to ws
        {"wss://h/api/ws", "ws://h/api/ws",
         "cannot connect: refusing a redirect from wss://h/api/ws to the unencrypted ws://h/api/ws"},
        {"wss://h:8443/api/ws", "http://h:8080/p",
         "cannot connect: refusing a redirect from wss://h:8443/api/ws to the unencrypted ws://h:8080/p"},
        // Locations that are not followed
        {"ws://h/api/ws", "", "cannot connect: cannot follow a redirect to ``"},
        {"ws://h/api/ws", "other/path", "cannot connect: cannot follow a redirect to `other/path`"},
        {"ws://h/api/ws", "?q=1", "cannot connect: cannot follow a redirect to `?q=1`"},
        {"ws://h/api/ws", "ftp://h/x", "cannot connect: cannot follow a redirect to `ftp://h/x`"},
        {"ws://h/api/ws", " ws://h/x", "cannot connect: cannot follow a redirect to ` ws://h/x`"},
        // Locations that are malformed URLs
        {"ws://h/api/ws", "//", "cannot connect: no host in the server address"},
        {"ws://h/api/ws", "ws://h:99999/", "cannot connect: bad port `99999`"},
        {"ws://h/api/ws", "https://ann@h/", "cannot connect: user names in server addresses are not supported"},
        {"ws://h/api/ws", "ws://[::1]x/", "cannot connect: bad text after the host"},
        {"ws://h/api/ws", "http://h::1/",
         "cannot connect: a `:` in the host must be within brackets, as in [::1]:9000"},
    };
    for (const auto& c : cases) {
        const auto from = parse_ws_url(c.from);
        // A starting URL that does not parse is a mistake in the table, and it ends the test
        // before the dereference below.
        ASSERT_TRUE(from) << c.from;
        const auto next = follow_redirect(*from, c.location);
        // Folds success and failure into one string, so a redirect wrongly followed shows the URL
        // it led to, and one wrongly refused shows its reason.
        const std::string seen = next ? next->text() : next.error();
        EXPECT_EQ(seen, c.next) << c.from << " -> " << c.location;
    }
}

}  // namespace
}  // namespace vb::net
