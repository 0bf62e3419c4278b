// The server's command line: the drain's length, the operators' listener, the sign-in limits,
// --quiet, where the provider's keys come from, and name sign-in with its password file and
// the warning of clear text.
#include "server/options.hpp"

#include "server/accounts/key_source.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace vb::server {
namespace {

// Puts --dev-sign-in in front of the case's own arguments, because a command line with no way to
// sign in is refused with "nobody could sign in". The tests that are about the ways to sign in
// call ServerOptions::parse themselves. The vector is taken by value, so the insertion leaves the
// case tables as they are.
std::expected<ServerOptions, std::string> parse(std::vector<std::string_view> args) {
    // At the front, not the back: a case such as {"--drain-seconds"} has to end the command line
    // for "needs a value" to come up. An argument appended after it would stand where the value
    // belongs.
    args.insert(args.begin(), "--dev-sign-in");
    return ServerOptions::parse(args);
}

TEST(ServerOptions, DrainSecondsAndAdminListen) {
    const auto plain = parse({});
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(plain->drain_seconds, 600u);
    EXPECT_FALSE(plain->admin_listen.has_value());

    // In a refused case only `error` is looked at; the loop goes on to the next case before it
    // reads the expected values.
    struct Case {
        std::vector<std::string_view> args;
        const char* error;  // nullptr: accepted
        unsigned drain_seconds;
        // nullptr when no operators' listener is expected, and then the port beside it is not
        // compared.
        const char* admin_address;
        std::uint16_t admin_port;
    };
    // The accepted and refused values sit on either side of each limit: 86400 seconds (a day)
    // passes and 86401 does not, and port 65536 is one more than 16 bits hold. Port 0 is accepted,
    // and the brackets of "[::1]:0" are gone from the parsed address. "9100" has no colon at all
    // and ":9100" has an empty address, which give different messages.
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
        // Names the command line in any failure below, as the cases share the same checks. It
        // holds until the end of this round of the loop.
        SCOPED_TRACE(line);
        const auto parsed = parse(c.args);
        if (c.error) {
            // An ASSERT, since error() may only be read when there is no value. A failure here
            // leaves the whole test, so the cases after it do not run.
            ASSERT_FALSE(parsed.has_value());
            // Only the beginning is compared, so a case may give as much of the message as matters
            // to it: "--drain-seconds needs whole seconds" also matches the longer text that ends
            // in the value found.
            EXPECT_TRUE(parsed.error().starts_with(c.error)) << parsed.error();
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->drain_seconds, c.drain_seconds);
        // Compares presence both ways: a listener that appears without being asked for fails just
        // as a missing one does.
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
    // An accepted case lists both settings, so the one it does not give is checked to keep its
    // default: "--sign-ins-per-minute 1" still expects 60 days. Refused cases stop after the
    // message; their numbers become 0 and are not read.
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
    // A --quiet that took a value would swallow "--match-seconds" and leave "5" on its own, so the
    // 5 seconds checked below show that the next option was still read as one.
    const auto quiet = parse({"--quiet", "--match-seconds", "5"});
    ASSERT_TRUE(quiet.has_value()) << quiet.error();
    EXPECT_TRUE(quiet->quiet);
    EXPECT_EQ(quiet->lobby.match_seconds, 5.0f);
    // The line break and indent before the name find the option's own line in the usage text, not
    // a mention of it inside another description.
    EXPECT_NE(server_usage_text.find("\n  --quiet "), std::string_view::npos);
}

TEST(ServerOptions, NameSignInReadsThePasswordFile) {
    const test::TempFolder folder;
    // Returns the path of the new file. The stream is a temporary that closes at the end of its
    // statement, so the content is on disk before the path is handed out. Binary mode keeps "\r\n"
    // exactly as given.
    const auto write = [&](const char* name, std::string_view content) {
        std::ofstream(folder.file(name), std::ios::binary) << content;
        return folder.file(name).string();
    };
    // These paths need names of their own: the cases hold string_views into them, so the strings
    // have to outlive the table.
    const std::string crlf = write("crlf", "open sesame\r\n");
    const std::string lf = write("lf", "open sesame\n");
    const std::string two = write("two", "open sesame\n\n");
    const std::string bare = write("bare", " open sesame ");
    const std::string empty = write("empty", "");
    const std::string newline = write("newline", "\r\n");
    // 65537 bytes, one more than the 64 KiB accepted.
    const std::string big = write("big", std::string(64 * 1024 + 1, 'x'));
    const std::string missing = folder.file("missing").string();
    const std::string dir = folder.path().string();

    struct Case {
        std::vector<std::string_view> args;
        std::string error;  // empty: accepted
        // Empty when no password file is given, which is not the same as holding an empty
        // password; a file that leaves nothing is refused instead.
        std::optional<std::string> password;
    };
    const Case cases[] = {
        {{"--name-sign-in"}, "", std::nullopt},
        {{"--name-sign-in", "--password-file", crlf}, "", "open sesame"},
        {{"--name-sign-in", "--password-file", lf}, "", "open sesame"},
        {{"--name-sign-in", "--password-file", two}, "", "open sesame\n"},
        {{"--name-sign-in", "--password-file", bare}, "", " open sesame "},
        {{"--password-file", crlf, "--name-sign-in", "--listen", "0.0.0.0:24650"}, "", "open sesame"},
        {{"--name-sign-in", "--password-file", missing},
         "cannot read the password file " + missing + ": No such file or directory"},
        {{"--name-sign-in", "--password-file", empty}, "the password file " + empty + " is empty"},
        {{"--name-sign-in", "--password-file", newline}, "the password file " + newline + " is empty"},
        {{"--name-sign-in", "--password-file", big}, "cannot read the password file " + big + ": larger than 64 KiB"},
        {{"--name-sign-in", "--password-file", dir}, "cannot read the password file " + dir + ": Is a directory"},
        {{"--password-file", crlf, "--dev-sign-in"},
         "--password-file is the password of name sign-in: give --name-sign-in too"},
        {{"--name-sign-in", "--password-file"}, "--password-file needs a value"},
        {{"--listen", "0.0.0.0:24650"},
         "nobody could sign in: give --id-token-keys and --project, --dev-sign-in or --name-sign-in"},
        {{"--name-sign-in", "--dev-sign-in", "--listen", "0.0.0.0:1"}, "--dev-sign-in lets anyone sign in as anyone"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto a : c.args) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        const auto parsed = ServerOptions::parse(c.args);
        if (!c.error.empty()) {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_TRUE(parsed.error().starts_with(c.error)) << parsed.error();
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_TRUE(parsed->name_sign_in);
        // Compares two optionals: equal when both are empty or both hold the same text, so a
        // password that turns up without a file fails too.
        EXPECT_EQ(parsed->password, c.password);
    }
    EXPECT_NE(server_usage_text.find("\n  --name-sign-in "), std::string_view::npos);
    EXPECT_NE(server_usage_text.find("\n  --password-file FILE "), std::string_view::npos);
}

TEST(ServerOptions, TheKeysComeFromAFileAnHttpsAddressOrTheProvidersOwn) {
    struct Case {
        std::vector<std::string_view> args;
        std::string error;  // empty: accepted
        std::optional<std::string> file;
        std::string url;
    };
    const Case cases[] = {
        {{"--project", "p"}, "", std::nullopt, std::string(default_id_token_keys_url)},
        {{"--project", "p", "--id-token-keys", "keys.json"}, "", "keys.json", ""},
        {{"--id-token-keys", "https://keys.example/x", "--project", "p"}, "", std::nullopt, "https://keys.example/x"},
        {{"--project", "p", "--id-token-keys", "http://keys.example/x"},
         "--id-token-keys: the keys are fetched over https:// only, not `http://keys.example/x`"},
        {{"--id-token-keys", "keys.json"}, "--id-token-keys needs --project"},
        {{"--id-token-keys", "https://keys.example/x"}, "--id-token-keys needs --project"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto a : c.args) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        const auto parsed = ServerOptions::parse(c.args);
        if (!c.error.empty()) {
            ASSERT_FALSE(parsed.has_value());
            // The whole message is compared here, unlike in the other tests, so the table has to
            // give each one to its last character.
            EXPECT_EQ(parsed.error(), c.error);
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->id_token_keys, c.file);
        EXPECT_EQ(parsed->id_token_keys_url, c.url);
    }
    EXPECT_NE(server_usage_text.find("\n  --id-token-keys FILE|URL "), std::string_view::npos);
}

TEST(ServerOptions, NameSignInOffLoopbackWithoutTlsIsWarnedOf) {
    const std::string warning =
        "warning: names and passwords cross the network in the clear; give --tls-cert and --tls-key to encrypt them";
    struct Case {
        std::vector<std::string_view> args;
        bool warned;
    };
    const Case cases[] = {
        {{"--name-sign-in", "--listen", "0.0.0.0:24650"}, true},
        {{"--name-sign-in", "--listen", "[::]:24650"}, true},
        {{"--name-sign-in", "--listen", "192.168.1.5:24650"}, true},
        {{"--name-sign-in", "--listen", "127.0.0.1:24650"}, false},
        {{"--name-sign-in", "--listen", "[::1]:24650"}, false},
        {{"--name-sign-in", "--listen", "0.0.0.0:443", "--tls-cert", "c.pem", "--tls-key", "k.pem"}, false},
        {{"--id-token-keys", "keys.json", "--project", "p", "--listen", "0.0.0.0:24650"}, false},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto a : c.args) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        const auto parsed = ServerOptions::parse(c.args);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        // The options parsed without error, so this setup is warned of and still allowed to start.
        const auto warnings = start_warnings(*parsed);
        if (c.warned) {
            // An ASSERT, because the next line reads the first element, which an empty list does
            // not have.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], warning);
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
}

// --agones takes the sidecar's port from the environment unless --agones-sdk names it;
// --advertise needs a shared (PostgreSQL) database.
TEST(ServerOptions, AgonesAndAdvertise) {
    const auto plain = parse({});
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_FALSE(plain->agones.has_value());
    EXPECT_TRUE(plain->advertise.empty());

    struct Case {
        std::vector<std::string_view> args;
        const char* environment;    // AGONES_SDK_HTTP_PORT, nullptr: unset
        const char* error;          // nullptr: accepted
        std::uint16_t agones_port;  // 0: no Agones
        const char* advertise;
    };
    const char* pg = "postgresql://volbrand@db/volbrand";
    // The environment is consulted only when the port has to come from it: "many" is refused with
    // --agones alone, but ignored when --agones-sdk names port 9500. Unset, the port is 9358.
    // --agones-sdk also turns Agones on without --agones. An advertised address may leave out its
    // port, but its host has to be a numeric address: "game-1" is refused.
    const Case cases[] = {
        {{"--agones"}, nullptr, nullptr, 9358, ""},
        {{"--agones"}, "9411", nullptr, 9411, ""},
        {{"--agones"}, "many", "--agones: AGONES_SDK_HTTP_PORT is `many`", 0, ""},
        {{"--agones-sdk", "http://127.0.0.1:9500", "--agones"}, "many", nullptr, 9500, ""},
        {{"--agones-sdk", "http://localhost:9500"}, nullptr, nullptr, 9500, ""},
        {{"--agones-sdk", "127.0.0.1:9500"}, nullptr, "--agones-sdk: `127.0.0.1:9500` is not", 0, ""},
        {{"--database", pg, "--advertise", "ws://10.1.2.3:8080"}, nullptr, nullptr, 0, "ws://10.1.2.3:8080"},
        {{"--database", pg, "--advertise", "ws://10.1.2.3"}, nullptr, nullptr, 0, "ws://10.1.2.3"},
        {{"--database", pg, "--advertise", "ws://game-1:8080"},
         nullptr,
         "--advertise: `ws://game-1:8080` is not",
         0,
         ""},
        {{"--database", "accounts.db", "--advertise", "ws://10.1.2.3:8080"},
         nullptr,
         "--advertise shares rooms through the database: give a PostgreSQL --database",
         0,
         ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto a : c.args) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        // Set or cleared for each case, so neither the machine's own environment nor the case
        // before decides the result. The variable belongs to the whole process, and is cleared
        // again right after parsing, ahead of the ASSERTs that could leave the test early and pass
        // it on to later tests.
        if (c.environment)
            ::setenv(agones_port_variable, c.environment, 1);
        else
            ::unsetenv(agones_port_variable);
        const auto parsed = parse(c.args);
        ::unsetenv(agones_port_variable);
        if (c.error) {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_TRUE(parsed.error().starts_with(c.error)) << parsed.error();
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        // Port 0 in the table stands for no Agones, so this checks both that it is on when asked
        // for and that --advertise alone does not turn it on.
        EXPECT_EQ(parsed->agones.has_value(), c.agones_port != 0);
        if (parsed->agones) {
            EXPECT_EQ(parsed->agones->port, c.agones_port);
        }
        EXPECT_EQ(parsed->advertise, c.advertise);
    }
}

}  // namespace
}  // namespace vb::server
