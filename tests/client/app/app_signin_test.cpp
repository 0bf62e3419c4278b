// The App from start-up to the menu or a room, driven frame by frame against a loopback
// account service and the real sign-in server: signing in through the browser, picking a
// username, the saved session and its next start, and every way these can fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "client/app/app.hpp"
#include "client/app/app_harness.hpp"
#include "core/text.hpp"
#include "support/http_fixture.hpp"
#include "support/file_access.hpp"
#include "support/raw_http.hpp"
#include "support/ws_fixture.hpp"
#include "support/temp_folder.hpp"

namespace vb::app {
namespace {

namespace fs = std::filesystem;
using test::HttpReply;
using test::HttpRequest;

const std::string ok_answer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
    "Cache-Control: no-store\r\nConnection: close\r\n\r\nsigned in";

// The account service as the App relies on it: an ID token buys a new session for an account
// of its own ("named:NAME" gives an account that already has a username; "refused" is
// refused), sessions are checked on every call, and "taken" is somebody else's name.
class AccountService {
public:
    AccountService() : http_([this](const HttpRequest& r) { return answer(r); }) {}

    std::string address() const { return http_.address(); }
    std::vector<HttpRequest> requests() const { return http_.requests(); }

    // Makes the next username change wait until the returned promise is kept.
    std::promise<void>& hold_username() {
        std::lock_guard lock(mutex_);
        hold_.emplace();
        held_ = hold_->get_future().share();
        return *hold_;
    }

    void add_session(const std::string& token, account::Player player) {
        std::lock_guard lock(mutex_);
        sessions_[token] = std::move(player);
    }

private:
    static nlohmann::json player_json(const account::Player& p) {
        return {{"id", p.id}, {"username", p.username ? nlohmann::json(*p.username) : nullptr}};
    }

    HttpReply answer(const HttpRequest& r) {
        std::unique_lock lock(mutex_);
        if (r.method == "POST" && r.target == "/api/auth/google") {
            const std::string id_token = nlohmann::json::parse(r.body).at("id_token");
            if (id_token == "refused") return {403, R"({"error":"that Google account is not allowed"})"};
            const std::string token = cat("session-", ++issued_);
            account::Player player{cat("u", issued_), std::nullopt};
            if (id_token.starts_with("named:")) player.username = id_token.substr(6);
            sessions_[token] = player;
            return {200, nlohmann::json{{"session_token", token}, {"user", player_json(player)}}.dump()};
        }
        const std::string bearer = r.header("Authorization");
        const auto session = bearer.starts_with("Bearer ") ? sessions_.find(bearer.substr(7)) : sessions_.end();
        if (session == sessions_.end()) return {401, R"({"error":"session expired"})"};
        if (r.method == "GET" && r.target == "/api/me") return {200, player_json(session->second).dump()};
        if (r.method == "PUT" && r.target == "/api/me/username") {
            if (held_.valid()) {
                auto wait = held_;
                held_ = {};
                lock.unlock();
                wait.wait();
                lock.lock();
            }
            const std::string name = nlohmann::json::parse(r.body).at("username");
            if (name == "taken") return {409, R"({"error":"that name is taken"})"};
            session->second.username = name;
            return {200, player_json(session->second).dump()};
        }
        return {404, ""};
    }

    mutable std::mutex mutex_;
    std::map<std::string, account::Player> sessions_;
    int issued_ = 0;
    std::optional<std::promise<void>> hold_;
    std::shared_future<void> held_;
    test::HttpFixture http_;  // last: it calls `answer` until it is gone
};

// The session store the App uses in these tests, in a test's own folder.
account::SessionStore store_in(const test::TempFolder& folder) {
    return account::SessionStore(folder.path() / "volbrand" / "session.json");
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The App's services for these tests: the session store in `folder`, the browser recorded.
AppServices services(const test::TempFolder& folder, std::vector<std::string>* opened) {
    AppServices s;
    s.sessions = [store = store_in(folder)] { return std::optional<account::SessionStore>(store); };
    if (opened != nullptr) {
        s.open_browser = [opened](const std::string& url) -> std::expected<void, std::string> {
            opened->push_back(url);
            return {};
        };
    }
    return s;
}

// From the sign-in screen through the browser: clicks the button and posts `id_token` to
// the sign-in server as the page would; returns the address the App opened.
std::string sign_in_through_browser(Harness& h, std::string_view id_token) {
    h.frame(Input{});
    h.frame(click_at(h.button("Sign in with Google").value()));
    EXPECT_TRUE(h.app.shows<screen::Browser>());
    const std::string url = h.app.current<screen::Browser>().server.url();
    EXPECT_EQ(test::post_token(url, id_token), ok_answer);
    return url;
}

TEST(AppSignIn, ANewPlayerSignsInPicksANameAndIsSignedInAgainNextStart) {
    AccountService service;
    test::TempFolder folder{"volbrand-app"};
    std::vector<std::string> opened;
    {
        Harness h(at(service.address()), services(folder, &opened));
        ASSERT_TRUE(h.app.shows<screen::SignIn>());  // no saved session: SignIn
        const std::string url = sign_in_through_browser(h, "google-id-token");
        EXPECT_EQ(opened, std::vector<std::string>{url});
        h.frame(Input{});
        EXPECT_TRUE(h.shows("Finish signing in in your browser."));
        EXPECT_TRUE(h.shows(url));
        EXPECT_FALSE(h.shows("Could not open your browser; open the address below yourself."));

        // The token goes to the service; the account has no name yet.
        ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::PickName>(); }));
        EXPECT_EQ(h.app.user.token, "session-1");
        EXPECT_EQ(h.app.user.player, (account::Player{"u1", std::nullopt}));
        const fs::path file = store_in(folder).file();
        EXPECT_EQ(read_file(file), cat(R"({"server":")", service.address(), R"(","token":"session-1"})"));
        // (The session's own test says when the file system cannot show it.)
        if (test::access_lists_kept()) {
            EXPECT_EQ(test::file_access(file), "owner only");
        }

        // A refused name is shown and stays for editing.
        h.frame(typing(U"taken"));
        h.frame(key(Key::Enter));
        h.frame(Input{});
        EXPECT_TRUE(h.shows("Saving..."));
        ASSERT_TRUE(h.frames_until([&] { return h.shows("that name is taken"); }));
        EXPECT_EQ(h.app.current<screen::PickName>().name, "taken");
        EXPECT_TRUE(h.shows("Continue"));
        for (int i = 0; i < 5; ++i) h.frame(key(Key::Backspace));
        h.frame(typing(U"ace_of_spades_and_more"));  // 16 characters at most
        EXPECT_EQ(h.app.current<screen::PickName>().name, "ace_of_spades_an");
        h.frame(click_at(h.button("Continue").value()));
        ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::Menu>(); }));
        h.frame(Input{});
        EXPECT_TRUE(h.shows("Signed in as ace_of_spades_an"));
        EXPECT_EQ(h.err.str(), "");
    }
    // The sign-in server went with its screen.
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(opened[0].substr(17)));
    EXPECT_EQ(test::http_exchange(port, "GET / HTTP/1.1\r\n\r\n"), "");

    // The next start checks the saved session and goes straight to the menu.
    Harness again(at(service.address()), services(folder, nullptr));
    ASSERT_TRUE(again.app.shows<screen::Resuming>());
    again.frame(Input{});
    EXPECT_TRUE(again.shows("Signing in..."));
    ASSERT_TRUE(again.frames_until([&] { return again.app.shows<screen::Menu>(); }));
    again.frame(Input{});
    EXPECT_TRUE(again.shows("Signed in as ace_of_spades_an"));
    const auto requests = service.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().target, "/api/me");
    EXPECT_EQ(requests.back().header("Authorization"), "Bearer session-1");

    // Signing out deletes the saved session.
    again.frame(click_at(again.button("Sign out").value()));
    ASSERT_TRUE(again.app.shows<screen::SignIn>());
    EXPECT_FALSE(fs::exists(store_in(folder).file()));
}

TEST(AppSignIn, ASavedSessionIsOnlyForItsOwnServerAndIsForgottenWhenRejected) {
    AccountService service;
    test::TempFolder folder{"volbrand-app"};
    // Saved for the same address with a trailing slash: another server, so no session.
    ASSERT_TRUE(store_in(folder).save(service.address() + "/", "session-x").has_value());
    {
        Harness h(at(service.address()), services(folder, nullptr));
        EXPECT_TRUE(h.app.shows<screen::SignIn>());
        EXPECT_FALSE(h.app.user.token.has_value());
    }
    // A session the service no longer knows: back to SignIn without an error, file gone.
    ASSERT_TRUE(store_in(folder).save(service.address(), "stale").has_value());
    Harness h(at(service.address()), services(folder, nullptr));
    ASSERT_TRUE(h.app.shows<screen::Resuming>());
    ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::SignIn>(); }));
    EXPECT_FALSE(h.app.current<screen::SignIn>().error.has_value());
    EXPECT_FALSE(fs::exists(store_in(folder).file()));
    EXPECT_FALSE(h.app.user.token.has_value());
}

TEST(AppSignIn, AnUnreachableServiceShowsWhyAndKeepsTheSession) {
    test::TempFolder folder{"volbrand-app"};
    const std::string nowhere = cat("http://127.0.0.1:", test::unused_port());
    ASSERT_TRUE(store_in(folder).save(nowhere, "kept").has_value());
    Harness h(at(nowhere), services(folder, nullptr));
    ASSERT_TRUE(h.app.shows<screen::Resuming>());
    ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::SignIn>(); }));
    const std::string error = h.app.current<screen::SignIn>().error.value_or("");
    EXPECT_TRUE(error.starts_with("cannot reach the server (")) << error;
    h.frame(Input{});
    EXPECT_TRUE(h.shows(error));
    EXPECT_EQ(store_in(folder).load(nowhere), "kept");
}

TEST(AppSignIn, TheSignInScreenReportsWhatWentWrong) {
    AccountService service;
    test::TempFolder folder{"volbrand-app"};
    // The service refuses the Google account.
    {
        Harness h(at(service.address()), services(folder, nullptr));
        sign_in_through_browser(h, "refused");
        ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::SignIn>(); }));
        h.frame(Input{});
        EXPECT_TRUE(h.shows("that Google account is not allowed"));
        EXPECT_FALSE(fs::exists(store_in(folder).file()));
    }
    // The sign-in server cannot start.
    {
        AppServices s = services(folder, nullptr);
        s.start_login = [] {
            return std::expected<account::LoginServer, std::string>(std::unexpected("no ports left"));
        };
        Harness h(at(service.address()), std::move(s));
        h.frame(Input{});
        h.frame(click_at(h.button("Sign in with Google").value()));
        ASSERT_TRUE(h.app.shows<screen::SignIn>());
        h.frame(Input{});
        EXPECT_TRUE(h.shows("could not start sign-in: no ports left"));
    }
    // The session cannot be saved: said on standard error, and signed in all the same.
    {
        std::ofstream(folder.path() / "plain") << "x";
        AppServices s;
        s.sessions = [&] {
            return std::optional<account::SessionStore>(
                account::SessionStore(folder.path() / "plain" / "session.json"));
        };
        Harness h(at(service.address()), std::move(s));
        sign_in_through_browser(h, "named:ace");
        ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::Menu>(); }));
        EXPECT_TRUE(h.err.str().starts_with("could not save the session: ")) << h.err.str();
        EXPECT_TRUE(h.err.str().ends_with("\n"));
        EXPECT_EQ(h.err.str().find("session-"), std::string::npos) << "the token was printed";
        EXPECT_EQ(h.app.user.token, "session-1");
    }
}

TEST(AppSignIn, CancelAndStartAgainGivesANewAddress) {
    AccountService service;
    test::TempFolder folder{"volbrand-app"};
    Harness h(at(service.address()));  // the harness's browser cannot be opened
    h.frame(Input{});
    h.frame(click_at(h.button("Sign in with Google").value()));
    ASSERT_TRUE(h.app.shows<screen::Browser>());
    const std::string first = h.app.current<screen::Browser>().server.url();
    h.frame(Input{});
    EXPECT_TRUE(h.shows("Could not open your browser; open the address below yourself."));
    EXPECT_TRUE(h.shows(first));

    h.frame(click_at(h.button("Cancel").value()));
    ASSERT_TRUE(h.app.shows<screen::SignIn>());
    EXPECT_FALSE(h.app.current<screen::SignIn>().error.has_value());
    EXPECT_EQ(test::post_token(first, "late"), "");  // the first server has stopped

    h.frame(Input{});
    h.frame(click_at(h.button("Sign in with Google").value()));
    ASSERT_TRUE(h.app.shows<screen::Browser>());
    const std::string second = h.app.current<screen::Browser>().server.url();
    EXPECT_NE(second, first);
    EXPECT_EQ(test::post_token(second, "named:bo"), ok_answer);
    ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::Menu>(); }));
}

TEST(AppSignIn, PickingANameWaitsForTheAnswerAndAnExpiredSessionSignsOut) {
    AccountService service;
    test::TempFolder folder{"volbrand-app"};
    ASSERT_TRUE(store_in(folder).save(service.address(), "s-7").has_value());
    service.add_session("s-7", account::Player{"u7", std::nullopt});
    Harness h(at(service.address()), services(folder, nullptr));
    ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::PickName>(); }));

    // Enter with an empty name does nothing.
    h.frame(key(Key::Enter));
    h.frame(Input{});
    EXPECT_FALSE(h.app.current<screen::PickName>().request.has_value());
    EXPECT_TRUE(h.shows("Continue"));

    // While the answer is out, typing is ignored and the button says so.
    std::promise<void>& release = service.hold_username();
    h.frame(typing(U"rex"));
    h.frame(key(Key::Enter));
    h.frame(typing(U"zz"));
    h.frame(key(Key::Backspace));
    EXPECT_EQ(h.app.current<screen::PickName>().name, "rex");
    EXPECT_TRUE(h.shows("Saving..."));
    EXPECT_FALSE(h.shows("Continue"));
    release.set_value();
    ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::Menu>(); }));
    EXPECT_EQ(h.app.user.player, (account::Player{"u7", "rex"}));

    // A session the service dropped in the middle of picking: signed out, file cleared.
    ASSERT_TRUE(store_in(folder).save(service.address(), "s-gone").has_value());
    Harness gone(at(service.address()), services(folder, nullptr));
    gone.app.user.token = "s-gone";
    gone.app.user.player = account::Player{"u9", std::nullopt};
    gone.app.show(screen::PickName{});
    gone.frame(typing(U"neo"));
    gone.frame(key(Key::Enter));
    ASSERT_TRUE(gone.frames_until([&] { return gone.app.shows<screen::SignIn>(); }));
    EXPECT_FALSE(gone.app.current<screen::SignIn>().error.has_value());
    EXPECT_FALSE(gone.app.user.token.has_value());
    EXPECT_FALSE(gone.app.user.player.has_value());
    EXPECT_FALSE(fs::exists(store_in(folder).file()));
}

// With --create 2 the room is asked for once, right after signing in.
TEST(AppSignIn, TheLaunchRoomRequestGoesOutOnceAfterSignIn) {
    AccountService service;
    test::WsFixture game;
    LaunchOptions options = at(game.address());
    options.room = RoomRequest{RoomRequest::Create{2}};
    AppServices s;
    s.backend = account::Backend(service.address());
    Harness h(options, std::move(s));
    sign_in_through_browser(h, "named:host");
    ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::Room>(); }));  // Room
    EXPECT_FALSE(h.app.plan.room.has_value());
    EXPECT_EQ(h.out.str(), "room code: ABC123\n");

    // Leaving and signing out and in again does not repeat it.
    h.frame(Input{});
    h.frame(click_at(h.button("Leave the room").value()));
    ASSERT_TRUE(h.app.shows<screen::Menu>());
    h.frame(Input{});
    h.frame(click_at(h.button("Sign out").value()));
    sign_in_through_browser(h, "named:host");
    ASSERT_TRUE(h.frames_until([&] { return h.app.shows<screen::Menu>(); }));

    const auto sent = game.wait_for_messages(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].text, R"({"type":"hello","version":4,"session":"session-1"})");
    EXPECT_EQ(sent[1].text, R"({"type":"create_room","team_size":2})");
    EXPECT_EQ(sent[2].text, R"({"type":"leave_room"})");
    EXPECT_EQ(game.wait_for_messages(4, std::chrono::milliseconds(200)).size(), 3u);
}

}  // namespace
}  // namespace vb::app
