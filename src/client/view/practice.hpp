// Practice mode's side of presentation: the practice world seen as a Scene, and the events
// of its latest step as effect cues. The practice screen itself lives in the App.
#pragma once

#include <string_view>
#include <vector>

#include "client/view/effects.hpp"
#include "client/view/scene.hpp"
#include "core/world.hpp"

namespace vb::view::scene {

// The headlines of a run's end; a chain kill's headline names the new weapon, its 1-based
// slot and the number of slots: "Kill!  Next: Kestrel  (2/15)".
inline constexpr std::string_view chain_done_banner = "PAN KILL!  You win";
inline constexpr std::string_view play_again_banner = "Press Enter to play again";

// The frame's scene. It borrows the world's pieces, so it must not outlive the world.
Scene practice(const World& world);

// One cue per event of the world's latest step, in event order. Everything in practice is
// the local player's doing.
std::vector<Cue> practice_cues(const World& world);

}  // namespace vb::view::scene
