// The settings file: what each kind of file gives, member by member, and what it says about
// it; saving and reading back; the folder made on the first save.
#include "client/settings/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_folder.hpp"

namespace vb::settings {
namespace {

// Every member away from its default.
Settings changed() {
    // A member that wrongly falls back to its default shows up in a comparison with this, so a new
    // member of Settings needs a non-default value here too.
    Settings s;
    s.master_volume = 30;
    // 0 is the bottom of the accepted range, so the full-file case also proves that a silent
    // volume is kept.
    s.effects_volume = 0;
    s.fullscreen = true;
    s.window_width = 1600;
    s.window_height = 900;
    s.frame_limit = FrameLimit::Fps144;
    s.show_frame_rate = true;
    s.show_ping = false;
    s.server = "http://192.168.1.5:24650";
    return s;
}

// One file and what loading it must give. The text is written as it stands, expected is compared
// as a whole, and each note is looked up as a substring, so a note may be just the member's name.
struct FileCase {
    const char* name;
    std::string text;
    Settings expected;
    // Phrases the one line on standard error must hold; none: nothing is said.
    std::vector<std::string> notes;
};

// Builds an expected result by applying the change to a copy of changed(). The cases put only the
// faulty member back to its default, so the comparison also fails if the loader drops a
// neighbouring member that was fine.
Settings with(auto change) {
    Settings s = changed();
    change(s);
    return s;
}

std::vector<FileCase> file_cases() {
    // The needles below must match encode's exact output, without spaces and with the frame limit
    // as a string, so a change of layout breaks these cases.
    const std::string full = encode(changed());
    // The full file with one member's text replaced.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = full;
        // Only the first match counts. The case with unknown members leans on this: its text goes
        // in right after the opening brace of the object.
        const auto at = text.find(from);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
        // string. If the needle is not there, it is reported here and replace then throws
        // std::out_of_range for npos.
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // Text that does not parse to one object, a repeated member included, gives Settings{} as a
    // whole; a fault in one member costs just that member. Bounds are probed close by, with 101
    // for a volume and 799 for the width, while 18446744073709551615 is 2^64 - 1, beyond a signed
    // 64-bit integer. The case that drops show_ping takes the leading comma too, so that the rest
    // still parses.
    return {
        {"full file", full, changed(), {}},
        {"damaged JSON", full.substr(0, full.size() / 2), Settings{}, {"damaged JSON"}},
        {"not an object", "[1,2,3]", Settings{}, {"not a JSON object"}},
        {"empty file", "", Settings{}, {"damaged JSON"}},
        {"repeated member",
         replaced("\"show_ping\":false", "\"show_ping\":false,\"show_ping\":true"),
         Settings{},
         {"damaged JSON"}},
        {"volume as a string",
         replaced("\"master_volume\":30", "\"master_volume\":\"30\""),
         with([](Settings& s) { s.master_volume = Settings{}.master_volume; }),
         {"master_volume: not a whole number from 0 to 100"}},
        {"volume above 100",
         replaced("\"effects_volume\":0", "\"effects_volume\":101"),
         with([](Settings& s) { s.effects_volume = Settings{}.effects_volume; }),
         {"effects_volume"}},
        {"negative volume",
         replaced("\"master_volume\":30", "\"master_volume\":-1"),
         with([](Settings& s) { s.master_volume = Settings{}.master_volume; }),
         {"master_volume"}},
        {"volume with a fraction",
         replaced("\"master_volume\":30", "\"master_volume\":30.5"),
         with([](Settings& s) { s.master_volume = Settings{}.master_volume; }),
         {"master_volume"}},
        {"flag as a number",
         replaced("\"fullscreen\":true", "\"fullscreen\":1"),
         with([](Settings& s) { s.fullscreen = false; }),
         {"fullscreen: not true or false"}},
        {"window narrower than the least",
         replaced("\"window_width\":1600", "\"window_width\":799"),
         with([](Settings& s) { s.window_width = 1280; }),
         {"window_width"}},
        {"window height far too large",
         replaced("\"window_height\":900", "\"window_height\":18446744073709551615"),
         with([](Settings& s) { s.window_height = 800; }),
         {"window_height"}},
        {"unknown frame limit",
         replaced("\"frame_limit\":\"144\"", "\"frame_limit\":\"90\""),
         with([](Settings& s) { s.frame_limit = FrameLimit::VSync; }),
         {"frame_limit"}},
        {"frame limit as a number",
         replaced("\"frame_limit\":\"144\"", "\"frame_limit\":144"),
         with([](Settings& s) { s.frame_limit = FrameLimit::VSync; }),
         {"frame_limit"}},
        {"missing member",
         replaced(",\"show_ping\":false", ""),
         with([](Settings& s) { s.show_ping = true; }),
         {"show_ping: missing"}},
        {"unknown members are ignored",
         replaced("{", "{\"colour\":\"red\",\"volume\":{\"x\":1},"),
         changed(),
         {"colour: unknown", "volume: unknown"}},
        {"null flag",
         replaced("\"show_frame_rate\":true", "\"show_frame_rate\":null"),
         with([](Settings& s) { s.show_frame_rate = false; }),
         {"show_frame_rate"}},
        // A server is there only once the player chose one: its absence says nothing.
        {"no server chosen",
         replaced(",\"server\":\"http://192.168.1.5:24650\"", ""),
         with([](Settings& s) { s.server.reset(); }),
         {}},
        {"server as null",
         replaced("\"http://192.168.1.5:24650\"", "null"),
         with([](Settings& s) { s.server.reset(); }),
         {}},
        {"server as a number",
         replaced("\"http://192.168.1.5:24650\"", "24650"),
         with([](Settings& s) { s.server.reset(); }),
         {"server: not an address"}},
        {"empty server",
         replaced("\"http://192.168.1.5:24650\"", "\"\""),
         with([](Settings& s) { s.server.reset(); }),
         {"server: not an address"}},
    };
}

TEST(SettingsFile, EachKindOfFileGivesTheDefaultsForWhatIsWrongOnly) {
    for (const FileCase& c : file_cases()) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        const Store store(folder.file("settings.json"));
        {
            // The inner scope closes the stream, which flushes the text before load opens the
            // file. Binary mode keeps the bytes as given where newlines would be translated.
            std::ofstream out(store.file(), std::ios::binary);
            out << c.text;
        }
        std::ostringstream err;
        EXPECT_EQ(store.load(err), c.expected);
        const std::string said = err.str();
        if (c.notes.empty()) {
            EXPECT_EQ(said, "");
        } else {
            // One line, naming the file.
            ASSERT_FALSE(said.empty());
            // The first newline is the last character, so there is exactly one line. On an empty
            // string both sides would be npos and match, which is why emptiness is ruled out
            // first.
            EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
            EXPECT_NE(said.find(store.file().string()), std::string::npos) << said;
            for (const std::string& note : c.notes) EXPECT_NE(said.find(note), std::string::npos) << said;
        }
    }
}

TEST(SettingsFile, MissingOrUnreadableFilesGiveTheDefaults) {
    test::TempFolder folder;
    std::ostringstream err;
    // No file yet: the first start, nothing to say.
    EXPECT_EQ(Store(folder.file("none.json")).load(err), Settings{});
    // Checked before the loads below, since they write to the same stream.
    EXPECT_EQ(err.str(), "");

    // A folder where the file should be, and a file far too large: defaults and one line.
    std::filesystem::create_directory(folder.file("dir.json"));
    EXPECT_EQ(Store(folder.file("dir.json")).load(err), Settings{});
    {
        // Leading blanks are legal JSON and non-default settings follow them, so the 102400 bytes
        // of padding leave size as the reason to refuse this file.
        std::ofstream big(folder.file("big.json"), std::ios::binary);
        big << std::string(100 * 1024, ' ') << encode(changed());
    }
    EXPECT_EQ(Store(folder.file("big.json")).load(err), Settings{});
    const std::string said = err.str();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
}

TEST(SettingsFile, SavedSettingsReadBackAndReplaceTheOldFileWhole) {
    test::TempFolder folder;
    // The folder beside the session does not exist before the first save.
    const Store store(folder.path() / "volbrand" / "settings.json");
    ASSERT_TRUE(store.save(changed()).has_value());
    std::ostringstream err;
    EXPECT_EQ(store.load(err), changed());

    // Apart from the frame limit these are defaults, without a server, so anything left over from
    // the first save would show in the comparison.
    Settings other;
    other.frame_limit = FrameLimit::Unlimited;
    ASSERT_TRUE(store.save(other).has_value());
    EXPECT_EQ(store.load(err), other);
    EXPECT_EQ(err.str(), "");
    // Only the file itself is left: no temporary behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.file().parent_path()),
                            std::filesystem::directory_iterator()),
              1);

    // Every frame limit survives the round trip under its own name.
    for (const FrameLimit limit : frame_limits) {
        Settings s;
        s.frame_limit = limit;
        EXPECT_EQ(decode(encode(s)).settings.frame_limit, limit) << name(limit);
        EXPECT_TRUE(decode(encode(s)).problems.empty());
    }
}

TEST(SettingsFile, ASaveThatCannotBeWrittenSaysWhyAndKeepsNothingHalfWritten) {
    test::TempFolder folder;
    {
        // Creates an empty file and closes it at the end of the scope. With the name taken, the
        // folder that save needs cannot be made.
        std::ofstream blocker(folder.file("volbrand"));  // a file where the folder should be
    }
    const Store store(folder.path() / "volbrand" / "settings.json");
    const auto saved = store.save(changed());
    // Has to stop the test on failure, because error() may be read only when there is no value.
    ASSERT_FALSE(saved.has_value());
    EXPECT_NE(saved.error().find("volbrand"), std::string::npos) << saved.error();
}

}  // namespace
}  // namespace vb::settings
