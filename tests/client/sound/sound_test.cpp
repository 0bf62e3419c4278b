// From the game to sounds: the cues' sounds and where they are heard, and the sounds of the
// local player's changes between frames, on hand-made states and on the practice world.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "client/sound/sound.hpp"
#include "client/sound/watch.hpp"
#include "client/view/practice.hpp"
#include "core/builtin.hpp"
#include "core/world.hpp"

namespace vb::sound {
namespace {

// Keeps the order and any repeats but drops the placements, so the table compares sounds alone and
// placements are checked apart.
std::vector<Effect> effects_of(const std::vector<Request>& requests) {
    std::vector<Effect> out;
    for (const Request& r : requests) out.push_back(r.effect);
    return out;
}

TEST(SoundCues, EachCueAsksForItsSoundPlacedAroundTheListener) {
    using namespace view::cue;
    // With the ears at the origin and no pieces around, no wall can muffle a sound, and positive x
    // is the right-hand side.
    const Listener ears{{0.0f, 0.0f}, {}};
    struct Case {
        const char* what;
        std::vector<view::Cue> cues;
        std::vector<Effect> expected;
    };
    // One cue may give two requests: an own hit adds the HitMarker after the hit itself. A hit
    // near a swing of the same frame is the pan's: 1 away with a reach of 1.4 gives PanHit, 9 away
    // gives BodyHit. The checks after the loop pick cases 0, 1 and 3 by index, so new rows belong
    // at the end.
    const std::vector<Case> cases = {
        {"own shot", {Shot{Category::Sniper, true, {5, 0}, {1, 0}}}, {Effect::ShotSniper}},
        {"other's shot", {Shot{Category::Shotgun, false, {5, 0}, {1, 0}}}, {Effect::ShotShotgun}},
        {"impact", {Impact{{3, 3}}}, {Effect::Impact}},
        {"own hit lands", {Hit{true, false, {4, 0}, 2, {1, 0}, 20}}, {Effect::BodyHit, Effect::HitMarker}},
        {"hit on me", {Hit{false, true, {0, 0}, 1, {1, 0}, 20}}, {Effect::BodyHit}},
        {"swing and its hit",
         {Swing{true, {0, 0}, {1, 0}, 1.4f}, Hit{true, false, {1, 0}, 2, {1, 0}, 50}},
         {Effect::PanSwing, Effect::PanHit, Effect::HitMarker}},
        {"a hit far from the swing is a bullet's",
         {Swing{false, {0, 0}, {1, 0}, 1.4f}, Hit{false, false, {9, 0}, 3, {1, 0}, 20}},
         {Effect::PanSwing, Effect::BodyHit}},
        {"own kill", {Kill{true, {4, 0}}}, {Effect::Kill}},
        {"other's kill", {Kill{false, {4, 0}}}, {Effect::Down}},
        {"chain done", {FinalBanner{std::string(view::scene::chain_done_banner)}}, {Effect::Victory}},
        {"headlines are silent", {Banner{"Kill!"}, FinalBanner{"Draw"}}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(effects_of(requests(c.cues, ears)), c.expected) << c.what;
    }

    // The local player's shot is centred and full; another's to the right is panned right
    // and quieter.
    const std::vector<Request> own = requests(cases[0].cues, ears);
    // The shot lies at {5, 0}, yet full gain and no pan are expected, so an own shot ignores its
    // position. The other player's shot below has the same position and is placed by it.
    EXPECT_EQ(own[0].placement, (Placement{1.0f, 0.0f, false}));
    const std::vector<Request> other = requests(cases[1].cues, ears);
    EXPECT_GT(other[0].placement.pan, 0.0f);
    EXPECT_LT(other[0].placement.gain, 1.0f);
    // The hit marker is the player's own ear, never placed.
    EXPECT_EQ(requests(cases[3].cues, ears)[1].placement, Placement{});
}

TEST(SoundWatch, TheLocalPlayersChangesSound) {
    const LocalState base{.alive = true, .slot = 2, .reloading = false, .ammo = 10, .magazine = 30};
    struct Case {
        const char* what;
        LocalState before;
        LocalState now;
        std::vector<Effect> expected;
    };
    LocalState reloading = base;
    reloading.reloading = true;
    reloading.ammo = 0;
    LocalState empty_pull = reloading;
    empty_pull.trigger = true;
    // The reload flag drops in the same step as the slot changes. Only the swap may sound, not the
    // ReloadEnd that the dropped flag gives by itself.
    LocalState next_slot = reloading;
    next_slot.slot = 3;
    next_slot.reloading = false;
    next_slot.swapping = true;
    LocalState dead = base;
    dead.alive = false;
    LocalState won = base;
    won.result = Outcome::Victory;
    LocalState lost = dead;
    lost.result = Outcome::Defeat;
    LocalState drawn = base;
    drawn.result = Outcome::Draw;
    // A magazine size of 0 marks a weapon that takes no ammunition. Its ammo is 0 just as in
    // empty_pull, yet pulling the trigger must not click.
    LocalState pan = base;
    pan.magazine = 0;
    pan.ammo = 0;
    LocalState pan_pull = pan;
    pan_pull.trigger = true;
    LocalState dead_reloading = reloading;
    dead_reloading.alive = false;
    LocalState swapping_empty = next_slot;
    swapping_empty.ammo = 0;
    LocalState swapping_pull = swapping_empty;
    swapping_pull.trigger = true;

    // Sounds come from the difference between two states, so an identical pair gives nothing, even
    // with the trigger held or the match won. In the respawn case the reload flag drops as well,
    // but coming back to life must not sound like a finished reload.
    const std::vector<Case> cases = {
        {"nothing changed", base, base, {}},
        {"reload starts", base, reloading, {Effect::ReloadStart}},
        {"reload ends", reloading, base, {Effect::ReloadEnd}},
        {"trigger on an empty magazine", reloading, empty_pull, {Effect::EmptyClick}},
        {"trigger held stays quiet", empty_pull, empty_pull, {}},
        {"new weapon after a kill, reload dropped", reloading, next_slot, {Effect::WeaponSwap}},
        {"the pan has no magazine", pan, pan_pull, {}},
        {"no click while swapping", swapping_empty, swapping_pull, {}},
        {"own death", base, dead, {Effect::OwnDeath}},
        {"death during a reload", reloading, dead_reloading, {Effect::OwnDeath}},
        {"respawn ends no reload", dead_reloading, base, {}},
        {"victory", base, won, {Effect::Victory}},
        {"defeat while dead", dead, lost, {Effect::Defeat}},
        {"draw", base, drawn, {Effect::Draw}},
        {"the result sounds once", won, won, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(changes(c.before, c.now), c.expected) << c.what;
}

TEST(SoundWatch, PracticeReloadEmptyClickAndReloadEndFromTheWorld) {
    World world(builtin::map("hangar").value(), builtin::weapons().value(), builtin::movement().value());
    // The first gun of the chain, ready to fire its last round.
    std::size_t gun = 0;
    while (gun < world.chain.size() && world.chain[gun].mode == FireMode::Melee) ++gun;
    // Stops the test if the chain holds melee weapons only, as gun would then be past the end.
    ASSERT_LT(gun, world.chain.size());
    world.equip(gun);
    // No swap may be pending, since an empty magazine does not click during one.
    world.swap_left = 0.0f;
    world.ammo = 1;

    InputState fire;
    fire.aim_at = world.position + Vec2{0.0f, 5.0f};
    fire.fire_held = true;
    fire.fire_pressed = true;
    InputState still;
    still.aim_at = fire.aim_at;

    std::vector<Effect> heard;
    LocalState last = local_state(world, false);
    // Advances the world and compares the new state with that of the step before; the trigger
    // comes from the input. last is replaced only after the comparison, which needs the old state.
    const auto step = [&](const InputState& input, float dt) {
        world.step(input, dt);
        const LocalState now = local_state(world, input.fire_held);
        for (const Effect e : changes(last, now)) heard.push_back(e);
        last = now;
    };
    step(fire, 0.01f);   // the last round: the reload starts by itself
    step(still, 0.01f);  // trigger let go
    step(fire, 0.01f);   // pulled on the empty magazine
    // A single step longer than the whole reload, so the reload ends within it.
    step(still, world.weapon.reload + 0.1f);
    EXPECT_EQ(heard, (std::vector<Effect>{Effect::ReloadStart, Effect::EmptyClick, Effect::ReloadEnd}));
}

TEST(SoundEngine, PlaysGoToTheMixerWithoutWaiting) {
    Sound sound;
    sound.start_match();
    sound.react(std::vector<view::Cue>{view::cue::Shot{Category::Pistol, true, {}, {1, 0}}}, Listener{});
    // The watch needs a frame to compare with: the first state only sets it.
    LocalState state{.alive = true, .ammo = 3, .magazine = 10};
    sound.watch(state);
    state.reloading = true;
    sound.watch(state);
    sound.watch(std::nullopt);  // no local player: nothing, and the last state kept
    // Compared with the state kept from before the gap, where reloading was true, this gives the
    // reload end.
    state.reloading = false;
    sound.watch(state);
    std::vector<float> out(2 * 64);
    sound.mixer().render(out);
    // Match start, the shot, reload start and end: four voices, seeds counted from 1.
    std::vector<std::uint32_t> seeds = sound.mixer().seeds();
    // Sorting makes the order in which the mixer holds its voices irrelevant. A fifth seed would
    // mean that the first watch or the empty one had made a sound.
    std::ranges::sort(seeds);
    EXPECT_EQ(seeds, (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace vb::sound
