// The HTTP API apart from its socket: request bodies are read strictly.
#include "server/net/api.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vb::server {
namespace {

// Calls Api::handle directly with hand-built requests, over an in-memory account store and the dev
// token check. The first test sends the sign-in route one good body and several that must be
// refused. The second signs in, cuts the session token out of the reply, and uses it as a bearer
// to set a username and read it back.
TEST(ApiBodies, OnlyOneWellFormedObjectSignsIn) {
    auto accounts = AccountStore::open(":memory:");
    ASSERT_TRUE(accounts.has_value()) << accounts.error();
    Api api(*accounts, check_dev_token);
    struct Case {
        const char* body;
        unsigned status;
        const char* error;  // a part of the reply, for a refusal
    };
    // Balanced brackets, so only the depth and the missing object stand against it. The table
    // below keeps a pointer into this string, which must therefore outlive it.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    const Case cases[] = {
        {R"({"id_token":"dev:ann"})", 200, nullptr},
        {R"({"id_token":"dev:ann","id_token":"dev:bob"})", 400, "the request body is not a JSON object"},
        {"{not json", 400, "the request body is not a JSON object"},
        {R"(["dev:ann"])", 400, "the request body is not a JSON object"},
        {deep.c_str(), 400, "the request body is not a JSON object"},
        {R"({"id_token":7})", 400, R"(the request needs a string \"id_token\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const ApiResponse reply = api.handle({"POST", "/api/auth/google", "", c.body});
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (c.error) {
            EXPECT_NE(reply.body.find(c.error), std::string::npos) << reply.body;
        }
    }
}

TEST(ApiBodies, AUsernameBodyNamingAMemberTwiceIsRefused) {
    auto accounts = AccountStore::open(":memory:");
    ASSERT_TRUE(accounts.has_value()) << accounts.error();
    Api api(*accounts, check_dev_token);
    const ApiResponse in = api.handle({"POST", "/api/auth/google", "", R"({"id_token":"dev:ann"})"});
    ASSERT_EQ(in.status, 200u) << in.body;
    // The text `"session_token":"` is 17 characters long, so the cut starts at the token's first
    // character and takes 32.
    const std::string token = in.body.substr(in.body.find("\"session_token\":\"") + 17, 32);
    const std::string bearer = "Bearer " + token;
    // The accepted body comes last, so both refusals are tried before a name is set.
    const std::pair<const char*, unsigned> cases[] = {
        {R"({"username":"ann_1","username":"ann_2"})", 400},
        {R"({"username":"ann_1","other":1,"username":"ann_1"})", 400},
        {R"({"username":"ann_1"})", 200},
    };
    for (const auto& [body, status] : cases) {
        const ApiResponse reply = api.handle({"PUT", "/api/me/username", bearer, body});
        EXPECT_EQ(reply.status, status) << body << " -> " << reply.body;
        if (status == 400) {
            EXPECT_NE(reply.body.find("the request body is not a JSON object"), std::string::npos);
        }
    }
    const ApiResponse me = api.handle({"GET", "/api/me", bearer, ""});
    EXPECT_NE(me.body.find(R"("username":"ann_1")"), std::string::npos) << me.body;
}

}  // namespace
}  // namespace vb::server
