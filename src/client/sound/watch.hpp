// The sounds no event reports: the local player's weapon and life compared between two
// frames (a reload starting or ending, the trigger pulled on an empty magazine, a new
// weapon, the player's death) and the match's result appearing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "client/sound/patches.hpp"
#include "client/view/online.hpp"
#include "core/world.hpp"

namespace vb::sound {

enum class Outcome : std::uint8_t { Victory, Defeat, Draw };

// What the watch remembers of the local player from one frame to the next.
struct LocalState {
    bool alive = true;
    std::uint64_t slot = 0;
    bool reloading = false;
    std::uint32_t ammo = 0;
    std::uint32_t magazine = 0;  // 0 for the melee weapon
    bool swapping = false;
    bool trigger = false;  // the fire button held this frame
    std::optional<Outcome> result;

    friend bool operator==(const LocalState&, const LocalState&) = default;
};

// Practice: the player never dies and no match is decided.
LocalState local_state(const World& world, bool trigger);
// The online match as its latest snapshot has it; nothing while the snapshot does not list
// the local player.
std::optional<LocalState> local_state(const view::OnlineMatch& match, bool trigger);

// The effects of what changed from `before` to `now`, in a fixed order: the result alone
// when it has just appeared; else the death, the new weapon or the reload's start or end,
// then the empty click.
std::vector<Effect> changes(const LocalState& before, const LocalState& now);

}  // namespace vb::sound
