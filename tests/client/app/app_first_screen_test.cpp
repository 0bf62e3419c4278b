// The first screen in the App against loopback servers: what it offers for each answer to
// "how does this server sign in", signing in by name through the "Play as..." form, choosing
// another server, practice and quit from it, the browser wait's time limit and the mark of
// an unencrypted server.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/app/app.hpp"
#include "client/app/app_harness.hpp"
#include "core/text.hpp"
#include "support/http_fixture.hpp"
#include "support/temp_folder.hpp"
#include "support/ws_fixture.hpp"

namespace vb::app {
namespace {

using test::HttpReply;
using test::HttpRequest;

// A game server's account API as far as the first screen uses it: it answers the question of
// methods with `methods` (404 while it is empty), and signs in by name with the password
// "letmein" when it asks for one; "taken" is somebody's name already.
class NameService {
public:
    explicit NameService(std::string methods) : methods_(std::move(methods)) {}

    std::string address() const { return http_.address(); }
    void answer_methods(std::string methods) {
        std::lock_guard lock(mutex_);
        methods_ = std::move(methods);
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> all;
        for (const HttpRequest& r : http_.requests()) all.push_back(cat(r.method, ' ', r.target));
        return all;
    }
    std::vector<HttpRequest> requests() const { return http_.requests(); }

private:
    HttpReply answer(const HttpRequest& r) {
        std::lock_guard lock(mutex_);
        if (r.target == "/api/sign-in-methods") {
            if (methods_.empty()) return {404, R"({"error":"no such address"})"};
            if (methods_.starts_with("<")) return {200, methods_, "text/html"};
            return {200, methods_};
        }
        if (r.method == "POST" && r.target == "/api/auth/name") {
            const auto body = nlohmann::json::parse(r.body);
            const bool asks = methods_.find("\"password\":true") != std::string::npos;
            if (asks && body.value("password", "") != "letmein") {
                return {401, R"({"error":"wrong password for this server"})"};
            }
            const std::string name = body.at("username");
            if (name == "taken") return {409, R"({"error":"that username is taken"})"};
            const nlohmann::json user{{"id", cat("u-", name)}, {"username", name}};
            return {200, nlohmann::json{{"session_token", cat("s-", name)}, {"user", user}}.dump()};
        }
        return {404, R"({"error":"no such address"})"};
    }

    mutable std::mutex mutex_;
    std::string methods_;
    test::HttpFixture http_{[this](const HttpRequest& r) { return answer(r); }};  // last: it calls `answer`
};

AppServices build(bool provider_configured) {
    AppServices s;
    s.provider_sign_in = provider_configured;
    return s;
}

// The texts of the first screen once the server's answer is in.
std::vector<std::string> answered_screen(Harness& h) {
    h.frame(Input{});
    EXPECT_TRUE(h.frames_until([&] { return h.app.user.methods.has_value(); }));
    h.frame(Input{});
    return h.canvas.texts();
}

TEST(FirstScreen, AGoogleOnlyServerInAConfiguredBuildGetsTheSameScreenAsEver) {
    NameService service("");  // a server from before the question: 404
    Harness h(at(service.address()), build(true));
    h.frame(Input{});
    const std::vector<std::string> expected = {"VOLB",
                                               "RAND",
                                               "4v4 Volbrand. Fourteen guns, one pan.",
                                               "Sign in with Google",
                                               cat("Server: ", service.address()),
                                               "Practice",
                                               "Server...",
                                               "Quit"};
    EXPECT_EQ(h.canvas.texts(), expected);  // while the question is out
    EXPECT_EQ(answered_screen(h), expected);
    EXPECT_EQ(service.targets(), std::vector<std::string>{"GET /api/sign-in-methods"});
}

TEST(FirstScreen, EachAnswerOffersItsOwnWaysIn) {
    struct Case {
        const char* name;
        std::string methods;
        bool configured;
        std::vector<std::string> offered;  // the texts after the tagline, before the server line
    };
    const Case cases[] = {
        {"both, in a configured build",
         R"({"methods":["google","name"],"password":true})",
         true,
         {"Sign in with Google", "Play as..."}},
        {"both, in a build without the provider", R"({"methods":["google","name"]})", false, {"Play as..."}},
        {"Google only, in a build without the provider",
         "",
         false,
         {"This server offers no sign-in this game can use."}},
        {"not a game server", "<html>router login</html>", true, {"", "Retry"}},
    };
    for (const Case& c : cases) {
        NameService service(c.methods);
        Harness h(at(service.address()), build(c.configured));
        std::vector<std::string> texts = answered_screen(h);
        ASSERT_GE(texts.size(), 3u + c.offered.size()) << c.name;
        std::vector<std::string> offered(texts.begin() + 3, texts.begin() + 3 + c.offered.size());
        if (c.offered[0].empty()) offered[0].clear();
        EXPECT_EQ(offered, c.offered) << c.name;
        if (c.offered[0].empty()) {
            EXPECT_TRUE(h.shows(cat(service.address(), " does not answer as a Volbrand server"))) << c.name;
        }
    }
}

TEST(FirstScreen, AnUnreachableServerSaysSoAndRetryAsksAgain) {
    NameService service("<html>not yet</html>");
    const std::string nowhere = cat("http://127.0.0.1:", test::unused_port());
    {
        Harness h(at(nowhere), build(true));
        answered_screen(h);
        EXPECT_TRUE(h.shows(cat("Cannot reach the server at ", nowhere)));
        EXPECT_FALSE(h.shows("Sign in with Google"));  // a button that cannot work is not offered
        EXPECT_TRUE(h.shows("Retry"));
    }
    Harness h(at(service.address()), build(false));
    answered_screen(h);
    ASSERT_TRUE(h.shows(cat(service.address(), " does not answer as a Volbrand server")));
    // The server is set right; Retry asks again and the ways in appear.
    service.answer_methods(R"({"methods":["name"],"password":false})");
    h.frame(click_at(h.button("Retry").value()));
    answered_screen(h);
    EXPECT_TRUE(h.shows("Play as..."));
    EXPECT_EQ(service.targets(), (std::vector<std::string>{"GET /api/sign-in-methods", "GET /api/sign-in-methods"}));
}

TEST(FirstScreen, PlayAsSignsInByNameWithTheServersPassword) {
    NameService service(R"({"methods":["name"],"password":true})");
    test::TempFolder folder{"volbrand-first"};
    const account::SessionStore store(folder.file("session.json"));
    AppServices s = build(false);
    s.sessions = [store] { return std::optional<account::SessionStore>(store); };
    Harness h(at(service.address()), std::move(s));
    answered_screen(h);
    h.frame(click_at(h.button("Play as...").value()));
    ASSERT_TRUE(h.app.shows<screen::PlayAs>());

    // A wrong password: said, and typed again; the name stays.
    h.frame(typing(U"ann"));
    h.frame(key(Key::Tab));
    h.frame(typing(U"guess"));
    h.frame(Input{});
    EXPECT_TRUE(h.shows("*****_") || h.shows("***** "));
    h.frame(key(Key::Enter));
    h.frame(Input{});
    EXPECT_TRUE(h.shows("Signing in..."));
    ASSERT_TRUE(h.frames_until([&] { return h.shows("wrong password for this server"); }));
    EXPECT_EQ(h.app.current<screen::PlayAs>().form.name, "ann");
    EXPECT_EQ(h.app.current<screen::PlayAs>().form.password, "");

    // A taken name: said, and the name stays for editing.
    h.frame(click_at(h.button("Play").value()));  // an incomplete form is not sent
    h.frame(typing(U"letmein"));
    h.frame(click_at({640.0f, 800.0f * 0.28f + 122.0f + 30.0f}));  // the name box
    for (int i = 0; i < 3; ++i) h.frame(key(Key::Backspace));
    h.frame(typing(U"taken"));
    h.frame(key(Key::Enter));
    ASSERT_TRUE(h.frames_until([&] { return h.shows("that username is taken"); }));
    EXPECT_EQ(h.app.current<screen::PlayAs>().form.name, "taken");

    // The password stays through a refused name.
    for (int i = 0; i < 5; ++i) h.frame(key(Key::Backspace));
    h.frame(typing(U"ann"));
    h.frame(key(Key::Enter));
    ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::Menu>(); }));
    h.frame(Input{});
    EXPECT_TRUE(h.shows("Signed in as ann"));
    EXPECT_EQ(h.app.user.token, "s-ann");
    EXPECT_EQ(store.load(service.address()), "s-ann");

    const std::vector<HttpRequest> seen = service.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].body, R"({"password":"guess","username":"ann"})");
    EXPECT_EQ(seen[2].body, R"({"password":"letmein","username":"taken"})");
    EXPECT_EQ(seen[3].body, R"({"password":"letmein","username":"ann"})");
}

TEST(FirstScreen, ServerChoosesAnotherServerAndRemembersIt) {
    NameService first("");
    NameService second(R"({"methods":["name"]})");
    test::TempFolder folder{"volbrand-first"};
    const settings::Store settings_store(folder.file("settings.json"));
    {
        AppServices s = build(true);
        s.settings_store = settings_store;
        Harness h(at(first.address()), std::move(s));
        answered_screen(h);
        h.frame(click_at(h.button("Server...").value()));
        ASSERT_TRUE(h.app.shows<screen::ServerAddress>());
        EXPECT_EQ(h.app.current<screen::ServerAddress>().address, first.address());

        // A bad address is refused with a reason, and nothing changes.
        h.app.current<screen::ServerAddress>().address.clear();
        h.frame(typing(U"ftp://files.example"));
        h.frame(key(Key::Enter));
        h.frame(Input{});
        EXPECT_TRUE(h.shows("A server's address starts with http:// or https://."));
        EXPECT_EQ(h.app.user.server, first.address());

        // The address as a host gives it: without a scheme, http:// is understood.
        h.app.current<screen::ServerAddress>().address.clear();
        const std::string typed = second.address().substr(std::string("http://").size());
        h.frame(typing(std::u32string(typed.begin(), typed.end())));
        h.frame(key(Key::Enter));
        ASSERT_TRUE(h.app.shows<screen::SignIn>());
        EXPECT_EQ(h.app.user.server, second.address());
        EXPECT_EQ(h.app.settings.server, second.address());
        answered_screen(h);
        EXPECT_TRUE(h.shows("Play as..."));
        EXPECT_TRUE(h.shows(cat("Server: ", second.address())));
        EXPECT_EQ(second.targets(), std::vector<std::string>{"GET /api/sign-in-methods"});
    }
    // The next start uses the remembered server, unless the command line names one.
    std::ostringstream notes;
    AppServices s = build(true);
    s.settings = settings_store.load(notes);
    EXPECT_EQ(notes.str(), "");
    {
        Harness h(LaunchOptions{}, s);
        EXPECT_EQ(h.app.user.server, second.address());
    }
    Harness h(at(first.address()), s);
    EXPECT_EQ(h.app.user.server, first.address());
}

TEST(FirstScreen, PracticeAndQuitNeedNoServer) {
    const std::string nowhere = cat("http://127.0.0.1:", test::unused_port());
    Harness h(at(nowhere), build(false));
    answered_screen(h);
    h.frame(click_at(h.button("Practice").value()));
    ASSERT_TRUE(h.app.shows<screen::Practice>());
    EXPECT_FALSE(h.app.quit);
    h.app.show(screen::SignIn{});
    h.frame(Input{});
    h.frame(click_at(h.button("Quit").value()));
    EXPECT_TRUE(h.app.quit);
}

TEST(FirstScreen, TheBrowserWaitGivesUpAfterFiveMinutes) {
    NameService service("");  // the provider's sign-in alone
    Harness h(at(service.address()), build(true));
    answered_screen(h);
    h.frame(click_at(h.button("Sign in with Google").value()));
    ASSERT_TRUE(h.app.shows<screen::Browser>());
    h.frame(Input{});
    EXPECT_TRUE(h.shows("If the page cannot finish, Cancel: you can practise, or choose another server."));
    h.time += App::browser_wait_limit - 1.0;
    h.frame(Input{});
    ASSERT_TRUE(h.app.shows<screen::Browser>());
    h.time += 1.0;
    h.frame(Input{});
    ASSERT_TRUE(h.app.shows<screen::SignIn>());
    EXPECT_EQ(h.app.current<screen::SignIn>().error,
              "The browser sign-in did not finish in 5 minutes; try again, or choose another way in.");
}

TEST(FirstScreen, ServerAddressesAndTheUnencryptedMark) {
    struct Address {
        std::string_view typed;
        std::string expected;  // the address, or the start of the refusal after "!"
    };
    const Address addresses[] = {
        {"192.168.1.5:24650", "http://192.168.1.5:24650"},
        {"  https://play.example/ ", "https://play.example"},
        {"http://[::1]:24650", "http://[::1]:24650"},
        {"", "!Type the server's address."},
        {"ws://play.example", "!A server's address starts with http:// or https://."},
        {"http://", "!"},
        {"http://play.example:99999", "!"},
    };
    for (const Address& a : addresses) {
        const auto got = App::server_address(a.typed);
        if (a.expected.starts_with('!')) {
            ASSERT_FALSE(got) << a.typed;
            EXPECT_TRUE(got.error().starts_with(a.expected.substr(1))) << got.error();
        } else {
            EXPECT_EQ(got, a.expected) << a.typed;
        }
    }
    struct Mark {
        std::string_view server;
        bool shown;
    };
    const Mark marks[] = {
        {"http://192.168.1.5:24650", true}, {"http://play.example", true},    {"https://play.example", false},
        {"http://127.0.0.1:24650", false},  {"http://localhost:8080", false}, {"http://[::1]:1", false},
    };
    for (const Mark& m : marks) EXPECT_EQ(App::unencrypted(m.server), m.shown) << m.server;

    // Drawn on the screens of such a server, and not over practice.
    // (0.0.0.0 is refused at once here, so nothing waits on a network that is not there.)
    Harness h(at(cat("http://0.0.0.0:", test::unused_port())), build(false));
    h.frame(Input{});
    EXPECT_TRUE(h.shows("not encrypted"));
    h.app.show(h.app.practice());
    h.frame(Input{});
    EXPECT_FALSE(h.shows("not encrypted"));
    Harness loopback(at(cat("http://127.0.0.1:", test::unused_port())), build(false));
    loopback.frame(Input{});
    EXPECT_FALSE(loopback.shows("not encrypted"));
}

}  // namespace
}  // namespace vb::app
