// The built-in content: the Hangar map, the weapons and the movement tuning compiled into the
// program, so that it runs with no assets folder. The online match also looks the server's
// map up here.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/map.hpp"
#include "core/movement.hpp"
#include "core/weapons.hpp"

namespace vb::builtin {

// The built-in map called `name` ("hangar" is the only one), read anew on every call.
std::expected<MapDef, std::string> map(std::string_view name);
// The built-in weapons, read and validated anew on every call.
std::expected<Arsenal, std::string> weapons();
// The built-in movement tuning, read anew on every call.
std::expected<MovementParams, std::string> movement();

// The texts themselves; assets/maps/hangar.ron, assets/weapons.ron and assets/movement.ron
// hold the same bytes.
std::string_view hangar_text();
std::string_view weapons_text();
std::string_view movement_text();

}  // namespace vb::builtin
