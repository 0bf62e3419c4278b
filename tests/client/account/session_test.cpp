// The saved session: the exact file, owner-only and replaced whole, loaded only for the same
// server address, and where it lives.
#include "client/account/session.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/platform.hpp"
#include "support/file_access.hpp"
#include "support/temp_folder.hpp"

namespace vb::account {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are on Windows, so the comparison is with the bytes on disk.
// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so it is flushed and closed when the statement ends and the file is
// complete before a `load` opens it.
void write_file(const fs::path& file, std::string_view text) { std::ofstream(file, std::ios::binary) << text; }

TEST(SessionStore, SavesTheExactTextOwnerOnlyInAFolderItCreates) {
    test::TempFolder temp{"volbrand-session"};
    // Neither `a` nor `volbrand` exists yet, so the save has two levels of folders to make.
    const SessionStore store(temp.path() / "a" / "volbrand" / "session.json");
#if defined(_WIN32)
    const auto saved = store.save("http://127.0.0.1:9000", "t\"ok\\en");
#else
    // Even with a umask that would let everyone read, the file is the owner's alone.
    const mode_t old_mask = umask(0);
    const auto saved = store.save("http://127.0.0.1:9000", "t\"ok\\en");
    // The umask belongs to the whole process. It is put back before the first ASSERT, which would
    // otherwise return from the test and leave later tests running with umask 0.
    umask(old_mask);
#endif
    ASSERT_TRUE(saved.has_value()) << saved.error();

    // The quote and the backslash each gain a backslash in the file, so the seven characters of
    // the token take nine. The whole text is compared, so the order of members, added spaces or a
    // final newline would all show.
    EXPECT_EQ(read_file(store.file()), R"({"server":"http://127.0.0.1:9000","token":"t\"ok\\en"})");
    EXPECT_EQ(store.load("http://127.0.0.1:9000"), "t\"ok\\en");

    // Saving again replaces the whole text, and leaves nothing else in the folder.
    ASSERT_TRUE(store.save("https://b.example", "second").has_value());
    EXPECT_EQ(read_file(store.file()), R"({"server":"https://b.example","token":"second"})");
    // Counts the folder's entries: a temporary file left beside session.json would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(store.file().parent_path()), fs::directory_iterator{}), 1);
    // The file holds one session, so saving for the second server gave up the first one's.
    EXPECT_FALSE(store.load("http://127.0.0.1:9000").has_value());

    // The skip returns from the test, so it comes after the checks of the text, which hold on
    // every file system.
    if (!test::access_lists_kept()) {
        GTEST_SKIP() << "this file system keeps no access lists (Wine), so who may read the file cannot be seen";
    }
    EXPECT_EQ(test::file_access(store.file()), "owner only");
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
        // A new folder for each row, so no file from the row before can answer for this one.
        test::TempFolder temp{"volbrand-session"};
        const SessionStore store(temp.path() / "session.json");
        write_file(store.file(), c.text);
        EXPECT_EQ(store.load("https://a.example"), c.expected);
    }
    test::TempFolder temp{"volbrand-session"};
    // A file that does not exist, unlike the empty one in the table, gives no session either.
    EXPECT_FALSE(SessionStore(temp.path() / "missing.json").load("https://a.example").has_value());
}

TEST(SessionStore, AFailedSaveKeepsTheOldSessionAndNeverQuotesTheToken) {
    test::TempFolder temp{"volbrand-session"};
    const SessionStore store(temp.path() / "session.json");
    ASSERT_TRUE(store.save("https://a.example", "old-token").has_value());

    // The name is taken by a folder: the rename fails, the temporary file goes away.
    const SessionStore blocked(temp.path() / "taken");
    // With `inside` in it the folder is not empty, so a plain remove of the target could not clear
    // the way for the rename either.
    fs::create_directories(temp.path() / "taken" / "inside");
    const auto failed = blocked.save("https://a.example", "new-secret-token");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().find("new-secret-token"), std::string::npos) << failed.error();
    // The message has to name the path that failed, though it must keep the token out.
    EXPECT_NE(failed.error().find("taken"), std::string::npos) << failed.error();
    std::size_t entries = 0;
    // The iterator does not go into subfolders, so `inside` is not counted.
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
    // The file itself must be gone; an emptied one would also load as no session.
    EXPECT_FALSE(fs::exists(store.file()));
    EXPECT_FALSE(store.load("https://a.example").has_value());
}

TEST(SessionStore, LivesInTheUsersConfigFolder) {
    struct Case {
        const char* first;   // nullptr: unset
        const char* second;  // nullptr: unset
        // nullopt: no location can be named, so there is no store at all.
        std::optional<fs::path> expected;
    };
#if defined(_WIN32)
    // %APPDATA% alone names the folder.
    const char* first_name = "APPDATA";
    // Set in every row though never used for the path, which shows that a missing or empty APPDATA
    // does not fall back to it.
    const char* second_name = "USERPROFILE";
    const Case cases[] = {
        {"C:\\Users\\ann\\AppData\\Roaming", "C:\\Users\\ann",
         fs::path("C:/Users/ann/AppData/Roaming/volbrand/session.json")},
        {"", "C:\\Users\\ann", std::nullopt},
        {nullptr, "C:\\Users\\ann", std::nullopt},
    };
#else
    const char* first_name = "XDG_CONFIG_HOME";
    const char* second_name = "HOME";
    // Only an absolute XDG_CONFIG_HOME counts. Unset, empty or relative, it gives way to `.config`
    // under HOME: `relative/dir` with `/home/ann` ends in
    // `/home/ann/.config/volbrand/session.json`. With neither variable there is no location.
    const Case cases[] = {
        {"/x/config", "/home/ann", fs::path("/x/config/volbrand/session.json")},
        {nullptr, "/home/ann", fs::path("/home/ann/.config/volbrand/session.json")},
        {"", "/home/ann", fs::path("/home/ann/.config/volbrand/session.json")},
        {"relative/dir", "/home/ann", fs::path("/home/ann/.config/volbrand/session.json")},
        {nullptr, nullptr, std::nullopt},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first ? c.first : "(unset)");
        // Both variables are set or unset in every row, so neither the real environment nor the
        // row before shows through.
        test::set_environment(first_name, c.first);
        test::set_environment(second_name, c.second);
        const std::optional<SessionStore> store = SessionStore::default_location();
        // An ASSERT, because `*c.expected` below may be read only when both sides have a value.
        ASSERT_EQ(store.has_value(), c.expected.has_value());
        if (store) {
            EXPECT_EQ(store->file(), *c.expected);
        }
    }
}

}  // namespace
}  // namespace vb::account
