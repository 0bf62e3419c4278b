// Name sign-in on the program itself: a server started with --name-sign-in and a password
// file signs players in over real HTTP, their sessions say hello on the game's WebSocket,
// wrong passwords are held off with Retry-After, one name taken twice at once gives one
// account, the password never reaches the server's output, and a server on every address
// warns that names and passwords cross the network in the clear.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

#include "program_harness.hpp"
#include "support/temp_folder.hpp"

namespace vb::test {
namespace {

std::string name_body(const std::string& username, const std::string& password) {
    return nlohmann::json{{"username", username}, {"password", password}}.dump();
}

constexpr std::string_view clear_text_warning =
    "warning: names and passwords cross the network in the clear; give --tls-cert and --tls-key to encrypt them";

TEST(NameSignInProgram, SignsInOverHttpAndSaysHelloWithTheSession) {
    const TempFolder folder;
    const std::string password = "staple-battery-7q";
    std::ofstream(folder.file("password")) << password << "\n";
    ServerProcess server(
        {"--name-sign-in", "--password-file", folder.file("password").string(), "--sign-ins-per-minute", "100"}, false);
    Net net;
    const std::uint16_t port = server.port();

    const HttpReply methods = http(net, port, "GET", "/api/sign-in-methods");
    ASSERT_EQ(methods.status, 200u);
    EXPECT_EQ(nlohmann::json::parse(methods.body), nlohmann::json::parse(R"({"methods":["name"],"password":true})"));
    EXPECT_EQ(http(net, port, "POST", "/api/auth/google", R"({"id_token":"dev:ann"})").status, 404u);

    EXPECT_EQ(http(net, port, "POST", "/api/auth/name", name_body("ann", "guess")).status, 401u);
    const HttpReply in = http(net, port, "POST", "/api/auth/name", name_body("ann", password));
    ASSERT_EQ(in.status, 200u) << in.body;
    const auto reply = nlohmann::json::parse(in.body);
    const std::string session = reply["session_token"];
    EXPECT_EQ(reply["user"]["username"], "ann");
    const HttpReply me = http(net, port, "GET", "/api/me", {}, session);
    ASSERT_EQ(me.status, 200u);
    EXPECT_EQ(nlohmann::json::parse(me.body)["username"], "ann");

    Player ann(net, port, session);
    ASSERT_TRUE(ann.welcomed);
    ann.send({ClientMessage::CreateRoom{1}});
    const auto room = ann.next<RoomState>();
    ASSERT_TRUE(room);
    ASSERT_EQ(room->players.size(), 1u);
    EXPECT_EQ(room->players[0].name, "ann");

    // Two sign-ins of one name at once, each on a connection and a thread of its own.
    unsigned statuses[2] = {};
    {
        std::thread first([&] {
            Net own;
            statuses[0] = http(own, port, "POST", "/api/auth/name", name_body("Twin", password)).status;
        });
        std::thread second([&] {
            Net own;
            statuses[1] = http(own, port, "POST", "/api/auth/name", name_body("twin", password)).status;
        });
        first.join();
        second.join();
    }
    EXPECT_EQ(std::min(statuses[0], statuses[1]), 200u);
    EXPECT_EQ(std::max(statuses[0], statuses[1]), 409u);

    // Five wrong passwords: then even the right one waits, and says how long.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(http(net, port, "POST", "/api/auth/name", name_body("bob", "x")).status, 401u);
    const HttpReply locked = http(net, port, "POST", "/api/auth/name", name_body("bob", password));
    EXPECT_EQ(locked.status, 429u);
    EXPECT_TRUE(locked.retry_after == "30" || locked.retry_after == "29") << locked.retry_after;
    EXPECT_NE(locked.body.find("too many wrong passwords from this address; try again in "), std::string::npos);
    // The session made before still works.
    EXPECT_EQ(http(net, port, "GET", "/api/me", {}, session).status, 200u);

    // Refusals are told (at most a line a second), but never with the password.
    EXPECT_TRUE(server.output_has("sign-in refused (from 127.0.0.1): "));
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(patience), 0);
    EXPECT_EQ(server.output().find(password), std::string::npos);
    EXPECT_EQ(server.log().find(password), std::string::npos);
    EXPECT_EQ(server.log().find("warning:"), std::string::npos) << "loopback needs no warning";
}

TEST(NameSignInProgram, OnEveryAddressWithoutTlsItWarnsAndStillServes) {
    ServerProcess server({"--name-sign-in", "--listen", "0.0.0.0:0"}, false);
    EXPECT_TRUE(server.log_has(clear_text_warning));
    Net net;
    const HttpReply in = http(net, server.port(), "POST", "/api/auth/name", R"({"username":"ann"})");
    EXPECT_EQ(in.status, 200u) << in.body;
    std::size_t warnings = 0;
    const std::string log = server.log();
    for (std::size_t at = log.find("warning:"); at != std::string::npos; at = log.find("warning:", at + 1)) ++warnings;
    EXPECT_EQ(warnings, 1u) << log;
}

}  // namespace
}  // namespace vb::test
