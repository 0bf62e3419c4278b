// The practice world: setting up a run, the order of a step, firing, bullets against pieces
// and dummies, swings, damage and the chain, the dummies' return and healing, and a whole
// run of the built-in chain driven only through `step`.
#include "core/world.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/rng.hpp"
#include "core/sight.hpp"
#include "sim_fixtures.hpp"

namespace vb {
namespace {

using fixtures::aiming_at;
using fixtures::arsenal_of;
using fixtures::auto_gun;
using fixtures::firing_at;
using fixtures::frame;
using fixtures::open_floor;
using fixtures::pan;
using fixtures::piece;
using fixtures::semi_gun;
using fixtures::shotgun;
using fixtures::tuning;

// The case names of the events, in order.
std::vector<std::string> names(const std::vector<WorldEvent>& events) {
    // The table is indexed by the variant's index, so its order must match the order of the
    // alternatives in WorldEvent::detail. An alternative added there needs its name at the same
    // place here, or the lookup shifts or reads past the end.
    static const char* const case_names[] = {"Shot", "Swing", "Impact", "Hit", "Kill", "NewWeapon", "ChainDone"};
    std::vector<std::string> out;
    for (const WorldEvent& event : events) out.push_back(case_names[event.detail.index()]);
    return out;
}

// Picks the payloads of one event type out of the list, keeping their order. They are copies, so a
// caller can hold them after `world.events` is cleared or refilled by the next step.
template <typename Case>
std::vector<Case> all(const std::vector<WorldEvent>& events) {
    std::vector<Case> out;
    for (const WorldEvent& event : events)
        if (const Case* c = std::get_if<Case>(&event.detail)) out.push_back(*c);
    return out;
}

// A world on an open floor with its weapon already drawn, the player on (0, 0) facing east.
World ready_world(std::vector<Piece> pieces, std::vector<Vec2> targets,
                  std::vector<WeaponDef> chain = {auto_gun(), pan()}) {
    World world(open_floor(std::move(pieces), std::move(targets)), arsenal_of(std::move(chain)), tuning());
    // A new world starts with 0.4 s of drawing still to run, which would hold back the first shot.
    // Clearing it lets a test expect a shot or a swing in its very first step.
    world.swap_left = 0.0f;
    // The constructor leaves the aim at (0, 1). Tests that call `swing` directly never pass an aim
    // point, so they depend on this one.
    world.aim = {1.0f, 0.0f};
    return world;
}

// ---- Setting up ----------------------------------------------------------------------------

TEST(WorldNew, SetsUpEveryFieldForAFreshRun) {
    MapDef map = open_floor(
        {piece(PieceKind::Crate, {5.0f, 5.0f}, {1.0f, 1.0f}), piece(PieceKind::Pad, {0.0f, 0.0f}, {4.0f, 4.0f})},
        {{3.0f, -2.0f}, {-6.0f, 1.0f}});
    const Arsenal arsenal = arsenal_of({semi_gun(), shotgun(), pan()});
    const World world(map, arsenal, tuning());

    // Six pieces are the four of the map's shell followed by the two listed above. The shell comes
    // first, so the map's own pieces start at index 4 and keep their order.
    ASSERT_EQ(world.pieces.size(), 6u);
    const auto shell = map.shell();
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(world.pieces[i].at, shell[i].at) << i;
    EXPECT_EQ(world.pieces[4].kind, PieceKind::Crate);
    EXPECT_EQ(world.pieces[5].kind, PieceKind::Pad);

    ASSERT_EQ(world.dummies.size(), 2u);
    EXPECT_EQ(
        world.dummies[1],
        (Dummy{
            .position = {-6.0f, 1.0f}, .health = 100.0f, .max_health = 100.0f, .since_hit = 0.0f, .respawn_in = 0.0f}));

    // No seed is set in this test, so the comparison counts on these three weapons giving this one
    // chain whatever state the generator is in.
    EXPECT_EQ(world.chain, (Chain{semi_gun(), shotgun(), pan()}));
    EXPECT_EQ(world.slot, 0u);
    EXPECT_EQ(world.weapon, semi_gun());
    EXPECT_FALSE(world.reload_left);
    EXPECT_EQ(world.ammo, 10u);
    EXPECT_EQ(world.cooldown, 0.0f);
    EXPECT_FLOAT_EQ(world.swap_left, 0.4f);
    EXPECT_TRUE(world.bullets.empty());
    EXPECT_TRUE(world.events.empty());
    // The first Red spawn, though a Blue one comes first in the list.
    EXPECT_EQ(world.position, (Vec2{0.0f, 0.0f}));
    EXPECT_EQ(world.aim, (Vec2{0.0f, 1.0f}));
    EXPECT_FALSE(world.done);
    EXPECT_EQ(world.map.name, map.name);
    EXPECT_EQ(world.arsenal.weapons.size(), 3u);
    EXPECT_EQ(world.movement.sprint_speed, 6.5f);
}

TEST(WorldNew, RollsTheChainFromTheSharedGenerator) {
    const MapDef map = fixtures::hangar();
    const Arsenal arsenal = fixtures::builtin_arsenal();
    rng::seed(99);
    const Chain expected = arsenal.build_chain();
    // Seeding again rewinds the generator, so the constructor's roll must start from the same
    // state as the direct call to `build_chain`. A random draw added to the constructor ahead of
    // the roll would make the two chains differ.
    rng::seed(99);
    const World world(map, arsenal, tuning());
    EXPECT_EQ(world.chain, expected);
    EXPECT_EQ(world.dummies.size(), 10u);
    EXPECT_EQ(world.pieces.size(), 40u);
    EXPECT_EQ(world.position, (Vec2{-2.5f, -19.0f}));
}

// ---- Firing --------------------------------------------------------------------------------

TEST(WorldFiring, FourRoundsLeaveInOneLongFrameAndMoveFromTheNextStep) {
    World world = ready_world({}, {});
    world.step(firing_at({10.0f, 0.0f}), 0.35f);

    EXPECT_EQ(names(world.events), (std::vector<std::string>{"Shot", "Shot", "Shot", "Shot"}));
    // With 0.1 s between rounds, shots fall at 0, 0.1, 0.2 and 0.3 s. Four intervals make 0.4 s
    // against 0.35 s elapsed, so 0.05 s is carried over to the next step and the rate of fire does
    // not depend on the frame length.
    EXPECT_NEAR(world.cooldown, 0.05f, 1e-6f);
    EXPECT_EQ(world.ammo, 26u);
    ASSERT_EQ(world.bullets.size(), 4u);
    for (const Bullet& bullet : world.bullets) {
        // They start at the body's centre, not at the muzzle, and have not moved yet.
        EXPECT_EQ(bullet, (Bullet{{0.0f, 0.0f}, {1.0f, 0.0f}, 20.0f, 30.0f}));
    }
    const auto shot = all<WorldEvent::Shot>(world.events).front();
    // The event carries the muzzle, 0.8 m ahead of the body along the aim, while the bullets
    // themselves start at the centre.
    EXPECT_EQ(shot, (WorldEvent::Shot{Category::Smg, {0.8f, 0.0f}, {1.0f, 0.0f}}));

    // This input does not fire, so the four bullets are still the same ones. At 90 m/s they cover
    // 9 m in 0.1 s, which also comes off their range: 30 - 9 = 21.
    world.step(aiming_at({10.0f, 0.0f}), 0.1f);
    for (const Bullet& bullet : world.bullets) {
        EXPECT_NEAR(bullet.position.x, 9.0f, 1e-5f);
        EXPECT_NEAR(bullet.range_left, 21.0f, 1e-5f);
    }
}

TEST(WorldFiring, SemiFiresOncePerPressAndThePanSwingsEveryInterval) {
    World semi = ready_world({}, {}, {semi_gun(), pan()});
    InputState press = firing_at({10.0f, 0.0f});
    InputState hold = press;
    // With the press cleared and the trigger still held, the two inputs differ in the one flag
    // that a semi-automatic weapon needs for each shot.
    hold.fire_pressed = false;
    int shots = 0;
    for (int i = 0; i < 120; ++i) {
        // The second press comes 1.5 s after the first with the trigger never released in between,
        // so the press flag alone must bring the second shot.
        semi.step(i == 0 || i == 90 ? press : hold, frame);
        shots += static_cast<int>(all<WorldEvent::Shot>(semi.events).size());
    }
    EXPECT_EQ(shots, 2);

    World melee = ready_world({}, {}, {pan()});
    int swings = 0;
    for (int i = 0; i < 100; ++i) {  // 1.67 s held: swings at 0, 0.6 and 1.2 s
        // The pan gets the input without a press, from the first frame on, so holding must be
        // enough to start a swing as well as to repeat it.
        melee.step(hold, frame);
        const auto swing_events = all<WorldEvent::Swing>(melee.events);
        swings += static_cast<int>(swing_events.size());
        for (const auto& swing : swing_events) EXPECT_EQ(swing, (WorldEvent::Swing{melee.position, melee.aim}));
    }
    EXPECT_EQ(swings, 3);
    EXPECT_TRUE(melee.bullets.empty());
}

TEST(WorldFiring, HoldingThroughAReloadFiresOneRoundInTheFrameItEnds) {
    World world = ready_world({}, {}, {auto_gun(0.085f, 30, 2.2f), pan()});
    // One round left means the first shot empties the magazine, which is what starts the reload
    // without any reload input.
    world.ammo = 1;
    const InputState hold = firing_at({10.0f, 0.0f});

    world.step(hold, frame);  // the last round: the reload starts at once
    EXPECT_EQ(all<WorldEvent::Shot>(world.events).size(), 1u);
    ASSERT_TRUE(world.reload_left);
    // The full 2.2 s are left after the step, so the frame that starts the reload takes nothing
    // off it.
    EXPECT_FLOAT_EQ(*world.reload_left, 2.2f);

    int reload_frames = 0;
    // The frame cap keeps a reload that never ends from hanging the test. The loop leaves with the
    // events of the step that finished the reload still in the world, and the checks after it read
    // those.
    while (world.reload_left && reload_frames < 1000) {
        world.step(hold, frame);
        ++reload_frames;
        if (world.reload_left) {
            EXPECT_TRUE(all<WorldEvent::Shot>(world.events).empty());
            // The cooldown must stop at zero while the reload runs. If it went on falling, the
            // time owed would come out as a burst of rounds once the magazine is full, at 0.085 s
            // each about 25 of them for 2.2 s.
            EXPECT_GE(world.cooldown, 0.0f);
        }
    }
    // 2.2 s of reload at 60 Hz, then exactly one round in the frame where it ends.
    EXPECT_NEAR(static_cast<float>(reload_frames), 2.2f / frame, 1.0f);
    EXPECT_EQ(all<WorldEvent::Shot>(world.events).size(), 1u);
    EXPECT_EQ(world.ammo, 29u);
}

TEST(WorldFiring, AShotgunShotIsOneEventAndNinePelletsWithinTheSpread) {
    World world = ready_world({}, {}, {shotgun(), pan()});
    // The pellets' spread is random, so a fixed seed makes the same nine directions come up on
    // every run.
    rng::seed(5);
    world.step(firing_at({0.0f, -10.0f}), frame);  // aiming north

    EXPECT_EQ(names(world.events), (std::vector<std::string>{"Shot"}));
    EXPECT_EQ(all<WorldEvent::Shot>(world.events)[0].category, Category::Shotgun);
    ASSERT_EQ(world.bullets.size(), 9u);
    // The starting values lie outside the spread, about 0.14 rad either way, so the first pellet
    // replaces both.
    float least = 1.0f;
    float most = -1.0f;
    for (const Bullet& bullet : world.bullets) {
        EXPECT_EQ(bullet.position, world.position);
        EXPECT_EQ(bullet.damage, 12.0f);
        EXPECT_EQ(bullet.range_left, 14.0f);
        // North is negative z, so the arguments are arranged to give 0 for a direction of (0, -1)
        // and a positive angle towards east.
        const float angle = std::atan2(bullet.direction.x, -bullet.direction.z);  // from north
        // The factor turns degrees into radians, so the limit is 8 degrees to each side of the
        // aim. The small extra allows for rounding at the edge.
        EXPECT_LE(std::abs(angle), 8.0f * 0.017453292f + 1e-6f);
        least = std::min(least, angle);
        most = std::max(most, angle);
    }
    EXPECT_LT(least, most) << "the pellets must spread, not fly as one";
}

// ---- Bullets -------------------------------------------------------------------------------

TEST(WorldBullets, FlyThroughTheCabinAndStopAtTheCratesFace) {
    World world = ready_world(
        {piece(PieceKind::Cabin, {3.0f, 0.0f}, {1.0f, 2.0f}), piece(PieceKind::Crate, {6.0f, 0.0f}, {1.0f, 1.0f}),
         piece(PieceKind::Pad, {1.0f, 0.0f}, {1.0f, 1.0f})},
        {});
    // The first bullet runs through all three pieces' places, the second passes 5 m to the side
    // and meets nothing.
    world.bullets = {Bullet{{0.0f, 0.0f}, {1.0f, 0.0f}, 20.0f, 30.0f},
                     Bullet{{0.0f, 5.0f}, {1.0f, 0.0f}, 20.0f, 30.0f}};
    world.fly_bullets(0.1f);  // 9 m

    const auto impacts = all<WorldEvent::Impact>(world.events);
    ASSERT_EQ(impacts.size(), 1u);
    // The crate is 1 m wide around x = 6, so its near face is at 5.5. The cabin's face at 2.5 and
    // the pad's at 0.5 come earlier on the path and must not stop the bullet.
    EXPECT_NEAR(impacts[0].at.x, 5.5f, 1e-5f);
    EXPECT_EQ(impacts[0].at.z, 0.0f);
    ASSERT_EQ(world.bullets.size(), 1u) << "the stopped bullet is gone, the other flies on";
    EXPECT_NEAR(world.bullets[0].position.x, 9.0f, 1e-5f);
    EXPECT_EQ(world.bullets[0].position.z, 5.0f);
}

TEST(WorldBullets, ADummyMetExactlyWhereTheWallIsMetIsHit) {
    // A path from (0, 0) to (8, 0) meets the west face of a crate at (4, 0) at t = 0.4375
    // exactly. Find a dummy position, near the face, whose circle the path enters at that
    // very t, and one whose circle it enters a little later.
    const Vec2 from{0.0f, 0.0f};
    const Vec2 end{8.0f, 0.0f};
    const Piece crate = piece(PieceKind::Crate, {4.0f, 0.0f}, {1.0f, 4.0f});
    const SegmentHit wall = segment_entry(crate, from, end);
    ASSERT_TRUE(wall.hit);
    // The west face is at 4 - 0.5 = 3.5, and 3.5 / 8 = 0.4375 has an exact binary form. That is
    // what makes a true tie possible and lets the test compare with ==.
    ASSERT_EQ(wall.t, 0.4375f);

    std::optional<float> tie;
    std::optional<float> behind;
    // The search starts at 3.8, where the circle's edge of 0.3 m just touches the face at 3.5, and
    // walks one representable float at a time in both directions. Rounding decides which neighbour
    // gives the tie, so the position is found and not written down.
    for (const float towards : {0.0f, 10.0f}) {
        float x = 3.8f;
        for (int i = 0; i < 400; ++i, x = std::nextafter(x, towards)) {
            const SegmentHit entry = segment_circle_entry(from, end, {x, 0.0f}, body_radius);
            if (entry.t == wall.t && !tie) tie = x;
            if (entry.t > wall.t && !behind) behind = x;
        }
    }
    // Both positions are dereferenced below, so the test has to stop here if the search missed
    // either.
    ASSERT_TRUE(tie && behind);

    for (const auto& [dummy_x, expect_hit] : {std::pair{*tie, true}, std::pair{*behind, false}}) {
        SCOPED_TRACE(expect_hit ? "met at the same t" : "met after the wall");
        World world = ready_world({crate}, {{dummy_x, 0.0f}});
        // The range of 8 m is shorter than the 9 m the bullet could fly in 0.1 s, so its path ends
        // at (8, 0). It must be the very path used in the search, or the tie would be lost to
        // rounding.
        world.bullets = {Bullet{from, {1.0f, 0.0f}, 20.0f, 8.0f}};
        world.fly_bullets(0.1f);
        if (expect_hit) {
            ASSERT_EQ(names(world.events), (std::vector<std::string>{"Hit"}));
            const auto hit = all<WorldEvent::Hit>(world.events)[0];
            EXPECT_EQ(hit.target, 0u);
            EXPECT_EQ(hit.at, from + (end - from) * wall.t);
            EXPECT_EQ(world.dummies[0].health, 80.0f);
        } else {
            ASSERT_EQ(names(world.events), (std::vector<std::string>{"Impact"}));
            EXPECT_EQ(all<WorldEvent::Impact>(world.events)[0].at, (Vec2{3.5f, 0.0f}));
            EXPECT_EQ(world.dummies[0].health, 100.0f);
        }
        EXPECT_TRUE(world.bullets.empty());
    }
}

TEST(WorldBullets, StrikeTheFirstLivingDummyOnThePathAndRunOutOfRange) {
    World world = ready_world({}, {{6.0f, 0.0f}, {3.0f, 0.0f}, {3.0f, 0.0f}, {1.5f, 3.0f}});
    // The dead dummy lies right on the second bullet's path, so that bullet can survive only if
    // the dead are skipped.
    world.dummies[3].health = 0.0f;  // dead: bullets pass where it stood
    world.dummies[3].respawn_in = 2.0f;
    world.bullets = {Bullet{{0.0f, 0.0f}, {1.0f, 0.0f}, 20.0f, 30.0f},     // meets 1 and 2 at once
                     Bullet{{0.0f, 3.0f}, {1.0f, 0.0f}, 20.0f, 30.0f},     // through the dead one
                     Bullet{{0.0f, -3.0f}, {1.0f, 0.0f}, 20.0f, 4.0f},     // range runs out
                     Bullet{{0.0f, -6.0f}, {-1.0f, 0.0f}, 20.0f, 30.0f}};  // keeps flying
    world.fly_bullets(0.1f);

    const auto hits = all<WorldEvent::Hit>(world.events);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].target, 1u) << "on equal t the earlier dummy wins";
    // The point of the hit is where the path enters the body's circle: 3.0 - 0.3 = 2.7, not the
    // dummy's centre.
    EXPECT_NEAR(hits[0].at.x, 2.7f, 1e-5f);
    EXPECT_NEAR(hits[0].direction.x, 1.0f, 1e-6f);
    EXPECT_EQ(world.dummies[1].health, 80.0f);
    EXPECT_EQ(world.dummies[2].health, 100.0f);

    // The first bullet is spent on dummy 1 and the third has 4 m of range against 9 m of flight,
    // which leaves the second and the fourth.
    ASSERT_EQ(world.bullets.size(), 2u) << "survivors keep their order";
    EXPECT_EQ(world.bullets[0].position.z, 3.0f);
    EXPECT_EQ(world.bullets[1].position.z, -6.0f);
    EXPECT_NEAR(world.bullets[1].position.x, -9.0f, 1e-5f);
}

// ---- Swings --------------------------------------------------------------------------------

TEST(WorldSwing, StrikesLivingDummiesInReachInTheArcAndInSight) {
    struct Case {
        std::string name;
        Vec2 dummy;
        std::vector<Piece> pieces;
        bool struck;
    };
    // At 1.2 m the dummy is well within the reach, so in the angled cases the arc alone decides.
    const float d = 1.2f;
    const auto at_angle = [&](float degrees) {
        const float a = degrees * 0.017453292f;
        return Vec2{d * std::cos(a), d * std::sin(a)};
    };
    // The cases sit in pairs on either side of each limit: 1.69 and 1.75 m for the reach, 45 and
    // 55 degrees for the arc, crate and cabin for sight. In the last one the offset has no length
    // and so no angle to test, yet the dummy must be struck.
    const Case cases[] = {
        {"straight ahead", {1.0f, 0.0f}, {}, true},
        {"just inside the reach, range + 0.3", {1.69f, 0.0f}, {}, true},
        {"beyond the reach", {1.75f, 0.0f}, {}, false},
        {"45 degrees off the aim", at_angle(45.0f), {}, true},
        {"45 degrees the other way", at_angle(-45.0f), {}, true},
        {"55 degrees off the aim", at_angle(55.0f), {}, false},
        {"behind", {-1.0f, 0.0f}, {}, false},
        {"behind a crate", {1.5f, 0.0f}, {piece(PieceKind::Crate, {0.75f, 0.0f}, {0.1f, 1.0f})}, false},
        {"behind the open cabin", {1.5f, 0.0f}, {piece(PieceKind::Cabin, {0.75f, 0.0f}, {0.1f, 1.0f})}, true},
        {"on the swinger's own centre", {0.0f, 0.0f}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world = ready_world(c.pieces, {c.dummy}, {pan()});
        // Calling `swing` directly leaves out the trigger and the cooldown. One swing takes 60 of
        // 100 health, so no case here kills or changes the weapon.
        world.swing(world.weapon);
        EXPECT_EQ(world.dummies[0].health, c.struck ? 40.0f : 100.0f);
        EXPECT_EQ(all<WorldEvent::Hit>(world.events).size(), c.struck ? 1u : 0u);
    }
}

TEST(WorldSwing, OneSwingStrikesSeveralDummiesInOrder) {
    World world = ready_world({}, {{1.0f, 0.5f}, {-1.0f, 0.0f}, {1.0f, -0.5f}}, {pan()});
    world.swing(world.weapon);
    const auto hits = all<WorldEvent::Hit>(world.events);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].target, 0u);
    // A swing reports the dummy's own position as the point of the hit, unlike a bullet, which
    // reports where it entered the circle.
    EXPECT_EQ(hits[0].at, (Vec2{1.0f, 0.5f}));
    EXPECT_EQ(hits[0].damage, 60.0f);
    // The target is the index in the world's list of dummies, so the one skipped behind the player
    // leaves a gap between 0 and 2.
    EXPECT_EQ(hits[1].target, 2u);
}

TEST(WorldSwing, AStepWithAPanHeldSwingsAtWhatIsInFront) {
    World world = ready_world({}, {{1.0f, 0.0f}}, {pan()});
    world.step(firing_at({5.0f, 0.0f}), frame);
    EXPECT_EQ(names(world.events), (std::vector<std::string>{"Swing", "Hit"}));
    EXPECT_EQ(world.dummies[0].health, 40.0f);
}

TEST(WorldSwing, AKillingSwingEndsTheStepsSwingsAsTheNextWeaponIsDrawn) {
    // A long frame owes three swings; the first one kills and brings the next weapon.
    World world = ready_world({}, {{1.0f, 0.0f}, {1.0f, 0.2f}}, {pan()});
    WeaponDef cleaver = pan();
    cleaver.name = "Cleaver";
    // The world was built with a single-weapon chain, where the first kill would already finish
    // the run. A second slot is put in so that this kill draws a weapon instead.
    world.chain = {pan(), cleaver};
    world.dummies[0].health = 50.0f;
    // At 0.6 s per swing, 1.3 s would hold swings at 0, 0.6 and 1.2 s.
    world.step(firing_at({5.0f, 0.0f}), 1.3f);
    // The first kill changes the weapon while the swing is still going through the dummies, which
    // is why the second hit comes after NewWeapon.
    EXPECT_EQ(names(world.events), (std::vector<std::string>{"Swing", "Hit", "Kill", "NewWeapon", "Hit"}));
    EXPECT_EQ(world.dummies[1].health, 40.0f) << "struck once, by the swing that killed";
    EXPECT_EQ(world.weapon.name, "Cleaver");
    EXPECT_FLOAT_EQ(world.swap_left, 0.4f);
}

// ---- Damage and the chain ------------------------------------------------------------------

TEST(WorldDamage, AKillAdvancesTheChainWithAFreshWeapon) {
    World world = ready_world({}, {{3.0f, 4.0f}}, {auto_gun(), semi_gun(), pan()});
    // Ammo, cooldown and reload are all set to used values so that the checks after the kill can
    // tell a reset from a field that was never touched.
    world.ammo = 5;
    world.cooldown = 0.06f;
    world.reload_left = 1.0f;

    world.damage(0, 30.0f, {3.0f, 4.0f});
    EXPECT_EQ(names(world.events), (std::vector<std::string>{"Hit"}));
    const auto hit = all<WorldEvent::Hit>(world.events)[0];
    // The direction runs from the player to the point of the hit, scaled to length 1: (3, 4) / 5 =
    // (0.6, 0.8).
    EXPECT_EQ(hit, (WorldEvent::Hit{30.0f, {3.0f, 4.0f}, 0, {0.6f, 0.8f}}));
    EXPECT_EQ(world.dummies[0].health, 70.0f);

    world.events.clear();
    world.dummies[0].since_hit = 2.0f;
    // 200 damage against 70 health must leave exactly 0, not a negative value. `damage` adds to
    // the event list without emptying it, hence the clearing by hand before each call.
    world.damage(0, 200.0f, {3.0f, 4.0f});
    EXPECT_EQ(names(world.events), (std::vector<std::string>{"Hit", "Kill", "NewWeapon"}));
    EXPECT_EQ(all<WorldEvent::Kill>(world.events)[0].at, (Vec2{3.0f, 4.0f}));
    EXPECT_EQ(all<WorldEvent::NewWeapon>(world.events)[0], (WorldEvent::NewWeapon{"Semi", 1}));
    EXPECT_EQ(world.dummies[0].health, 0.0f);
    EXPECT_EQ(world.dummies[0].since_hit, 0.0f);
    EXPECT_EQ(world.dummies[0].respawn_in, 3.0f);
    EXPECT_EQ(world.slot, 1u);
    EXPECT_EQ(world.weapon, semi_gun());
    EXPECT_EQ(world.ammo, 10u);
    EXPECT_EQ(world.cooldown, 0.0f);
    EXPECT_FALSE(world.reload_left);
    EXPECT_FLOAT_EQ(world.swap_left, 0.4f);
    EXPECT_FALSE(world.done);

    // A dead dummy takes a hit but nothing more.
    world.events.clear();
    // Without this rule, a second hit on the same body would count as another kill and skip a
    // weapon in the chain.
    world.damage(0, 10.0f, {3.0f, 4.0f});
    EXPECT_EQ(names(world.events), (std::vector<std::string>{"Hit"}));
    EXPECT_EQ(world.slot, 1u);
}

TEST(WorldDamage, TheLastSlotsKillCompletesTheChainAndLaterKillsOnlyCount) {
    World world = ready_world({}, {{1.0f, 0.0f}, {-1.0f, 0.0f}}, {auto_gun(), pan()});
    world.damage(0, 100.0f, {1.0f, 0.0f});
    ASSERT_EQ(world.slot, 1u);

    world.events.clear();
    world.damage(1, 100.0f, {-1.0f, 0.0f});
    EXPECT_EQ(names(world.events), (std::vector<std::string>{"Hit", "Kill", "ChainDone"}));
    EXPECT_TRUE(world.done);
    // The slot stays on the last index when the chain is done, so it still points at a weapon in
    // the chain.
    EXPECT_EQ(world.slot, 1u);

    world.events.clear();
    // The dummy is brought back by hand, so the next hit is a real kill made after the end of the
    // run. It must not report ChainDone a second time.
    world.dummies[0].health = 100.0f;
    world.damage(0, 100.0f, {1.0f, 0.0f});
    EXPECT_EQ(names(world.events), (std::vector<std::string>{"Hit", "Kill"}));
    EXPECT_TRUE(world.done);
    EXPECT_EQ(world.dummies[0].health, 0.0f);
}

TEST(WorldDamage, AHitOnADummyAtThePlayersCentreFacesEast) {
    World world = ready_world({}, {{0.0f, 0.0f}});
    // Player and hit share one point, so the offset has length 0 and cannot be scaled to 1. A
    // fixed direction stands in for it and keeps NaN out of the event.
    world.damage(0, 10.0f, {0.0f, 0.0f});
    EXPECT_EQ(all<WorldEvent::Hit>(world.events)[0].direction, (Vec2{1.0f, 0.0f}));
}

// ---- Dummies over time ---------------------------------------------------------------------

TEST(WorldDummies, AKilledDummyReturnsAtFullHealthThreeSecondsLater) {
    World world = ready_world({}, {{5.0f, 5.0f}});
    world.damage(0, 100.0f, {5.0f, 5.0f});
    float elapsed = 0.0f;
    while (!world.dummies[0].alive() && elapsed < 10.0f) {
        world.step(aiming_at({5.0f, 5.0f}), frame);
        elapsed += frame;
    }
    // The small allowance covers the rounding that builds up over some 180 added frames. The
    // return may come late by less than one frame, because time moves on in whole steps.
    EXPECT_GE(elapsed, 3.0f - 1e-4f);
    EXPECT_LT(elapsed, 3.0f + frame);
    EXPECT_EQ(world.dummies[0].health, 100.0f);
    EXPECT_EQ(world.dummies[0].since_hit, 0.0f);
}

TEST(WorldDummies, AHurtDummyHealsBackFromFiveToAboutEightSecondsAfterTheHit) {
    World world = ready_world({}, {{5.0f, 5.0f}});
    world.damage(0, 40.0f, {5.0f, 5.0f});
    float elapsed = 0.0f;
    // A negative value means the moment has not come yet, so each time is recorded once, at the
    // first frame that qualifies.
    float healing_starts = -1.0f;
    float full_again = -1.0f;
    float previous = 60.0f;
    while (elapsed < 10.0f) {
        world.step(aiming_at({5.0f, 5.0f}), frame);
        elapsed += frame;
        const float health = world.dummies[0].health;
        EXPECT_GE(health, previous);
        EXPECT_LE(health, 100.0f);
        if (health > 60.0f && healing_starts < 0.0f) healing_starts = elapsed;
        // The exact comparison works because healing must stop at the maximum of 100 and not run
        // past it.
        if (health == 100.0f && full_again < 0.0f) full_again = elapsed;
        previous = health;
    }
    EXPECT_NEAR(healing_starts, 5.0f, frame);
    EXPECT_NEAR(full_again, 8.0f, 2.0f * frame);
}

// ---- Moving --------------------------------------------------------------------------------

TEST(WorldMove, ThePlayerCannotWalkThroughALivingDummy) {
    // The dummy stands 0.05 m off the player's line, so the push at contact has a sideways part
    // that can carry the player round it.
    World world = ready_world({}, {{2.0f, 0.05f}, {-2.0f, 0.0f}});
    world.dummies[1].health = 0.0f;
    // The long wait keeps the second dummy dead for the whole test, which covers about 2.5 s.
    world.dummies[1].respawn_in = 100.0f;
    InputState east = aiming_at({10.0f, 0.0f});
    east.move_axis = {1, 0};
    for (int i = 0; i < 120; ++i) {
        world.step(east, frame);
        // Two bodies of radius 0.3 m may touch but not overlap, and this must hold after each
        // step, not just at the end.
        EXPECT_GE(length(world.position - world.dummies[0].position), 0.6f - 1e-5f);
    }
    EXPECT_GT(world.position.x, 2.0f) << "it slides round the dummy's side";

    // A dead dummy is no obstacle.
    InputState west = aiming_at({-10.0f, 0.0f});
    west.move_axis = {-1, 0};
    world.position = {0.0f, 0.0f};
    world.step(west, 0.5f);
    // At 4.5 m/s, half a second gives 2.25 m. The end point is 0.25 m past the dead dummy's
    // centre, a place a living one would not allow.
    EXPECT_NEAR(world.position.x, -2.25f, 1e-5f);
}

TEST(WorldMove, ANaNMoveAxisLeavesThePlayerWhereItIs) {
    World world = ready_world({}, {});
    InputState input = aiming_at({0.0f, 5.0f});
    // One NaN component must cancel the whole move, even though the other is a valid 1. NaN never
    // compares equal, so one that leaked into the position would fail the check below.
    input.move_axis = {std::nanf(""), 1.0f};
    world.step(input, frame);
    EXPECT_EQ(world.position, (Vec2{0.0f, 0.0f}));
    EXPECT_EQ(world.aim, (Vec2{0.0f, 1.0f})) << "the aim still follows the aim point";
}

// ---- A whole run ---------------------------------------------------------------------------

// Plays a practice run through `step` alone: walk to the nearest living dummy (round the
// pieces), aim at it and pull the trigger once it is in sight and in range.
TEST(WorldScriptedRun, EveryWeaponOfTheBuiltInChainKillsUntilTheChainIsDone) {
    const MapDef map = fixtures::hangar();
    const Arsenal arsenal = fixtures::builtin_arsenal();
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        rng::seed(seed);
        World world(map, arsenal, tuning());
        fixtures::Pilot pilot(fixtures::RoutePlanner(world.pieces, map.size));

        std::vector<std::string> killed_with;  // the weapon in hand at each kill that advanced
        std::size_t chain_done = 0;
        int steps = 0;
        // The cap is 15 minutes of game time at 60 steps a second, so a pilot that gets stuck ends
        // in the message below and not in an endless loop.
        for (; steps < 60 * 900 && !world.done; ++steps) {
            // The target: the nearest living dummy in sight, else the nearest living one.
            const Dummy* target = nullptr;
            bool target_seen = false;
            float best = 0.0f;
            for (const Dummy& dummy : world.dummies) {
                if (!dummy.alive()) continue;
                const bool seen = can_see(world.position, dummy.position, world.pieces);
                const float distance = length(dummy.position - world.position);
                // Being in sight counts before distance: a seen dummy at 9 m replaces an unseen
                // one at 2 m, and distance decides between two of the same kind.
                if (!target || (seen && !target_seen) || (seen == target_seen && distance < best)) {
                    target = &dummy;
                    target_seen = seen;
                    best = distance;
                }
            }

            // With no living dummy the aim point lies straight ahead, so the aim stays as it was
            // and the step just lets time pass until one returns.
            InputState input = aiming_at(world.position + world.aim);
            if (target) {
                const bool melee = world.weapon.mode == FireMode::Melee;
                input.aim_at = target->position;
                // Both distances are shorter than the reach used for firing below, so the player
                // keeps closing in while already attacking.
                const float stand_off = melee ? 1.1f : 4.0f;
                if (!target_seen || best > stand_off) {
                    std::vector<Vec2> others;
                    // The target is left out of the bodies to avoid, since the route has to lead
                    // up to it.
                    for (const Dummy& dummy : world.dummies)
                        if (dummy.alive() && &dummy != target) others.push_back(dummy.position);
                    input.move_axis = pilot.towards(world.position, target->position, others);
                }
                const float reach = melee ? 1.6f : world.weapon.range;
                // The press is set anew in each step that fires, so semi-automatic weapons go on
                // shooting as well as automatic ones.
                input.fire_held = input.fire_pressed = target_seen && best <= reach;
            }

            // The name has to be copied before the step, because a kill during it replaces
            // `world.weapon` with the next one.
            const std::string in_hand = world.weapon.name;
            world.step(input, fixtures::frame);
            for (const WorldEvent& event : world.events) {
                // Each kill that fills a slot gives NewWeapon, except the last, which gives
                // ChainDone. Taking both yields one name per slot, to be compared with the whole
                // chain.
                if (std::holds_alternative<WorldEvent::NewWeapon>(event.detail) ||
                    std::holds_alternative<WorldEvent::ChainDone>(event.detail))
                    killed_with.push_back(in_hand);
                if (std::holds_alternative<WorldEvent::ChainDone>(event.detail)) ++chain_done;
            }
        }

        ASSERT_TRUE(world.done) << "stuck at slot " << world.slot << " after " << steps << " steps";
        EXPECT_EQ(chain_done, 1u);
        std::vector<std::string> chain_names;
        for (const WeaponDef& weapon : world.chain) chain_names.push_back(weapon.name);
        EXPECT_EQ(killed_with, chain_names);
        EXPECT_EQ(world.weapon.name, "Pan");
        // The slot counts from 0, so 14 is the last of fifteen weapons.
        EXPECT_EQ(world.slot, 14u);
    }
}

}  // namespace
}  // namespace vb
