// Name sign-in through the API apart from its socket: the methods a server tells of, a new
// name's account and session, the refusals, the server password and the lockout of an
// address that keeps guessing it wrong (on an injected clock).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "server/net/api.hpp"

namespace vb::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string error_of(const ApiResponse& reply) {
    const json value = json::parse(reply.body, nullptr, false);
    return value.is_object() && value.contains("error") && value["error"].is_string()
               ? value["error"].get<std::string>()
               : std::string();
}

std::string body(std::string_view username, std::optional<std::string_view> password = std::nullopt) {
    json value{{"username", username}};
    if (password) value["password"] = *password;
    return value.dump();
}

// An API over a private database, with name sign-in as `settings` say and a clock the test
// moves.
struct Fixture {
    explicit Fixture(SignInSettings settings) : accounts(open()) {
        settings.clock = [this] { return now; };
        api.emplace(accounts, check_dev_token, ApiObserver{}, std::move(settings));
    }
    static AccountStore open() {
        auto store = AccountStore::open(":memory:");
        if (!store) throw std::runtime_error(store.error());
        return std::move(*store);
    }
    ApiResponse name(const std::string& request, std::string_view address = "203.0.113.9") {
        return api->handle({"POST", "/api/auth/name", "", request, address});
    }

    Clock::time_point now = Clock::time_point() + 1000h;
    AccountStore accounts;
    std::optional<Api> api;
};

SignInSettings names(std::optional<std::string> password = std::nullopt) {
    SignInSettings settings;
    settings.names = true;
    settings.password = std::move(password);
    return settings;
}

TEST(NameSignIn, TheMethodsFollowTheSettings) {
    struct Case {
        bool id_tokens;
        bool names;
        std::optional<std::string> password;
        const char* reply;
    };
    const Case cases[] = {
        {true, false, std::nullopt, R"({"methods":["google"],"password":false})"},
        {true, true, std::nullopt, R"({"methods":["google","name"],"password":false})"},
        {false, true, std::nullopt, R"({"methods":["name"],"password":false})"},
        {false, true, "secret", R"({"methods":["name"],"password":true})"},
        {true, true, "secret", R"({"methods":["google","name"],"password":true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        SignInSettings settings;
        settings.id_tokens = c.id_tokens;
        settings.names = c.names;
        settings.password = c.password;
        Fixture f(settings);
        const ApiResponse reply = f.api->handle({"GET", "/api/sign-in-methods", "", "", "203.0.113.9"});
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(json::parse(reply.body), json::parse(c.reply)) << reply.body;
        EXPECT_EQ(f.api->handle({"POST", "/api/sign-in-methods", "", "", ""}).status, 405u);
        // A method not offered is not found; one offered is.
        const ApiResponse by_name = f.name(body("ann", "secret"));
        EXPECT_EQ(by_name.status, c.names ? 200u : 404u) << by_name.body;
        if (!c.names) {
            EXPECT_EQ(error_of(by_name), "this server does not take name sign-in");
        }
        const ApiResponse by_token = f.api->handle({"POST", "/api/auth/google", "", R"({"id_token":"dev:bob"})", ""});
        EXPECT_EQ(by_token.status, c.id_tokens ? 200u : 404u) << by_token.body;
    }
}

TEST(NameSignIn, ANewNameGetsAnAccountWhoseSessionWorksEverywhere) {
    Fixture f(names());
    const ApiResponse in = f.name(body("Ann_1"));
    ASSERT_EQ(in.status, 200u) << in.body;
    const json reply = json::parse(in.body);
    ASSERT_TRUE(reply["session_token"].is_string());
    const std::string token = reply["session_token"];
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(reply["user"]["username"], "Ann_1");
    const std::string id = reply["user"]["id"];
    EXPECT_EQ(id.size(), 32u);

    const ApiResponse me = f.api->handle({"GET", "/api/me", "Bearer " + token, "", ""});
    ASSERT_EQ(me.status, 200u) << me.body;
    EXPECT_EQ(json::parse(me.body), json::parse(R"({"id":")" + id + R"(","username":"Ann_1"})"));
    // The game connection's hello looks the session up the same way.
    const auto account = f.api->account_of(token);
    ASSERT_TRUE(account.has_value() && account->has_value());
    EXPECT_EQ((*account)->id, id);
    // The name can be changed like any other.
    const ApiResponse renamed = f.api->handle({"PUT", "/api/me/username", "Bearer " + token, body("ann_2"), ""});
    EXPECT_EQ(renamed.status, 200u) << renamed.body;
    // And the freed name makes a different account.
    const ApiResponse again = f.name(body("ann_1"));
    ASSERT_EQ(again.status, 200u) << again.body;
    EXPECT_NE(json::parse(again.body)["user"]["id"], id);
}

TEST(NameSignIn, RefusalsSayWhy) {
    Fixture f(names());
    ASSERT_EQ(f.name(body("ann")).status, 200u);
    const ApiResponse other = f.api->handle({"POST", "/api/auth/google", "", R"({"id_token":"dev:bob"})", ""});
    const std::string bob = json::parse(other.body)["session_token"];
    ASSERT_EQ(f.api->handle({"PUT", "/api/me/username", "Bearer " + bob, body("Bobby"), ""}).status, 200u);

    struct Case {
        std::string request;
        unsigned status;
        const char* error;
    };
    const Case cases[] = {
        {body("ann"), 409, "that username is taken"},
        {body("ANN"), 409, "that username is taken"},
        {body("bobby"), 409, "that username is taken"},  // a name chosen after another sign-in
        {body("an"), 400, "a username has 3 to 16 characters"},
        {body("seventeen_letters"), 400, "a username has 3 to 16 characters"},
        {body("an n"), 400, "a username has only letters, digits and underscores"},
        {body("ann\xc3\xa9"), 400, "a username has only letters, digits and underscores"},
        {R"({"username":7})", 400, R"(the request needs a string "username")"},
        {R"({"name":"carl"})", 400, R"(the request needs a string "username")"},
        {R"({"username":"carl","username":"dave"})", 400, "the request body is not a JSON object"},
        {R"(["carl"])", 400, "the request body is not a JSON object"},
        {"{", 400, "the request body is not a JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const ApiResponse reply = f.name(c.request);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(error_of(reply), c.error);
    }
    EXPECT_EQ(f.api->handle({"GET", "/api/auth/name", "", "", ""}).status, 405u);
    // None of them made an account.
    EXPECT_EQ(f.name(body("carl")).status, 200u);
    EXPECT_EQ(f.name(body("dave")).status, 200u);
}

TEST(NameSignIn, TheServerPasswordIsAskedOnlyWhenItHasOne) {
    Fixture with(names("open sesame"));
    struct Case {
        std::string request;
        unsigned status;
    };
    const Case cases[] = {
        {body("ann"), 401},
        {body("ann", ""), 401},
        {body("ann", "open"), 401},
        {body("ann", "open sesame "), 401},
        {body("ann", "Open sesame"), 401},
        {R"({"username":"ann","password":7})", 401},
        {body("ann", "open sesame"), 200},
    };
    int from = 0;  // a fresh address for each, so that no case meets the lockout
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const ApiResponse reply = with.name(c.request, "198.51.100." + std::to_string(++from));
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (c.status == 401) {
            EXPECT_EQ(error_of(reply), "wrong password for this server");
        }
    }

    Fixture without(names());
    EXPECT_EQ(without.name(body("ann", "anything")).status, 200u);
    EXPECT_EQ(without.name(R"({"username":"bob","password":null})").status, 200u);
}

TEST(NameSignIn, FiveWrongPasswordsMakeTheAddressWaitThirtySeconds) {
    Fixture f(names("right"));
    const std::string here = "2001:db8:1:2::5";
    const std::string same_64 = "2001:db8:1:2:ffff::9";
    const std::string elsewhere = "2001:db8:1:3::5";

    // Four wrong, then a right one: the count starts again.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.name(body("ann", "wrong"), here).status, 401u);
    EXPECT_EQ(f.name(body("ann", "right"), here).status, 200u);

    // Five wrong from one /64 (two addresses in it), and it waits, right password or not.
    for (int i = 0; i < 5; ++i) {
        const ApiResponse reply = f.name(body("bob", "wrong"), i % 2 ? same_64 : here);
        EXPECT_EQ(reply.status, 401u) << i;
        EXPECT_EQ(reply.retry_after, 0u);
    }
    f.now += 100ms;
    ApiResponse locked = f.name(body("bob", "right"), here);
    EXPECT_EQ(locked.status, 429u) << locked.body;
    EXPECT_EQ(error_of(locked), "too many wrong passwords from this address; try again in 30 s");
    EXPECT_EQ(locked.retry_after, 30u);
    // A request that is no sign-in at all is refused the same way while it waits.
    EXPECT_EQ(f.name("{", same_64).status, 429u);
    // Another /64 is not held up.
    EXPECT_EQ(f.name(body("carl", "right"), elsewhere).status, 200u);

    f.now += 29s;  // 0.9 s left: still a whole second to wait
    locked = f.name(body("bob", "right"), same_64);
    EXPECT_EQ(locked.status, 429u);
    EXPECT_EQ(locked.retry_after, 1u);
    EXPECT_EQ(error_of(locked), "too many wrong passwords from this address; try again in 1 s");

    f.now += 1s;  // the wait is over: the name bob was never taken by the refused tries
    const ApiResponse in = f.name(body("bob", "right"), here);
    EXPECT_EQ(in.status, 200u) << in.body;
    EXPECT_EQ(in.retry_after, 0u);
    // And it has five tries again.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.name(body("dave", "wrong"), here).status, 401u);
    EXPECT_EQ(f.name(body("dave", "right"), here).status, 200u);
}

TEST(NameSignIn, IPv4AddressesCountOneByOneAndMappedOnesAsThemselves) {
    Fixture f(names("right"));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f.name(body("ann", "wrong"), "::ffff:198.51.100.7").status, 401u);
    EXPECT_EQ(f.name(body("ann", "right"), "198.51.100.7").status, 429u);
    EXPECT_EQ(f.name(body("ann", "right"), "198.51.100.8").status, 200u);
}

TEST(PasswordLockout, TheTableStaysBoundedAndKeepsWaitsUnderAFlood) {
    PasswordLockout::Settings settings;
    settings.max_addresses = 100;
    PasswordLockout lockout(settings);
    auto now = Clock::time_point() + 1000h;
    for (int i = 0; i < 5; ++i) lockout.wrong("198.51.100.1", now);
    ASSERT_EQ(lockout.wait_left("198.51.100.1", now), 30u);

    // Ten thousand other addresses with one wrong password each, all within the wait.
    for (int i = 0; i < 10000; ++i) {
        lockout.wrong(
            "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256),
            now + std::chrono::milliseconds(i));
        ASSERT_LE(lockout.size(), 100u);
    }
    EXPECT_EQ(lockout.wait_left("198.51.100.1", now + 10s), 20u);

    // Once forgotten, entries leave as new ones come.
    now += settings.forget_after + 20s;
    lockout.wrong("198.51.100.2", now);
    EXPECT_EQ(lockout.size(), 1u);
    EXPECT_EQ(lockout.wait_left("198.51.100.1", now), 0u);
}

TEST(PasswordLockout, ACountIsForgottenAfterQuietTime) {
    PasswordLockout lockout;
    auto now = Clock::time_point() + 1000h;
    for (int i = 0; i < 4; ++i) lockout.wrong("198.51.100.1", now);
    now += 601s;
    EXPECT_FALSE(lockout.wrong("198.51.100.1", now));  // the first of a fresh count
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(lockout.wrong("198.51.100.1", now));
    EXPECT_TRUE(lockout.wrong("198.51.100.1", now));
    EXPECT_EQ(lockout.wait_left("198.51.100.1", now), 30u);
}

}  // namespace
}  // namespace vb::server
