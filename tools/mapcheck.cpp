// volbrand-mapcheck: checks map files the way the game loads them, for map authors.
//
//   volbrand-mapcheck FILE...
//
// For each file prints one line, "FILE: ok: <summary>" or "FILE: <why it fails>", counting
// what the map holds after symmetry expansion. Exits 0 when every file passes, 1 when any
// fails, and 2 with a usage line when given no files.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/map.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/process.hpp"

namespace {

std::string summary(const vb::MapDef& map) {
    return vb::cat("ok: ", map.name, ", ", vb::shortest_f32(map.size.x), " x ", vb::shortest_f32(map.size.z), " m, ",
                   map.pieces.size(), " pieces, ", map.spawns.size(), " spawns, ", map.spawn_areas.size(),
                   " spawn areas, ", map.targets.size(), " targets");
}

// The verdict on one file, without the file name.
std::string check(const std::filesystem::path& path, bool& passed) {
    auto text = vb::map::read_file(path);
    if (!text) {
        passed = false;
        return text.error().text();
    }
    auto map = vb::map::parse(*text);
    if (!map) {
        passed = false;
        return map.error().text();
    }
    passed = true;
    return summary(*map);
}

}  // namespace

int main(int argc, char** argv) {
    vb::platform::connect_standard_streams();
    // The names as UTF-8 whatever the system's code page: a map in a folder named in any
    // language is found, and printed as it was given.
    const std::vector<std::string> files = vb::platform::program_arguments(argc, argv);
    if (files.empty()) {
        std::fputs("usage: volbrand-mapcheck FILE...\n", stderr);
        return 2;
    }
    bool all_passed = true;
    for (const std::string& file : files) {
        bool passed = false;
        const std::string verdict = check(vb::utf8::to_path(file), passed);
        std::fputs(vb::cat(file, ": ", verdict, "\n").c_str(), stdout);
        all_passed = all_passed && passed;
    }
    return all_passed ? 0 : 1;
}
