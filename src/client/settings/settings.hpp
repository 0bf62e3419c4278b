// The player's settings: sound volumes, the window's mode and size, the frame limit, what
// the HUD shows and the game server chosen. Kept in "volbrand/settings.json" under the per-user data folder, beside the
// saved session. Reading is strict member by member: a member that is missing, of the wrong
// type or out of range takes its default and the others are kept, and whatever was wrong is
// told in one line; nothing in the file can stop the game from starting.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vb::settings {

// How the frames are paced: with the display's refresh (VSync), at a fixed cap, or freely.
enum class FrameLimit : std::uint8_t { VSync, Fps60, Fps120, Fps144, Fps240, Unlimited };
inline constexpr FrameLimit frame_limits[] = {FrameLimit::VSync,  FrameLimit::Fps60,  FrameLimit::Fps120,
                                              FrameLimit::Fps144, FrameLimit::Fps240, FrameLimit::Unlimited};
// The cap in frames per second; 0 for VSync and Unlimited (no cap of the game's own).
unsigned frames_per_second(FrameLimit limit);
// The file's name for it: "vsync", "60", "120", "144", "240", "unlimited".
std::string_view name(FrameLimit limit);
// What the settings screen shows: "VSync", "60 fps", ..., "Unlimited".
std::string_view label(FrameLimit limit);

// Volumes are whole percents; the window's size is its windowed size in pixels.
inline constexpr int max_volume = 100;
inline constexpr unsigned min_width = 800, min_height = 600;
inline constexpr unsigned max_side = 16384;

struct Settings {
    int master_volume = max_volume;
    int effects_volume = max_volume;
    bool fullscreen = false;
    unsigned window_width = 1280;
    unsigned window_height = 800;
    FrameLimit frame_limit = FrameLimit::VSync;
    bool show_frame_rate = false;
    bool show_ping = true;
    // The game server chosen on the first screen ("Server..."); absent: the build's own, or
    // the one the command line names.
    std::optional<std::string> server;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// A volume as a gain from 0 to 1.
float gain(int volume);

// The settings read from a file's text, and what was wrong with it, one phrase per problem
// ("damaged JSON: ...", "master_volume: not a whole number from 0 to 100", ...).
struct Decoded {
    Settings settings;
    std::vector<std::string> problems;
};
Decoded decode(std::string_view text);
// The file's text: one JSON object with every member, compact, ending in a line break.
std::string encode(const Settings& settings);

class Store {
public:
    explicit Store(std::filesystem::path file) : file_(std::move(file)) {}

    // The store in the user's data folder, or nothing when the system names no such folder.
    static std::optional<Store> default_location();

    const std::filesystem::path& file() const { return file_; }

    // The saved settings. A missing file gives the defaults silently (the first start); an
    // unreadable, damaged or partly wrong one gives the defaults for what is wrong and one
    // line on `err` naming the file and the problems.
    Settings load(std::ostream& err) const;

    // Writes the settings, replacing the file whole through a temporary file in the same
    // folder, so an interrupted save leaves the old settings intact.
    std::expected<void, std::string> save(const Settings& settings) const;

private:
    std::filesystem::path file_;
};

}  // namespace vb::settings
