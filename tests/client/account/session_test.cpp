// The saved session: the exact file, owner-only and replaced whole, loaded only for the same
// server address, and where it lives.
#include "client/account/session.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/platform.hpp"
#include "support/temp_folder.hpp"

namespace vb::account {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& file, std::string_view text) { std::ofstream(file, std::ios::binary) << text; }

TEST(SessionStore, SavesTheExactTextOwnerOnlyInAFolderItCreates) {
    test::TempFolder temp{"volbrand-session"};
    const SessionStore store(temp.path() / "a" / "volbrand" / "session.json");
    // Even with a umask that would let everyone read, the file is the owner's alone.
    const mode_t old_mask = umask(0);
    const auto saved = store.save("http://127.0.0.1:9000", "t\"ok\\en");
    umask(old_mask);
    ASSERT_TRUE(saved.has_value()) << saved.error();

    EXPECT_EQ(read_file(store.file()), R"({"server":"http://127.0.0.1:9000","token":"t\"ok\\en"})");
    struct stat info {};
    ASSERT_EQ(stat(store.file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(store.load("http://127.0.0.1:9000"), "t\"ok\\en");

    // Saving again replaces the whole text, and leaves nothing else in the folder.
    ASSERT_TRUE(store.save("https://b.example", "second").has_value());
    EXPECT_EQ(read_file(store.file()), R"({"server":"https://b.example","token":"second"})");
    EXPECT_EQ(std::distance(fs::directory_iterator(store.file().parent_path()), fs::directory_iterator{}), 1);
    EXPECT_FALSE(store.load("http://127.0.0.1:9000").has_value());
}

TEST(SessionStore, LoadsOnlyAWellFormedSessionForThisExactServer) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"the same server", R"({"server":"https://a.example","token":"tok"})", "tok"},
        {"other members ignored", R"({"token":"tok","x":[1],"server":"https://a.example"})", "tok"},
        {"a trailing slash is another address", R"({"server":"https://a.example/","token":"tok"})", std::nullopt},
        {"another server", R"({"server":"https://b.example","token":"tok"})", std::nullopt},
        {"no token", R"({"server":"https://a.example"})", std::nullopt},
        {"token not a string", R"({"server":"https://a.example","token":5})", std::nullopt},
        {"no server", R"({"token":"tok"})", std::nullopt},
        {"not an object", R"(["https://a.example","tok"])", std::nullopt},
        {"not JSON", "server=https://a.example", std::nullopt},
        {"not UTF-8", "{\"server\":\"https://a.example\",\"token\":\"t\xff\"}", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder temp{"volbrand-session"};
        const SessionStore store(temp.path() / "session.json");
        write_file(store.file(), c.text);
        EXPECT_EQ(store.load("https://a.example"), c.expected);
    }
    test::TempFolder temp{"volbrand-session"};
    EXPECT_FALSE(SessionStore(temp.path() / "missing.json").load("https://a.example").has_value());
}

TEST(SessionStore, AFailedSaveKeepsTheOldSessionAndNeverQuotesTheToken) {
    test::TempFolder temp{"volbrand-session"};
    const SessionStore store(temp.path() / "session.json");
    ASSERT_TRUE(store.save("https://a.example", "old-token").has_value());

    // The name is taken by a folder: the rename fails, the temporary file goes away.
    const SessionStore blocked(temp.path() / "taken");
    fs::create_directories(temp.path() / "taken" / "inside");
    const auto failed = blocked.save("https://a.example", "new-secret-token");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().find("new-secret-token"), std::string::npos) << failed.error();
    EXPECT_NE(failed.error().find("taken"), std::string::npos) << failed.error();
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temp.path())) ++entries;
    EXPECT_EQ(entries, 2u);  // session.json and the folder, no temporary left
    EXPECT_EQ(store.load("https://a.example"), "old-token");

    // The parent is a file: the folder cannot be made.
    write_file(temp.path() / "plain", "x");
    const auto no_folder = SessionStore(temp.path() / "plain" / "session.json").save("s", "new-secret-token");
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error().find("new-secret-token"), std::string::npos);
}

TEST(SessionStore, ClearDeletesAndNeverComplains) {
    test::TempFolder temp{"volbrand-session"};
    const SessionStore store(temp.path() / "session.json");
    store.clear();  // nothing there: nothing happens
    ASSERT_TRUE(store.save("https://a.example", "tok").has_value());
    store.clear();
    EXPECT_FALSE(fs::exists(store.file()));
    EXPECT_FALSE(store.load("https://a.example").has_value());
}

TEST(SessionStore, LivesInTheUsersConfigFolder) {
    struct Case {
        const char* xdg;   // nullptr: unset
        const char* home;  // nullptr: unset
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"/x/config", "/home/ann", fs::path("/x/config/volbrand/session.json")},
        {nullptr, "/home/ann", fs::path("/home/ann/.config/volbrand/session.json")},
        {"", "/home/ann", fs::path("/home/ann/.config/volbrand/session.json")},
        {"relative/dir", "/home/ann", fs::path("/home/ann/.config/volbrand/session.json")},
        {nullptr, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(no XDG_CONFIG_HOME)");
        if (c.xdg)
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        if (c.home)
            setenv("HOME", c.home, 1);
        else
            unsetenv("HOME");
        const std::optional<SessionStore> store = SessionStore::default_location();
        ASSERT_EQ(store.has_value(), c.expected.has_value());
        if (store) {
            EXPECT_EQ(store->file(), *c.expected);
        }
    }
}

}  // namespace
}  // namespace vb::account
