// Cues to sounds, and the game thread's side of the mixer.
#include "client/sound/sound.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include "client/view/practice.hpp"

namespace vb::sound {

namespace {

// How far beyond a swing's reach a hit still counts as the swing's.
constexpr float swing_slack = 0.6f;

}  // namespace

std::vector<Request> requests(std::span<const view::Cue> cues, const Listener& listener) {
    std::vector<Request> out;
    std::optional<view::cue::Swing> swing;
    // A default Placement is full gain, centred and not muffled, which is how the player's own
    // doings are heard.
    const auto at = [&](bool mine, Vec2 where) { return mine ? Placement{} : place(listener, where); };
    for (const view::Cue& cue : cues) {
        // Cue types without a branch below make no sound.
        std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, view::cue::Shot>) {
                    out.push_back({shot(c.category), at(c.mine, c.muzzle)});
                } else if constexpr (std::is_same_v<C, view::cue::Swing>) {
                    // Only the latest swing is remembered, and only for this batch, so a swing
                    // must come before its hit in the cues to be matched with it.
                    swing = c;
                    out.push_back({Effect::PanSwing, at(c.mine, c.origin)});
                } else if constexpr (std::is_same_v<C, view::cue::Impact>) {
                    out.push_back({Effect::Impact, place(listener, c.at)});
                } else if constexpr (std::is_same_v<C, view::cue::Hit>) {
                    // With a reach of 2, a hit up to 2.6 from the swing's origin counts as the
                    // pan's.
                    const bool pan = swing && length(c.at - swing->origin) <= swing->reach + swing_slack;
                    out.push_back({pan ? Effect::PanHit : Effect::BodyHit, at(c.on_me, c.at)});
                    if (c.by_me) out.push_back({Effect::HitMarker, {}});
                } else if constexpr (std::is_same_v<C, view::cue::Kill>) {
                    out.push_back(c.by_me ? Request{Effect::Kill, {}} : Request{Effect::Down, place(listener, c.at)});
                } else if constexpr (std::is_same_v<C, view::cue::FinalBanner>) {
                    // Practice's end: the chain is complete.
                    if (c.text == view::scene::chain_done_banner) out.push_back({Effect::Victory, {}});
                }
            },
            cue);
    }
    return out;
}

// The result only views the match's pieces, so it must not outlive the match.
Listener listener(const view::OnlineMatch& match) {
    Listener ears{{}, match.pieces};
    if (!match.current) return ears;
    for (const PlayerState& player : match.current->snapshot.players) {
        if (player.id == match.you) ears.position = player.position;
    }
    return ears;
}

Sound::Sound() : mixer_(std::make_unique<Mixer>()) {}

void Sound::react(std::span<const view::Cue> cues, const Listener& ears) {
    if (cues.empty()) return;
    for (const Request& request : requests(cues, ears)) play(request.effect, request.placement);
}

// The first state after a restart is only stored, because there is nothing to compare it with;
// without that, a new match would sound the differences from the old one.
void Sound::watch(std::optional<LocalState> now) {
    if (!now) return;
    if (last_) {
        for (const Effect effect : changes(*last_, *now)) play(effect);
    }
    last_ = now;
}

void Sound::restart() { last_.reset(); }

void Sound::start_match() {
    restart();
    play(Effect::MatchStart);
}

// Each play takes the next seed, even one the queue then drops. The effects volume is multiplied
// in here, so changing it leaves sounds already playing as they are, while the master volume acts
// inside the mixer.
void Sound::play(Effect effect, Placement placement) {
    // A full queue drops the sound: the game never waits for the audio thread.
    mixer_->post({&patch(effect), seed_++, placement.gain * effects_, placement.pan, placement.muffled});
}

void Sound::set_volume(float master, float effects) {
    mixer_->set_volume(master);
    // As in the mixer, a volume that is not finite counts as full.
    effects_ = std::isfinite(effects) ? std::clamp(effects, 0.0f, 1.0f) : 1.0f;
}

std::function<void(std::span<std::int16_t>)> Sound::output() {
    // Captures the mixer's address and not `this`, so the callback stays valid if the Sound is
    // moved, but not once it is destroyed.
    return [mixer = mixer_.get()](std::span<std::int16_t> samples) { mixer->render(samples); };
}

}  // namespace vb::sound
