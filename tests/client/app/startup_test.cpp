// Start-up: option errors and load errors end the run with one message, and the clock seed.
#include "client/app/startup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/builtin.hpp"

namespace vb::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the start-up from inside `folder`, which becomes the working directory.
struct Outcome {
    // The error tests in this file expect 1 here, both for refused options and for data that
    // cannot be loaded.
    int status = 0;
    std::string out, err;
};

// The working directory belongs to the whole process, so the old one is saved first and put back
// before returning. The output is captured in string streams, which lets the tests compare both
// texts exactly.
Outcome run_in(const fs::path& folder, std::vector<std::string_view> args) {
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    Outcome run;
    std::ostringstream out, err;
    run.status = run_startup(args, out, err);
    // Put back before the fixture deletes its folder, because some platforms refuse to remove the
    // current directory.
    fs::current_path(before);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Gives each test a temporary folder named after it, such as
// "volbrand-startup-ALoadErrorIsOneLine", so two tests of this fixture do not see each other's
// files.
class StartupTest : public ::testing::Test {
protected:
    StartupTest()
            : folder_(fs::temp_directory_path() / (std::string("volbrand-startup-") +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        // Clears what an interrupted run may have left. A stale map file would otherwise show up
        // in the list of available maps and break the exact messages.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    ~StartupTest() override {
        // The overload with an error code does not throw on a failed removal; an exception leaving
        // a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Creates the parent folders first, so a nested path needs no setup. Binary mode keeps line
    // ends as given, and the temporary stream closes at the end of the statement, so the file is
    // complete before start-up reads it.
    void write(const fs::path& relative, std::string_view text) {
        fs::create_directories((folder_ / relative).parent_path());
        std::ofstream(folder_ / relative, std::ios::binary) << text;
    }

    fs::path folder_;
};

TEST_F(StartupTest, AnOptionErrorIsFollowedByTheUsage) {
    struct Case {
        std::vector<std::string_view> args;
        std::string first_line;
    };
    const Case cases[] = {
        {{"--help"}, "unknown option '--help'"},
        {{"--create", "4x"}, "--create needs a whole number, got '4x'"},
        {{"--after", "-1"}, "--after needs a number of seconds, got '-1'"},
        {{"--practice", "--map"}, "--map needs a value"},
    };
    for (const Case& c : cases) {
        // The folder holds no assets here, yet the option error must be the only one reported,
        // since an extra load message would break the exact comparison.
        const Outcome run = run_in(folder_, c.args);
        EXPECT_EQ(run.status, 1) << c.first_line;
        EXPECT_EQ(run.err, c.first_line + "\n" + std::string(usage_text) + "\n");
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(StartupTest, ALoadErrorIsOneLine) {
    // The working directory's assets folder is found first, whatever is beside the program.
    write("assets/maps/b.ron", "");
    // Written after b.ron, while the messages list "a, b", so the list does not follow the order
    // of creation.
    write("assets/maps/a.ron", "");
    // With no options the map is the default "hangar", which is not among the two files.
    const Outcome unknown = run_in(folder_, {});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "cannot load the game's data: map: no map called 'hangar'; available maps: a, b\n");
    EXPECT_EQ(unknown.out, "");

    const Outcome named = run_in(folder_, {"--map", "x"});
    EXPECT_EQ(named.err, "cannot load the game's data: map: no map called 'x'; available maps: a, b\n");
}

TEST_F(StartupTest, LoadsTheFoundFolderWithTheNamedMap) {
    // The built-in hangar is stored under another file name. --map therefore has to select by file
    // name, while the map's own name, "Hangar", comes from the text inside.
    write("assets/maps/arena.ron", builtin::hangar_text());
    write("assets/weapons.ron", builtin::weapons_text());
    write("assets/movement.ron", "(walk_speed: 3.0, sprint_speed: 4.0)");

    // prepare is called directly to inspect what it loaded, so the switch of directory that run_in
    // does elsewhere is repeated here.
    const fs::path before = fs::current_path();
    fs::current_path(folder_);
    std::ostringstream err;
    const std::vector<std::string_view> args{"--map", "arena", "--practice"};
    const auto started = prepare(args, err);
    // Comes before the assertions, because a failed ASSERT returns at once and would leave the
    // process inside a folder that is about to be deleted.
    fs::current_path(before);

    ASSERT_TRUE(started) << err.str();
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(started->options.practice);
    EXPECT_EQ(started->content.map.name, "Hangar");
    EXPECT_EQ(started->content.movement.walk_speed, 3.0f);
}

// The seed is unsigned, so a time before the epoch has to be held at zero; converted directly, it
// would wrap to a huge number.
TEST(ClockSeed, WholeSecondsSinceTheEpochAndNeverNegative) {
    using Clock = std::chrono::system_clock;
    struct Case {
        Clock::duration since_epoch;
        std::uint64_t seed;
    };
    // Fractions are dropped, not rounded: 1900 ms gives 1. Both half a second and a whole day
    // before the epoch give 0.
    const Case cases[] = {
        {0s, 0}, {1900ms, 1}, {1'700'000'000s + 999ms, 1'700'000'000}, {-500ms, 0}, {-86400s, 0},
    };
    for (const Case& c : cases) {
        // The clock's own tick differs between platforms, so the message converts to milliseconds
        // first.
        EXPECT_EQ(clock_seed(Clock::time_point(c.since_epoch)), c.seed)
            << std::chrono::duration_cast<std::chrono::milliseconds>(c.since_epoch).count() << " ms";
    }
}

}  // namespace
}  // namespace vb::app
