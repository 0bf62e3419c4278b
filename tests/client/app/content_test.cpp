// Content: finding the assets folder, loading from it or from the built-in data, and reading
// files, with every error text.
#include "client/app/content.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/builtin.hpp"
#include "core/notation.hpp"

namespace vb::app {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, removed afterwards.
class TempDir {
public:
    // The name comes from the running test's suite and own name, so MapsMustBeAFolder works in
    // volbrand-content-ContentFind-MapsMustBeAFolder and two tests with different names don't
    // touch each other's files. Construct it inside a running test, because GoogleTest has no
    // current test info to hand out elsewhere.
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() /
                (std::string("volbrand-content-") + info->test_suite_name() + "-" + info->name());
        // A run that ended before its destructor may have left files under this same name, and a
        // stale assets/maps would turn an expected miss into a hit.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        // Taking an error_code keeps a failed removal from throwing, since an exception leaving a
        // destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Two copies would own one path, and the first to be destroyed would delete the folder under
    // the other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Creates missing parent folders and truncates an existing file, which lets a test overwrite a
// shipped file after write_assets. The ASSERT returns from this helper alone: the failure is
// recorded, but the calling test carries on.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // Binary mode stops Windows from turning "\n" into "\r\n", which the byte-for-byte read test
    // depends on.
    std::ofstream file(path, std::ios::binary);
    file << text;
    ASSERT_TRUE(file) << path;
}

// An assets folder holding the shipped files.
void write_assets(const fs::path& folder) {
    // The same texts that back the built-in data go to disk, so a test starts from a complete
    // folder and then breaks one part of it.
    write(folder / "maps" / "hangar.ron", builtin::hangar_text());
    write(folder / "weapons.ron", builtin::weapons_text());
    write(folder / "movement.ron", builtin::movement_text());
}

// ---- find ------------------------------------------------------------------------------------

TEST(ContentFind, CandidatesInOrder) {
    // Each case builds folders under a fresh root; the executable sits at root/app/bin/game.
    struct Case {
        const char* what;
        std::vector<const char*> folders;  // created under the root
        std::optional<const char*> found;  // relative to the root
    };
    // Path comparison goes element by element without normalising, so
    // "app/bin/../Resources/assets" must be expected with its ".." and would not equal
    // "app/Resources/assets". The cases with several folders fix the priority: working directory,
    // beside the executable, Resources, then share.
    const Case cases[] = {
        {"nothing anywhere", {}, std::nullopt},
        {"the working directory's assets", {"work/assets/maps"}, "work/assets"},
        {"the working directory wins over the executable's folder",
         {"work/assets/maps", "app/bin/assets/maps", "app/Resources/assets/maps"},
         "work/assets"},
        {"beside the executable", {"app/bin/assets/maps"}, "app/bin/assets"},
        {"beside the executable wins over Resources",
         {"app/bin/assets/maps", "app/Resources/assets/maps"},
         "app/bin/assets"},
        {"a packaged application's Resources", {"app/Resources/assets/maps"}, "app/bin/../Resources/assets"},
        {"an installed tree's share folder",
         {"app/share/volbrand2d/assets/maps"},
         "app/bin/../share/volbrand2d/assets"},
        {"Resources wins over the installed tree's share folder",
         {"app/share/volbrand2d/assets/maps", "app/Resources/assets/maps"},
         "app/bin/../Resources/assets"},
        {"an assets folder without maps is ignored", {"work/assets/movement"}, std::nullopt},
        {"an assets folder without maps gives way to the next candidate",
         {"work/assets", "app/bin/assets/maps"},
         "app/bin/assets"},
    };
    for (const Case& c : cases) {
        // Built anew for each case and removed at the end of the iteration, so folders from one
        // case can't satisfy the next, although all of them reuse the same name.
        TempDir root;
        fs::create_directories(root.path() / "work");
        // Some candidates go through "app/bin/..", which POSIX systems resolve only if app/bin
        // itself exists, so it is made even for cases that put nothing in it.
        fs::create_directories(root.path() / "app/bin");
        for (const char* folder : c.folders) fs::create_directories(root.path() / folder);
        // No file called game is created: the path is given just so that its parent folder can be
        // searched.
        const auto found = content::find(root.path() / "work", root.path() / "app/bin/game");
        if (c.found) {
            // An empty optional compares unequal to a path, so a miss is reported as a failure
            // without being dereferenced.
            EXPECT_EQ(found, root.path() / *c.found) << c.what;
        } else {
            EXPECT_EQ(found, std::nullopt) << c.what;
        }
    }
}

TEST(ContentFind, MapsMustBeAFolder) {
    TempDir root;
    // The helper makes work/assets as a real folder and maps as a plain file in it, so a check for
    // mere existence would wrongly accept this candidate.
    write(root.path() / "work/assets/maps", "not a folder");
    EXPECT_EQ(content::find(root.path() / "work", std::nullopt), std::nullopt);
}

TEST(ContentFind, WithoutTheExecutablesPathOnlyTheWorkingDirectoryCounts) {
    TempDir root;
    // The assets folder sits one level above work. The first two calls must miss it, which shows
    // that the search doesn't climb to parent folders, and the last call finds it once root itself
    // is the base.
    fs::create_directories(root.path() / "assets/maps");
    fs::create_directories(root.path() / "work");
    // A bare file name has no parent folder, so nothing beside it is tried.
    EXPECT_EQ(content::find(root.path() / "work", fs::path("game")), std::nullopt);
    EXPECT_EQ(content::find(root.path() / "work", std::nullopt), std::nullopt);
    EXPECT_EQ(content::find(root.path(), std::nullopt), root.path() / "assets");
}

TEST(ContentFind, AnEmptyBaseMeansTheWorkingDirectoryAndStaysRelative) {
    TempDir root;
    fs::create_directories(root.path() / "assets/maps");
    // The current directory belongs to the whole process, so it is saved here and put back before
    // the expectation runs. It also has to be left before TempDir removes the folder, as some
    // systems refuse to delete the current directory.
    const fs::path before = fs::current_path();
    fs::current_path(root.path());
    // An empty path joined with "assets" is just "assets", so the result has no absolute prefix
    // and holds only while the current directory stays the same.
    const auto found = content::find({}, std::nullopt);
    fs::current_path(before);
    EXPECT_EQ(found, fs::path("assets"));
}

// ---- load from a folder ----------------------------------------------------------------------

TEST(ContentLoad, EverythingFromTheFolder) {
    TempDir root;
    write_assets(root.path());
    // A faster walk than the built-in tuning shows the folder's file is the one used.
    write(root.path() / "movement.ron", "(walk_speed: 5.0, sprint_speed: 8.0)");

    const auto content = content::load(root.path(), "hangar");
    // Stops here with the loader's own error text, because the lines below dereference the result.
    ASSERT_TRUE(content) << content.error();
    EXPECT_EQ(content->map.name, "Hangar");
    // These counts describe the shipped hangar map and weapons table, so they change along with
    // that data. The piece count is checked again in the built-in test below.
    EXPECT_EQ(content->map.pieces.size(), 36u);
    EXPECT_EQ(content->arsenal.chain.size(), 15u);
    EXPECT_EQ(content->arsenal.weapons.size(), 21u);
    EXPECT_EQ(content->movement.walk_speed, 5.0f);
    EXPECT_EQ(content->movement.sprint_speed, 8.0f);
}

// `{folder}/a/b` in an expected error, up to the next ": ", stands for the path of a/b in the
// assets folder as the system writes it (with its own separators).
std::string with_folder(std::string text, const fs::path& folder) {
    // For "map: cannot read {folder}/maps/x.ron: reason" the part cut out is "maps/x.ron", and the
    // marker with it is replaced by the full path. A text without the marker comes back unchanged,
    // so every expected error can pass through here.
    const std::string_view mark = "{folder}/";
    if (const auto at = text.find(mark); at != std::string::npos) {
        // Searching from the marker skips earlier separators such as the one in the "map: "
        // prefix. If none follows, the rest of the text counts as the path.
        const auto end = text.find(": ", at);
        const fs::path relative = text.substr(at + mark.size(), end - at - mark.size());
        text.replace(at, end - at, (folder / relative).make_preferred().string());
    }
    return text;
}

// What the system says when a folder is opened as a file: POSIX systems refuse it as a folder,
// Windows denies access.
std::string opening_a_folder() {
#if defined(_WIN32)
    return std::make_error_code(std::errc::permission_denied).message();
#else
    return std::make_error_code(std::errc::is_a_directory).message();
#endif
}

TEST(ContentLoad, FolderErrors) {
    const std::string no_walk_speed = "(sprint_speed: 6.5)";
    // Well-formed and complete as notation, but its one chain entry is a pistol. Loading therefore
    // gets past parsing and fails on the rule about the chain's last weapon.
    const std::string pistol_chain =
        "(chain: [Pistol], weapons: [(name: \"P92\", category: Pistol, mode: Semi, damage: 22, "
        "interval: 0.15, magazine: 15, reload: 1.5, range: 25)])";
    // Both helpers return a function instead of acting at once, because the folder to change
    // doesn't exist until the loop below creates it. The captured name is a bare pointer, which is
    // fine for the string literals passed here.
    const auto remove = [](const char* name) { return [name](const fs::path& f) { fs::remove(f / name); }; };
    const auto replace = [](const char* name, std::string text) {
        // The text is captured by copy, since the parameter is gone by the time the change runs.
        return [name, text](const fs::path& f) { write(f / name, text); };
    };

    struct Case {
        const char* what;
        std::vector<std::function<void(const fs::path&)>> changes;  // to a complete folder
        std::string map_name;
        std::string error;
    };
    // Together the cases fix the order of loading: the map first, then the text of both other
    // files, then parsing movement, then parsing weapons. That is why a missing weapons.ron is
    // reported ahead of a broken movement.ron, while two bad files report movement. In the first
    // case b.ron is written before a.ron, yet the list must read "a, b".
    const Case cases[] = {
        {"unknown map",
         {remove("maps/hangar.ron"), replace("maps/b.ron", ""), replace("maps/a.ron", "")},
         "x",
         "map: no map called 'x'; available maps: a, b"},
        {"map names are case-sensitive", {}, "Hangar", "map: no map called 'Hangar'; available maps: hangar"},
        {"a listed map that cannot be read",
         {[](const fs::path& f) { fs::create_directories(f / "maps/x.ron"); }},
         "x",
         "map: cannot read {folder}/maps/x.ron: " + opening_a_folder()},
        {"an invalid map",
         {replace("maps/hangar.ron", "(name: \"H\")")},
         "hangar",
         "map: map file is not valid: line 1, column 1: missing field 'size'"},
        {"the map is loaded first", {remove("movement.ron")}, "x", "map: no map called 'x'; available maps: hangar"},
        {"movement.ron missing",
         {remove("movement.ron")},
         "hangar",
         "cannot read {folder}/movement.ron: No such file or directory"},
        {"weapons.ron missing",
         {remove("weapons.ron")},
         "hangar",
         "cannot read {folder}/weapons.ron: No such file or directory"},
        {"weapons.ron missing is reported before a broken movement.ron",
         {remove("weapons.ron"), replace("movement.ron", "(walk_speed: ")},
         "hangar",
         "cannot read {folder}/weapons.ron: No such file or directory"},
        {"movement tuning without walk_speed",
         {replace("movement.ron", no_walk_speed)},
         "hangar",
         "movement tuning: line 1, column 1: missing field 'walk_speed'"},
        {"movement is parsed before weapons",
         {replace("movement.ron", no_walk_speed), replace("weapons.ron", pistol_chain)},
         "hangar",
         "movement tuning: line 1, column 1: missing field 'walk_speed'"},
        {"weapons that fail validation",
         {replace("weapons.ron", pistol_chain)},
         "hangar",
         "weapons: the chain must end with a melee weapon (the pan)"},
        {"weapons with a syntax error",
         {replace("weapons.ron", "(chain: [")},
         "hangar",
         "weapons: " + notation::read("(chain: [").error()},
    };
    for (const Case& c : cases) {
        TempDir root;
        write_assets(root.path());
        // Changes run in the order listed, on top of a full set of shipped files, so whatever a
        // case doesn't mention is still valid.
        for (const auto& change : c.changes) change(root.path());
        const auto content = content::load(root.path(), c.map_name);
        // Asking for the error makes sense only on a failed load, so an unexpected success ends
        // the test here.
        ASSERT_FALSE(content) << c.what;
        // The placeholder is filled in this late because each case has its own temporary root.
        EXPECT_EQ(content.error(), with_folder(c.error, root.path())) << c.what;
    }
}

// ---- load built in ---------------------------------------------------------------------------

TEST(ContentLoad, BuiltInWithoutAFolder) {
    const auto content = content::load(std::nullopt, "hangar");
    ASSERT_TRUE(content) << content.error();
    EXPECT_EQ(content->map.name, "Hangar");
    EXPECT_EQ(content->map.pieces.size(), 36u);
    // Compares the whole weapons table, not just its size, with what the built-in data gives
    // directly.
    EXPECT_EQ(content->arsenal.weapons, builtin::weapons()->weapons);
    // These speeds differ from the 5.0 and 8.0 written in the folder test, so the two tests
    // together show which source was used. The values are exact in binary, so plain equality
    // works.
    EXPECT_EQ(content->movement.walk_speed, 4.5f);
    EXPECT_EQ(content->movement.sprint_speed, 6.5f);
}

TEST(ContentLoad, BuiltInKnowsOnlyHangar) {
    // The empty name is treated like any other unknown one and gives "no map called ''". Unlike
    // errors from a folder, these carry no "map: " prefix.
    for (const char* name : {"x", "Hangar", ""}) {
        const auto content = content::load(std::nullopt, name);
        ASSERT_FALSE(content) << name;
        EXPECT_EQ(content.error(), std::string("no map called '") + name + "'; available maps: hangar");
    }
}

// ---- read ------------------------------------------------------------------------------------

TEST(ContentRead, TheWholeFileByteForByte) {
    TempDir root;
    // Mixes a carriage return with two-byte and three-byte UTF-8 characters, so newline
    // translation or re-encoding would show up as a difference.
    std::string bytes = "line one\r\nline two \xC3\xA9\xE2\x82\xAC\n";
    bytes += std::string(200'000, 'x');  // more than one read's worth
    write(root.path() / "data.bin", bytes);
    write(root.path() / "empty.ron", "");

    EXPECT_EQ(content::read(root.path() / "data.bin"), bytes);
    // An empty file is a successful read of an empty text, not an error.
    EXPECT_EQ(content::read(root.path() / "empty.ron"), "");
}

TEST(ContentRead, ErrorsNameThePathAndTheSystemsReason) {
    TempDir root;
    // A folder with a file's extension exists but can't be read as a file, which separates this
    // error from the one for a missing path.
    fs::create_directories(root.path() / "folder.ron");
    const fs::path missing = root.path() / "missing.ron";
    const fs::path folder = root.path() / "folder.ron";

    EXPECT_EQ(content::read(missing).error(), "cannot read " + missing.string() + ": No such file or directory");
    EXPECT_EQ(content::read(folder).error(), "cannot read " + folder.string() + ": " + opening_a_folder());

    const fs::path latin1 = root.path() / "latin1.ron";
    // In UTF-8 the byte E9 starts a three-byte character, but a quote follows it here, so the text
    // is malformed. The file opens without trouble, and the error comes from checking its content.
    write(latin1, "(name: \"caf\xE9\")");
    EXPECT_EQ(content::read(latin1).error(),
              "cannot read " + latin1.string() + ": Invalid or incomplete multibyte or wide character");
}

}  // namespace
}  // namespace vb::app
