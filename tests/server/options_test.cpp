// The server's command line: the drain's length, the operators' listener, the sign-in limits
// and --quiet.
#include "server/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vb::server {
namespace {

std::expected<ServerOptions, std::string> parse(std::vector<std::string_view> args) {
    args.insert(args.begin(), "--dev-sign-in");
    return ServerOptions::parse(args);
}

TEST(ServerOptions, DrainSecondsAndAdminListen) {
    const auto plain = parse({});
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(plain->drain_seconds, 600u);
    EXPECT_FALSE(plain->admin_listen.has_value());

    struct Case {
        std::vector<std::string_view> args;
        const char* error;  // nullptr: accepted
        unsigned drain_seconds;
        const char* admin_address;
        std::uint16_t admin_port;
    };
    const Case cases[] = {
        {{"--drain-seconds", "0"}, nullptr, 0, nullptr, 0},
        {{"--drain-seconds", "86400"}, nullptr, 86400, nullptr, 0},
        {{"--drain-seconds", "86401"},
         "--drain-seconds needs whole seconds from 0 to 86400, found `86401`",
         0,
         nullptr,
         0},
        {{"--drain-seconds", "1.5"}, "--drain-seconds needs whole seconds", 0, nullptr, 0},
        {{"--drain-seconds", "-1"}, "--drain-seconds needs whole seconds", 0, nullptr, 0},
        {{"--drain-seconds"}, "--drain-seconds needs a value", 0, nullptr, 0},
        {{"--admin-listen", "127.0.0.1:9100"}, nullptr, 600, "127.0.0.1", 9100},
        {{"--admin-listen", "[::1]:0"}, nullptr, 600, "::1", 0},
        {{"--admin-listen", "0.0.0.0:9100"}, nullptr, 600, "0.0.0.0", 9100},
        {{"--admin-listen", "9100"}, "--admin-listen: `9100` is not ADDRESS:PORT", 0, nullptr, 0},
        {{"--admin-listen", ":9100"}, "--admin-listen: `:9100` needs an address and a port", 0, nullptr, 0},
        {{"--admin-listen", "127.0.0.1:65536"},
         "--admin-listen: `127.0.0.1:65536` needs an address and a port",
         0,
         nullptr,
         0},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto a : c.args) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        const auto parsed = parse(c.args);
        if (c.error) {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_TRUE(parsed.error().starts_with(c.error)) << parsed.error();
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->drain_seconds, c.drain_seconds);
        EXPECT_EQ(parsed->admin_listen.has_value(), c.admin_address != nullptr);
        if (c.admin_address) {
            EXPECT_EQ(parsed->admin_listen->address, c.admin_address);
            EXPECT_EQ(parsed->admin_listen->port, c.admin_port);
        }
    }
    // Both appear in the usage text.
    EXPECT_NE(server_usage_text.find("--drain-seconds N"), std::string_view::npos);
    EXPECT_NE(server_usage_text.find("--admin-listen ADDRESS:PORT"), std::string_view::npos);
}

TEST(ServerOptions, SignInsPerMinuteAndSessionDays) {
    const auto plain = parse({});
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(plain->sign_ins_per_minute, 10u);
    EXPECT_EQ(plain->session_days, 60u);

    struct Case {
        std::vector<std::string_view> args;
        const char* error;  // nullptr: accepted
        unsigned sign_ins;
        unsigned days;
    };
    const Case cases[] = {
        {{"--sign-ins-per-minute", "1"}, nullptr, 1, 60},
        {{"--sign-ins-per-minute", "10000"}, nullptr, 10000, 60},
        {{"--sign-ins-per-minute", "0"}, "--sign-ins-per-minute needs a whole number from 1 to 10000, found `0`"},
        {{"--sign-ins-per-minute", "10001"}, "--sign-ins-per-minute needs a whole number from 1 to 10000"},
        {{"--sign-ins-per-minute", "2.5"}, "--sign-ins-per-minute needs a whole number"},
        {{"--session-days", "1"}, nullptr, 10, 1},
        {{"--session-days", "3650", "--sign-ins-per-minute", "30"}, nullptr, 30, 3650},
        {{"--session-days", "0"}, "--session-days needs a whole number from 1 to 3650, found `0`"},
        {{"--session-days", "3651"}, "--session-days needs a whole number from 1 to 3650"},
        {{"--session-days", "-1"}, "--session-days needs a whole number"},
        {{"--session-days"}, "--session-days needs a value"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto a : c.args) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        const auto parsed = parse(c.args);
        if (c.error) {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_TRUE(parsed.error().starts_with(c.error)) << parsed.error();
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->sign_ins_per_minute, c.sign_ins);
        EXPECT_EQ(parsed->session_days, c.days);
    }
    EXPECT_NE(server_usage_text.find("--sign-ins-per-minute N"), std::string_view::npos);
    EXPECT_NE(server_usage_text.find("--session-days N"), std::string_view::npos);
}

TEST(ServerOptions, QuietTakesNoValue) {
    const auto plain = parse({});
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_FALSE(plain->quiet);
    const auto quiet = parse({"--quiet", "--match-seconds", "5"});
    ASSERT_TRUE(quiet.has_value()) << quiet.error();
    EXPECT_TRUE(quiet->quiet);
    EXPECT_EQ(quiet->lobby.match_seconds, 5.0f);
    EXPECT_NE(server_usage_text.find("\n  --quiet "), std::string_view::npos);
}

}  // namespace
}  // namespace vb::server
