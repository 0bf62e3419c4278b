// The game's sounds: one patch per effect, made from a few numbers each.
#pragma once

#include <cstdint>
#include <string_view>

#include "client/sound/synth.hpp"
#include "core/weapons.hpp"

namespace vb::sound {

enum class Effect : std::uint8_t {
    ShotSmg,
    ShotRifle,
    ShotDmr,
    ShotSniper,
    ShotShotgun,
    ShotPistol,
    PanSwing,
    PanHit,
    BodyHit,    // a bullet struck a player
    HitMarker,  // the local player's hit landed
    Kill,       // the local player's kill
    Down,       // someone else's kill
    OwnDeath,
    Impact,  // a bullet stopped against a piece
    ReloadStart,
    ReloadEnd,
    EmptyClick,
    WeaponSwap,
    MatchStart,
    Victory,
    Defeat,
    Draw,
    MenuClick,
    Count
};

inline constexpr std::size_t effect_count = static_cast<std::size_t>(Effect::Count);

// The shot of a weapon category; the melee weapon's is its swing.
Effect shot(Category category);

// The effect's patch; it lives as long as the program.
const Patch& patch(Effect effect);

std::string_view name(Effect effect);

}  // namespace vb::sound
