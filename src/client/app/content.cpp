// Finding and loading the game's data.
#include "client/app/content.hpp"

#include <system_error>
#include <vector>

#include "core/builtin.hpp"
#include "platform/platform.hpp"

namespace vb::app::content {
namespace {

bool has_maps(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_directory(folder / "maps", error);
}

std::expected<Content, std::string> load_folder(const std::filesystem::path& folder, std::string_view map_name) {
    auto map = map::load(folder / "maps", map_name);
    if (!map) return std::unexpected("map: " + map.error().text());

    // Both files are read before either is parsed, so a missing file is reported even when
    // the other one is broken.
    const auto movement_text = read(folder / "movement.ron");
    if (!movement_text) return std::unexpected(movement_text.error());
    const auto weapons_text = read(folder / "weapons.ron");
    if (!weapons_text) return std::unexpected(weapons_text.error());

    const auto movement = movement::parse(*movement_text);
    if (!movement) return std::unexpected("movement tuning: " + movement.error());
    auto arsenal = weapons::parse(*weapons_text);
    if (!arsenal) return std::unexpected("weapons: " + arsenal.error());

    return Content{std::move(*map), std::move(*arsenal), *movement};
}

std::expected<Content, std::string> load_builtin(std::string_view map_name) {
    auto map = builtin::map(map_name);
    if (!map) return std::unexpected(std::move(map.error()));
    const auto movement = builtin::movement();
    if (!movement) return std::unexpected(movement.error());
    auto arsenal = builtin::weapons();
    if (!arsenal) return std::unexpected(std::move(arsenal.error()));
    return Content{std::move(*map), std::move(*arsenal), *movement};
}

}  // namespace

std::optional<std::filesystem::path> find() { return find({}, platform::executable_path()); }

std::optional<std::filesystem::path> find(const std::filesystem::path& base,
                                          const std::optional<std::filesystem::path>& executable) {
    std::vector<std::filesystem::path> candidates{base / "assets"};
    if (executable && executable->has_parent_path()) {
        const std::filesystem::path beside = executable->parent_path();
        candidates.push_back(beside / "assets");
        // A packaged application keeps its executable in a sibling folder of Resources.
        candidates.push_back(beside / ".." / "Resources" / "assets");
        // An installed tree keeps the programs in bin/ and the content in share/.
        candidates.push_back(beside / ".." / "share" / "volbrand2d" / "assets");
    }
    for (const std::filesystem::path& candidate : candidates) {
        if (has_maps(candidate)) return candidate;
    }
    return std::nullopt;
}

std::expected<Content, std::string> load(const std::optional<std::filesystem::path>& folder,
                                         std::string_view map_name) {
    return folder ? load_folder(*folder, map_name) : load_builtin(map_name);
}

std::expected<std::string, std::string> read(const std::filesystem::path& path) {
    // One reader for every content file: the same UTF-8 check and the same message as maps.
    auto text = map::read_file(path);
    if (!text) return std::unexpected(text.error().text());
    return std::move(*text);
}

}  // namespace vb::app::content
