// The local player's state and what its changes sound like.
#include "client/sound/watch.hpp"

#include <variant>

namespace vb::sound {

LocalState local_state(const World& world, bool trigger) {
    LocalState state;
    state.slot = world.slot;
    state.reloading = world.reload_left.has_value();
    state.ammo = world.ammo;
    // With a magazine of 0, changes() never reports an empty click for the melee weapon.
    state.magazine = world.weapon.mode == FireMode::Melee ? 0 : world.weapon.magazine;
    state.swapping = world.swap_left > 0.0f;
    state.trigger = trigger;
    return state;
}

std::optional<LocalState> local_state(const view::OnlineMatch& match, bool trigger) {
    if (!match.current) return std::nullopt;
    const Snapshot& snapshot = match.current->snapshot;
    const PlayerState* me = nullptr;
    for (const PlayerState& player : snapshot.players) {
        if (player.id == match.you) {
            me = &player;
            break;
        }
    }
    if (me == nullptr) return std::nullopt;
    LocalState state;
    state.alive = me->alive;
    state.slot = me->slot;
    state.reloading = me->reload_progress.has_value();
    state.ammo = me->ammo;
    state.magazine = me->mode == FireMode::Melee ? 0 : me->magazine;
    state.swapping = me->swapping;
    state.trigger = trigger;
    if (snapshot.result) {
        const auto* won = std::get_if<MatchResult::Won>(&snapshot.result->detail);
        // A result that holds no winner is a draw; otherwise the winning team is compared with the
        // player's own.
        state.result = won == nullptr ? Outcome::Draw : won->team == me->team ? Outcome::Victory : Outcome::Defeat;
    }
    return state;
}

// Reacts to edges only, so two equal states give no effects and a held condition sounds once.
std::vector<Effect> changes(const LocalState& before, const LocalState& now) {
    std::vector<Effect> effects;
    if (now.result && !before.result) {
        effects.push_back(*now.result == Outcome::Victory  ? Effect::Victory
                          : *now.result == Outcome::Defeat ? Effect::Defeat
                                                           : Effect::Draw);
        // Leaving here keeps a death or a reload in the same frame from sounding over the result.
        return effects;
    }
    if (before.alive && !now.alive) {
        effects.push_back(Effect::OwnDeath);
        return effects;
    }
    if (!now.alive) return effects;
    // The slot is tested first: a swap that breaks off a reload sounds as a swap and not also as a
    // finished reload.
    if (now.slot != before.slot) {
        effects.push_back(Effect::WeaponSwap);
    } else if (now.reloading && !before.reloading) {
        effects.push_back(Effect::ReloadStart);
    } else if (!now.reloading && before.reloading && before.alive) {
        // Having been alive before matters at a respawn, where a reload that death cut short would
        // otherwise sound as completed.
        effects.push_back(Effect::ReloadEnd);
    }
    const bool pulled = now.trigger && !before.trigger;
    // Empty before the pull too: the pull that fired the last round is no click.
    const bool empty = now.magazine > 0 && now.ammo == 0 && before.ammo == 0;
    // Stands apart from the chain above, so a click can join a reload's start or end in one frame.
    // A swap in progress silences it.
    if (pulled && empty && !now.swapping) effects.push_back(Effect::EmptyClick);
    return effects;
}

}  // namespace vb::sound
