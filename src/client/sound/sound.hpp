// The game's sound: effect cues and the local player's changes in, plays into the mixer
// out. Everything here runs on the game thread and never waits; the platform's audio
// output pulls the mixer's samples on its own thread through `output()`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "client/sound/mixer.hpp"
#include "client/sound/patches.hpp"
#include "client/sound/placement.hpp"
#include "client/sound/watch.hpp"
#include "client/view/effects.hpp"
#include "client/view/online.hpp"

namespace vb::sound {

// A sound the cues ask for: the effect and where it is heard.
struct Request {
    Effect effect = Effect::MenuClick;
    Placement placement;

    friend bool operator==(const Request&, const Request&) = default;
};

// The sounds of a batch of cues, in cue order. The local player's own doings sound centred
// and full; the others are placed around the listener. A hit near the origin of a swing of
// the same batch is the pan's hit; a hit of the local player's also rings the hit marker.
std::vector<Request> requests(std::span<const view::Cue> cues, const Listener& listener);

// The listener of an online match: the local player's figure in the latest snapshot (the
// map's centre while it is not listed).
Listener listener(const view::OnlineMatch& match);

class Sound {
public:
    Sound();

    // Plays the sounds of this frame's cues.
    void react(std::span<const view::Cue> cues, const Listener& listener);
    // Compares the local player with the last frame's and plays what changed; nothing (no
    // local player) leaves the last state as it was.
    void watch(std::optional<LocalState> now);
    // A new run or match: the next watch starts afresh.
    void restart();
    // A match begins: its call, and a fresh watch.
    void start_match();
    void menu_click() { play(Effect::MenuClick); }
    void play(Effect effect, Placement placement = {});

    // The player's volumes, gains from 0 to 1 (clamped): `master` scales everything the mixer
    // puts out, at once; `effects` scales each effect started from now on.
    void set_volume(float master, float effects);
    float effects_volume() const { return effects_; }

    Mixer& mixer() { return *mixer_; }
    // The samples for the audio output: interleaved 16-bit stereo at `sample_rate`, pulled on
    // the audio thread. The Sound must outlive whoever calls it.
    std::function<void(std::span<std::int16_t>)> output();

private:
    std::unique_ptr<Mixer> mixer_;  // on the heap: the audio thread keeps its address
    std::optional<LocalState> last_;
    std::uint32_t seed_ = 1;
    float effects_ = 1.0f;
};

}  // namespace vb::sound
