// The account service client against a loopback HTTP server: every way a reply is read, the
// exact requests that leave, transport failures, and the background job hand-over.
#include "client/account/backend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "support/http_fixture.hpp"
#include "support/ws_fixture.hpp"

namespace vb::account {
namespace {

using test::HttpFixture;
using test::HttpReply;
using test::HttpRequest;

// A result as one line, so that a table can say what it expects.
std::string describe(const BackendResult<Player>& result) {
    // The other two overloads of `describe` start a failure with this same "error: ", so a failed
    // call cannot equal an expected text that begins with "player" or "session".
    if (!result) return cat("error: ", result.error().text());
    // A null username and a missing one both leave the optional empty, so both rows read "player
    // u1 (no name)".
    return cat("player ", result->id, " ", result->username.value_or("(no name)"));
}
// The player is wrapped as a successful result and handed to the overload above, so both describe
// a player alike: token s1 with user u1 named ace gives "session s1 for player u1 ace".
std::string describe(const BackendResult<SignedIn>& result) {
    if (!result) return cat("error: ", result.error().text());
    return cat("session ", result->token, " for ", describe(BackendResult<Player>(result->player)));
}

// Tells a table row which client method to call. Both tables below switch on it, and a value
// without a case there would leave the result text or the error empty, so that its row fails.
enum class Call { SignIn, Me, PickUsername };

// One row: the server replies with `reply` to the request made by `call`, and the described result
// must match `expected`. Rows are filled by position, which is why the flag with a default comes
// last and is given only where it is true.
struct ReplyCase {
    const char* name;
    Call call;
    HttpReply reply;
    std::string expected;  // `describe` of the result
    bool prefix = false;   // only the start of the text is fixed
};

// Goes through real HTTP, so status handling, JSON decoding and error wording are tested together.
// For calls made with a session a 401 hides the server's reason, while a 409 or 500 shows it if
// "error" is a string and otherwise falls back to the status line. A successful status is no
// guarantee: the empty 204 still has to decode as a player and fails.
TEST(Backend, ReadsEveryKindOfReply) {
    // A sign-in reply is checked for its session first: with a valid user but no token the error
    // is "the server sent no session", and only with a token in place does a bad user give
    // "unexpected reply".
    const ReplyCase cases[] = {
        {"sign-in",
         Call::SignIn,
         {200, R"({"session_token":"s1","user":{"id":"u1","username":"ace"}})"},
         "session s1 for player u1 ace"},
        {"401 with an error body", Call::Me, {401, R"({"error":"token expired"})"}, "error: please sign in again"},
        {"401 on the username", Call::PickUsername, {401, ""}, "error: please sign in again"},
        {"500 with an error string",
         Call::PickUsername,
         {500, R"({"error":"that name is taken"})"},
         "error: that name is taken"},
        {"409 with an error string", Call::PickUsername, {409, R"({"error":"too short"})"}, "error: too short"},
        {"500 not JSON",
         Call::Me,
         {500, "<html>oops</html>", "text/html"},
         "error: the server answered 500 Internal Server Error"},
        {"503 empty", Call::Me, {503, ""}, "error: the server answered 503 Service Unavailable"},
        {"500 error not a string",
         Call::Me,
         {500, R"({"error":42})"},
         "error: the server answered 500 Internal Server Error"},
        {"a status without a standard phrase", Call::Me, {599, "{}"}, "error: the server answered 599"},
        {"no session_token", Call::SignIn, {200, R"({"user":{"id":"u1"}})"}, "error: the server sent no session"},
        {"session_token not a string",
         Call::SignIn,
         {200, R"({"session_token":7,"user":{"id":"u1"}})"},
         "error: the server sent no session"},
        {"sign-in reply not JSON", Call::SignIn, {200, "fine"}, "error: the server sent no session"},
        {"no user", Call::SignIn, {200, R"({"session_token":"s1"})"}, "error: unexpected reply: ", true},
        {"user without id",
         Call::SignIn,
         {200, R"({"session_token":"s1","user":{"username":"a"}})"},
         "error: unexpected reply: ",
         true},
        {"username null, extra members",
         Call::Me,
         {200, R"({"id":"u1","username":null,"level":3,"tags":["x"]})"},
         "player u1 (no name)"},
        {"no username", Call::Me, {200, R"({"id":"u1"})"}, "player u1 (no name)"},
        {"id not a string", Call::Me, {200, R"({"id":7})"}, "error: unexpected reply: ", true},
        {"username a number", Call::Me, {200, R"({"id":"u1","username":5})"}, "error: unexpected reply: ", true},
        {"me reply not JSON", Call::Me, {200, "hello"}, "error: unexpected reply: ", true},
        {"a member repeated", Call::Me, {200, R"({"id":"u1","id":"u2"})"}, "error: unexpected reply: ", true},
        {"204 empty", Call::PickUsername, {204, ""}, "error: unexpected reply: ", true},
        {"username picked", Call::PickUsername, {200, R"({"id":"u1","username":"ace_2"})"}, "player u1 ace_2"},
    };
    for (const ReplyCase& c : cases) {
        // The rows share the same assertion lines, so the name is what tells which one failed.
        SCOPED_TRACE(c.name);
        // A new server for each row gives its one reply to whatever is asked. The handler holds
        // `c` by reference, which is sound because the server ends with the iteration.
        HttpFixture server([&](const HttpRequest&) { return c.reply; });
        const Backend backend(server.address());
        std::string got;
        switch (c.call) {
            case Call::SignIn:
                got = describe(backend.sign_in("id-token"));
                break;
            case Call::Me:
                got = describe(backend.me("tok"));
                break;
            case Call::PickUsername:
                got = describe(backend.pick_username("tok", "ace"));
                break;
        }
        // The decoder words its own errors, so these rows fix only the lead-in.
        if (c.prefix) {
            EXPECT_TRUE(got.starts_with(c.expected)) << got;
            // The lead-in "error: unexpected reply: " has 25 characters, so at least one more must
            // follow; a bare lead-in would pass the check above.
            EXPECT_GT(got.size(), c.expected.size()) << "the decoder's description is missing";
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
}

// A 401 means two things. To a call made with a session, that the session is dead: the App
// forgets it on `unauthorized()`. To the sign-in, that the ID token was refused: the player is
// shown the server's reason, and nothing saved is to be forgotten.
TEST(Backend, A401IsADeadSessionOnlyForCallsMadeWithOne) {
    // The text and the flag are separate because the text alone cannot tell the cases apart:
    // "please sign in again" is expected both with a dead session and with a sign-in refused
    // without a reason.
    struct Case {
        const char* name;
        Call call;
        HttpReply reply;
        std::string text;
        bool unauthorized;
    };
    // The call decides the flag, not the body: the same empty 401 is false for the sign-in and
    // true for `me`. A missing, non-string or empty reason falls back to the fixed text.
    const Case cases[] = {
        {"sign-in, expired token",
         Call::SignIn,
         {401, R"({"error":"the sign-in was refused: the token has expired"})"},
         "the sign-in was refused: the token has expired",
         false},
        {"sign-in, another project",
         Call::SignIn,
         {401, R"({"error":"the sign-in was refused: the token is for another project"})"},
         "the sign-in was refused: the token is for another project",
         false},
        {"sign-in, reason with extra members",
         Call::SignIn,
         {401, R"({"code":7,"error":"malformed token"})"},
         "malformed token",
         false},
        {"sign-in, no body", Call::SignIn, {401, ""}, "please sign in again", false},
        {"sign-in, not JSON", Call::SignIn, {401, "<h1>no</h1>", "text/html"}, "please sign in again", false},
        {"sign-in, error not a string", Call::SignIn, {401, R"({"error":["x"]})"}, "please sign in again", false},
        {"sign-in, empty reason", Call::SignIn, {401, R"({"error":""})"}, "please sign in again", false},
        {"me, with a reason",
         Call::Me,
         {401, R"({"error":"this session is no longer valid"})"},
         "please sign in again",
         true},
        {"me, no body", Call::Me, {401, ""}, "please sign in again", true},
        {"username, with a reason",
         Call::PickUsername,
         {401, R"({"error":"not signed in"})"},
         "please sign in again",
         true},
        // Other refusals of the sign-in stay what they were.
        {"sign-in, 400", Call::SignIn, {400, R"({"error":"missing id_token"})"}, "missing id_token", false},
        {"sign-in, 403 bare", Call::SignIn, {403, ""}, "the server answered 403 Forbidden", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpFixture server([&](const HttpRequest&) { return c.reply; });
        const Backend backend(server.address());
        // The calls return different result types, so only the error is kept. It stays empty when
        // a call succeeds.
        std::optional<BackendError> error;
        switch (c.call) {
            case Call::SignIn:
                if (auto r = backend.sign_in("id-token"); !r) error = r.error();
                break;
            case Call::Me:
                if (auto r = backend.me("tok"); !r) error = r.error();
                break;
            case Call::PickUsername:
                if (auto r = backend.pick_username("tok", "ace"); !r) error = r.error();
                break;
        }
        // Must come before the two reads of `error`, which need a value. A call that succeeds by
        // mistake ends the whole test here, leaving the later rows unrun.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->text(), c.text);
        EXPECT_EQ(error->unauthorized(), c.unauthorized);
    }
    // The readers on their own say the same.
    EXPECT_EQ(read_sign_in_reply(401, R"({"error":"bad"})").error(), BackendError{BackendError::Refused{"bad"}});
    // The empty reason is kept as it is in the error; the fallback wording is added by `text()`,
    // as `ErrorTexts` checks.
    EXPECT_EQ(read_sign_in_reply(401, "").error(), BackendError{BackendError::Refused{""}});
    // The reason "bad" is dropped here, since `Unauthorized` carries no text.
    EXPECT_EQ(read_player_reply(401, R"({"error":"bad"})").error(), BackendError{BackendError::Unauthorized{}});
}

// Header names, lowercased, in arrival order.
std::vector<std::string> header_names(const HttpRequest& request) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        // The cast to unsigned char is needed because `tolower` is undefined for negative values,
        // which a plain char may hold.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        names.push_back(lower);
    }
    // Sorting lets the expected lists be written alphabetically, whatever order the client sends
    // its headers in.
    std::ranges::sort(names);
    return names;
}

// The requests are checked by index, so the order of the three calls below is part of the test.
// Comparing the full list of header names also catches a header nobody asked for, such as an added
// Accept.
TEST(Backend, SendsExactlyTheseRequests) {
    // The sign-in needs a session in its reply and the other two calls a bare player, so the
    // handler chooses by target to let all three succeed.
    HttpFixture server([](const HttpRequest& request) {
        if (request.target == "/api/auth/google") {
            return HttpReply{200, R"({"session_token":"s1","user":{"id":"u1"}})"};
        }
        return HttpReply{200, R"({"id":"u1","username":"ace"})"};
    });
    // Trailing slashes on the address do not double the slash before "/api".
    const Backend backend(server.address() + "///");
    EXPECT_EQ(backend.base(), server.address());
    // The token holds a quote and a backslash to show that it is escaped as JSON rather than
    // pasted into the body.
    ASSERT_TRUE(backend.sign_in("ey.J\"x\\").has_value());
    ASSERT_TRUE(backend.me("tok-1").has_value());
    ASSERT_TRUE(backend.pick_username("tok-2", "ace_7").has_value());

    const std::vector<HttpRequest> seen = server.requests();
    // Stops the test before the indexing below could run past the end.
    ASSERT_EQ(seen.size(), 3u);
    const std::string json = "application/json; charset=utf-8";
    const std::string host = cat("127.0.0.1:", server.port());

    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/auth/google");
    // In the raw string the backslashes are the bytes sent: the 7 characters of the token become 9
    // when escaped, which makes the body 24 bytes. Content-Length must count these escaped bytes.
    EXPECT_EQ(seen[0].body, R"({"id_token":"ey.J\"x\\"})");
    EXPECT_EQ(seen[0].header("Content-Type"), json);
    EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(seen[0].body.size()));
    EXPECT_EQ(seen[0].header("Host"), host);
    EXPECT_EQ(header_names(seen[0]), (std::vector<std::string>{"content-length", "content-type", "host"}));

    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].target, "/api/me");
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok-1");
    // A GET has no body, so neither Content-Type nor Content-Length may appear.
    EXPECT_EQ(header_names(seen[1]), (std::vector<std::string>{"authorization", "host"}));

    EXPECT_EQ(seen[2].method, "PUT");
    EXPECT_EQ(seen[2].target, "/api/me/username");
    EXPECT_EQ(seen[2].body, R"({"username":"ace_7"})");
    EXPECT_EQ(seen[2].header("Authorization"), "Bearer tok-2");
    EXPECT_EQ(seen[2].header("Content-Type"), json);
    EXPECT_EQ(header_names(seen[2]),
              (std::vector<std::string>{"authorization", "content-length", "content-type", "host"}));
}

// Each method adds a trailing space and the password does not, hence the expected "name " for a
// name alone and "google name password" for everything. A server offering nothing known would give
// an empty text.
std::string describe(const BackendResult<SignInMethods>& result) {
    if (!result) return cat("error: ", result.error().text());
    return cat(result->google ? "google " : "", result->name ? "name " : "", result->password ? "password" : "");
}

// Feeds the reader directly, without a server. A 401 or 404 means Google alone whatever the body
// says, while a 200 must hold a list of texts under "methods". There a missing "password" counts
// as false, but one of the wrong type rejects the whole reply.
TEST(Backend, ReadsWhatAServerOffersForSigningIn) {
    struct Case {
        const char* name;
        long status;
        std::string_view body;
        std::string expected;
    };
    const std::string not_ours = "error: the answer is not a game server's";
    const Case cases[] = {
        {"both, with a password", 200, R"({"methods":["google","name"],"password":true})", "google name password"},
        {"name alone", 200, R"({"methods":["name"],"password":false})", "name "},
        {"a method this game does not know is ignored", 200, R"({"methods":["carrier-pigeon","google"]})", "google "},
        {"a server from before the question", 404, R"({"error":"no such address"})", "google "},
        {"a 404 page of anything", 404, "<html>nope</html>", "google "},
        {"a service that wants a session for everything", 401, R"({"error":"not signed in"})", "google "},
        {"a web page", 200, "<html>hello</html>", not_ours},
        {"JSON of another kind", 200, R"({"status":"ok"})", not_ours},
        {"a method that is not a text", 200, R"({"methods":[7]})", not_ours},
        {"a password that is not a boolean", 200, R"({"methods":["name"],"password":"yes"})", not_ours},
        {"a failing server", 500, R"({"error":"boom"})", not_ours},
        {"a redirect", 302, "", not_ours},
    };
    for (const Case& c : cases) {
        // No trace is set in this loop, so the row's name is added to the failure message.
        EXPECT_EQ(describe(read_methods_reply(c.status, c.body)), c.expected) << c.name;
    }
}

// The four calls are recorded in order and then checked by index, the refused ones included.
TEST(Backend, SignsInByNameAndAsksForTheMethods) {
    HttpFixture server([](const HttpRequest& request) {
        // This must be tested first: the question for the methods has no body, so the password
        // check below would answer it with a 401.
        if (request.target == "/api/sign-in-methods") return HttpReply{200, R"({"methods":["name"],"password":true})"};
        // Searches the raw text, so it relies on the client writing JSON without spaces after the
        // colon.
        if (request.body.find("\"password\":\"right\"") == std::string::npos) {
            return HttpReply{401, R"({"error":"wrong password for this server"})"};
        }
        return HttpReply{200, R"({"session_token":"s9","user":{"id":"u9","username":"ann"}})"};
    });
    const Backend backend(server.address());
    EXPECT_EQ(describe(backend.sign_in_methods()), "name password");
    EXPECT_EQ(describe(backend.sign_in_by_name("ann", "right")), "session s9 for player u9 ann");
    // The server's reason for a refusal is what the player reads, and nothing is taken as a
    // dead session.
    const BackendResult<SignedIn> wrong = backend.sign_in_by_name("ann", "wrong\"pw");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text(), "wrong password for this server");
    EXPECT_FALSE(wrong.error().unauthorized());
    // With no password in the body the handler refuses this too. The call is made for its request,
    // checked last below.
    EXPECT_FALSE(backend.sign_in_by_name("ann", std::nullopt));

    const std::vector<HttpRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/api/sign-in-methods");
    EXPECT_EQ(header_names(seen[0]), (std::vector<std::string>{"host"}));
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].target, "/api/auth/name");
    // The comparison is by exact bytes, so the order of the members matters: "password" before
    // "username".
    EXPECT_EQ(seen[1].body, R"({"password":"right","username":"ann"})");
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(seen[2].body, R"({"password":"wrong\"pw","username":"ann"})");
    // Without a password the member is left out.
    EXPECT_EQ(seen[3].body, R"({"username":"ann"})");
}

// Three failures that leave no usable reply: a refused connection, an untrusted certificate and a
// reply that is too long. All must give `Unreachable`, not a server's error or a dead session.
TEST(Backend, TransportFailuresAreUnreachable) {
    // Nobody listens.
    const Backend nobody(cat("http://127.0.0.1:", test::unused_port()));
    const BackendResult<Player> refused = nobody.me("tok");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(std::holds_alternative<BackendError::Unreachable>(refused.error().detail));
    const std::string text = refused.error().text();
    EXPECT_TRUE(text.starts_with("cannot reach the server (")) << text;
    EXPECT_TRUE(text.ends_with(")")) << text;
    // The empty form has 26 characters, so a longer text proves that a reason stands between the
    // brackets.
    EXPECT_GT(text.size(), std::string_view("cannot reach the server ()").size());

    // A server whose certificate no system root vouches for is not talked to.
    test::WsFixture tls(test::FixtureOptions{.tls = test::TestPki::make()});
    const BackendResult<Player> untrusted = Backend(tls.address()).me("tok");
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_TRUE(std::holds_alternative<BackendError::Unreachable>(untrusted.error().detail));
    // Pins the cause, since `Unreachable` alone would also fit a server that is simply not
    // running.
    EXPECT_NE(untrusted.error().text().find("certificate"), std::string::npos) << untrusted.error().text();
    // The connection fails before any request is sent, so the session token does not reach the
    // server.
    EXPECT_TRUE(tls.request_targets().empty());

    // A reply past the size limit is not read to the end.
    HttpFixture huge([](const HttpRequest&) {
        // Valid JSON of 4116 bytes with one extra member, which the reader ignores. Only its size
        // can make it fail.
        return HttpReply{200, cat(R"({"id":"u1","pad":")", std::string(4096, 'x'), R"("})")};
    });
    const BackendResult<Player> cut = Backend(huge.address(), {.max_reply_bytes = 1024}).me("tok");
    ASSERT_FALSE(cut.has_value());
    EXPECT_TRUE(std::holds_alternative<BackendError::Unreachable>(cut.error().detail));
    // The control: the same reply is accepted under the default limit, so the 1024 bytes set above
    // caused the failure.
    EXPECT_TRUE(Backend(huge.address()).me("tok").has_value());
}

// The calls run one after another, so a single connection can serve them all. Each copy is
// destroyed before the next is made, while the original `backend` lives throughout.
TEST(Backend, CopiesShareOneConnectionPool) {
    HttpFixture server([](const HttpRequest&) { return HttpReply{200, R"({"id":"u1"})"}; });
    const Backend backend(server.address());
    for (int i = 0; i < 4; ++i) {
        const Backend copy = backend;  // as each background job gets it
        ASSERT_TRUE(copy.me("tok").has_value());
    }
    // One kept-alive connection served them all: separate easy handles reuse it only
    // through the shared pool.
    EXPECT_EQ(server.requests().size(), 4u);
    // A pool for each copy would make this 4.
    EXPECT_EQ(server.connections(), 1u);
}

// Fixes the wording for each kind of error without a server. `Refused` and `Reply` pass their text
// on, except that an empty refusal falls back to the words of `Unauthorized`.
TEST(Backend, ErrorTexts) {
    EXPECT_EQ(BackendError{BackendError::Unauthorized{}}.text(), "please sign in again");
    EXPECT_EQ(BackendError{BackendError::Refused{"the token has expired"}}.text(), "the token has expired");
    EXPECT_EQ(BackendError{BackendError::Refused{""}}.text(), "please sign in again");
    EXPECT_EQ(BackendError{BackendError::Reply{"no"}}.text(), "no");
    EXPECT_EQ(BackendError{BackendError::Unreachable{"timed out"}}.text(), "cannot reach the server (timed out)");
    EXPECT_EQ(reason_phrase(503), "Service Unavailable");
    EXPECT_EQ(reason_phrase(418), "I'm a teapot");
    // A code without a standard phrase gives an empty text, which is why the 599 row above ends at
    // the number.
    EXPECT_EQ(reason_phrase(299), "");
}
}  // namespace
}  // namespace vb::account
