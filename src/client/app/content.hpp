// The game's data for one run: finding the assets folder and loading the map, the weapons
// and the movement tuning from it, or from the built-in copies when there is no folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/map.hpp"
#include "core/movement.hpp"
#include "core/weapons.hpp"

namespace vb::app {

// Loaded game data, owned by the application for the whole run.
struct Content {
    MapDef map;       // expanded and validated
    Arsenal arsenal;  // validated
    MovementParams movement;
};

namespace content {

// The assets folder of this run, or nothing: the working directory's `assets`, then
// `assets`, `../Resources/assets` (a packaged application) and `../share/volbrand2d/assets`
// (an installed tree) beside the running executable. A folder counts only when it has a
// `maps` folder.
std::optional<std::filesystem::path> find();

// The same search with the places given: `base` is where the relative `assets` is looked
// for (an empty path means the working directory, and the result then stays relative), and
// `executable` the running program's path, when known.
std::optional<std::filesystem::path> find(const std::filesystem::path& base,
                                          const std::optional<std::filesystem::path>& executable);

// Loads the map called `map_name`, the weapons and the movement tuning: all from `folder`
// when there is one, all built in otherwise. Nothing falls back to the built-in data once a
// folder is given.
std::expected<Content, std::string> load(const std::optional<std::filesystem::path>& folder, std::string_view map_name);

// The whole file as UTF-8 text, or "cannot read {path}: {system error}".
std::expected<std::string, std::string> read(const std::filesystem::path& path);

}  // namespace content
}  // namespace vb::app
