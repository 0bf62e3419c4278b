// Start-up: from the command line to loaded game data, the window, a seeded generator and
// the frame loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>

#include "client/app/content.hpp"
#include "client/app/launch.hpp"

namespace vb::app {

struct Startup {
    LaunchOptions options;
    Content content;
};

// Reads the launch options and loads the game data they name. On failure writes the one
// error line to `err` (followed by the usage text after an option error) and returns nothing.
std::optional<Startup> prepare(std::span<const std::string_view> args, std::ostream& err);

// The shared generator's seed: whole seconds since the Unix epoch, fraction dropped; 0 for
// any time before it.
std::uint64_t clock_seed(std::chrono::system_clock::time_point now);

// Whether this frame, starting `time` seconds after start, is the one to save: a screenshot
// is asked for and at least `after` seconds have passed.
bool screenshot_due(const LaunchOptions& options, double time);

// The program's start-up path, given its arguments without its own path: the options and the
// game data (their errors come before any window opens), then the window and the frame loop
// until the window closes or the screenshot is saved. Returns the exit status. `out` is the
// program's standard output.
int run_startup(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace vb::app
