// Effects: what each cue starts and how update ages and decays it, as scripted cases of
// cues and frame steps with the expected state beside them.
#include "client/view/effects.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/rng.hpp"

namespace vb::view {
namespace {

// One step of a script: a frame's cues, or an update by dt seconds.
using Step = std::variant<std::vector<Cue>, float>;

// A named list of steps with its checks as a function, so that each case looks at just the members
// it is about.
struct Script {
    std::string name;
    std::vector<Step> script;
    std::function<void(const Effects&)> expect;
};

// Plays the steps in order on a new Effects and runs the checks once, after the last step. The
// same seed every time gives a case the same particles whichever cases ran before it.
void run(const Script& c) {
    SCOPED_TRACE(c.name);
    rng::seed(7);
    Effects fx;
    for (const Step& step : c.script) {
        if (const auto* cues = std::get_if<std::vector<Cue>>(&step))
            fx.react(*cues);
        else
            fx.update(std::get<float>(step));
    }
    // A failed ASSERT inside the function leaves only that function, so the cases after this one
    // still run.
    c.expect(fx);
}

constexpr Vec2 east{1.0f, 0.0f};
constexpr Vec2 south{0.0f, 1.0f};

// The two flags say that the hit is by me and not on me. The direction is fixed to east, so nudges
// from this helper have an x part only.
cue::Hit hit_by_me(std::uint32_t victim, float damage, Vec2 at = {3.0f, 4.0f}) {
    return {true, false, at, victim, east, damage};
}

TEST(Effects, DamageNumbers) {
    const Script cases[] = {
        {"two hits on one victim within 0.08 s make one summed number",
         {std::vector<Cue>{hit_by_me(5, 20)}, 0.05f, std::vector<Cue>{hit_by_me(5, 15)}},
         [](const Effects& fx) {
             ASSERT_EQ(fx.numbers.size(), 1u);
             // 20 + 15, since the second hit comes 0.05 s after the first, inside the 0.08 s.
             EXPECT_FLOAT_EQ(fx.numbers[0].amount, 35.0f);
             EXPECT_EQ(fx.numbers[0].victim, 5u);
             EXPECT_EQ(fx.numbers[0].position, (Vec2{3.0f, 4.0f}));
         }},
        {"a third hit 0.1 s after the first starts a new number",
         {std::vector<Cue>{hit_by_me(5, 20)}, 0.05f, std::vector<Cue>{hit_by_me(5, 15)}, 0.05f,
          std::vector<Cue>{hit_by_me(5, 10, {8.0f, 1.0f})}},
         [](const Effects& fx) {
             // The third hit comes only 0.05 s after the second, so the 0.08 s run from the start
             // of the number and a merged hit does not extend them.
             ASSERT_EQ(fx.numbers.size(), 2u);
             EXPECT_FLOAT_EQ(fx.numbers[0].amount, 35.0f);
             EXPECT_FLOAT_EQ(fx.numbers[1].amount, 10.0f);
             EXPECT_EQ(fx.numbers[1].position, (Vec2{8.0f, 1.0f}));
             EXPECT_EQ(fx.numbers[1].age, 0.0f);
         }},
        {"hits on two victims in one frame make two numbers",
         {std::vector<Cue>{hit_by_me(5, 20), hit_by_me(6, 30), hit_by_me(5, 1)}},
         [](const Effects& fx) {
             ASSERT_EQ(fx.numbers.size(), 2u);
             // 20 + 1: the last hit joins victim 5's number although victim 6's is newer, so the
             // match is by victim and not by the latest number.
             EXPECT_FLOAT_EQ(fx.numbers[0].amount, 21.0f);
             EXPECT_FLOAT_EQ(fx.numbers[1].amount, 30.0f);
         }},
        {"another player's hit shows no number, marker or nudge",
         {std::vector<Cue>{cue::Hit{false, false, {1, 1}, 9, east, 40}}},
         [](const Effects& fx) {
             EXPECT_TRUE(fx.numbers.empty());
             EXPECT_EQ(fx.hit_marker, 0.0f);
             EXPECT_EQ(fx.nudge, (Vec2{}));
             // The blood and the jolt belong to the victim and appear whoever fired; the feedback
             // checked above is for the shooter alone.
             EXPECT_EQ(fx.particles.size(), 6u);
             EXPECT_EQ(fx.jolts.size(), 1u);
         }},
        {"a kill by me marks the newest number",
         {std::vector<Cue>{hit_by_me(5, 20), hit_by_me(6, 30), cue::Kill{true, {0, 0}}}},
         [](const Effects& fx) {
             ASSERT_EQ(fx.numbers.size(), 2u);
             EXPECT_FALSE(fx.numbers[0].kill);
             EXPECT_TRUE(fx.numbers[1].kill);
         }},
        {"a kill by me with no number on screen marks nothing",
         {std::vector<Cue>{cue::Kill{true, {2, 2}}}},
         [](const Effects& fx) {
             EXPECT_TRUE(fx.numbers.empty());
             EXPECT_EQ(fx.particles.size(), 16u);
             EXPECT_FLOAT_EQ(fx.kill_marker, 0.35f);
             EXPECT_FLOAT_EQ(fx.shake, 0.12f);
             // A kill scales the nudge that is already there and adds none of its own, so zero
             // stays zero.
             EXPECT_EQ(fx.nudge, (Vec2{}));
         }},
        {"numbers live 0.7 s",
         {std::vector<Cue>{hit_by_me(5, 20)}, 0.3f, 0.3f, std::vector<Cue>{hit_by_me(6, 5)}, 0.15f},
         [](const Effects& fx) {
             // Victim 5's number is 0.3 + 0.3 + 0.15 = 0.75 s old and gone, while victim 6's is
             // 0.15 s old.
             ASSERT_EQ(fx.numbers.size(), 1u);
             EXPECT_EQ(fx.numbers[0].victim, 6u);
         }},
    };
    for (const Script& c : cases) run(c);
}

TEST(Effects, HitsAndKills) {
    const Script cases[] = {
        {"one jolt per victim: a second hit replaces it at the end of the list",
         {std::vector<Cue>{hit_by_me(5, 1), hit_by_me(6, 1)}, 0.1f,
          std::vector<Cue>{cue::Hit{false, false, {}, 5, south, 1}}},
         [](const Effects& fx) {
             ASSERT_EQ(fx.jolts.size(), 2u);
             EXPECT_EQ(fx.jolts[0].victim, 6u);
             EXPECT_NEAR(fx.jolts[0].age, 0.1f, 1e-6f);
             EXPECT_EQ(fx.jolts[1].victim, 5u);
             EXPECT_EQ(fx.jolts[1].age, 0.0f);
             EXPECT_EQ(fx.jolts[1].direction, south);
             // Compares addresses: jolt_of points into the list itself, so the pointer must not be
             // kept across a react or update that changes the list.
             EXPECT_EQ(fx.jolt_of(5), &fx.jolts[1]);
         }},
        {"a second hit restarts the victim's 0.14 s",
         {std::vector<Cue>{hit_by_me(5, 1)}, 0.1f, std::vector<Cue>{hit_by_me(5, 1)}, 0.1f},
         [](const Effects& fx) {
             // 0.2 s have passed since the first hit, more than one jolt lasts, but the age counts
             // from the second.
             ASSERT_EQ(fx.jolts.size(), 1u);
             EXPECT_NEAR(fx.jolts[0].age, 0.1f, 1e-6f);
         }},
        {"a jolt ends at 0.14 s",
         {std::vector<Cue>{hit_by_me(5, 1)}, 0.1f, 0.05f},
         [](const Effects& fx) {
             // 0.1 + 0.05 = 0.15 s, just past the end.
             EXPECT_TRUE(fx.jolts.empty());
             EXPECT_EQ(fx.jolt_of(5), nullptr);
         }},
        {"my hit sets the hit marker and nudges along the hit",
         {std::vector<Cue>{cue::Hit{true, false, {}, 3, {0.6f, 0.8f}, 10}}},
         [](const Effects& fx) {
             EXPECT_FLOAT_EQ(fx.hit_marker, 0.15f);
             // The nudge is 0.06 along the direction of the hit: 0.06 * 0.6 = 0.036 in x and 0.06
             // * 0.8 = 0.048 in z.
             EXPECT_FLOAT_EQ(fx.nudge.x, 0.036f);
             EXPECT_FLOAT_EQ(fx.nudge.z, 0.048f);
             EXPECT_FALSE(fx.hurt.has_value());
         }},
        {"my kill doubles the nudge of my hit",
         {std::vector<Cue>{hit_by_me(3, 10), cue::Kill{true, {}}}},
         [](const Effects& fx) {
             // The hit's 0.06 to the east, doubled. The order of the cues matters, because the
             // kill works on the nudge it finds.
             EXPECT_FLOAT_EQ(fx.nudge.x, 0.12f);
             EXPECT_FLOAT_EQ(fx.kill_marker, 0.35f);
             EXPECT_FLOAT_EQ(fx.hit_marker, 0.15f);
         }},
        {"another player's kill shakes but sets no marker",
         {std::vector<Cue>{cue::Kill{false, {}}}},
         [](const Effects& fx) {
             EXPECT_EQ(fx.kill_marker, 0.0f);
             EXPECT_FLOAT_EQ(fx.shake, 0.12f);
             EXPECT_EQ(fx.particles.size(), 16u);
         }},
        {"a hit on me flashes the edge towards the shooter for 0.5 s",
         {std::vector<Cue>{cue::Hit{false, true, {}, 0, east, 25}}, 0.45f},
         [](const Effects& fx) {
             ASSERT_TRUE(fx.hurt.has_value());
             // The hit travels east, so the shooter is the opposite way and the direction is
             // negated.
             EXPECT_EQ(fx.hurt->towards_source, (Vec2{-1.0f, 0.0f}));
             EXPECT_NEAR(fx.hurt->age, 0.45f, 1e-6f);
             EXPECT_TRUE(fx.numbers.empty());
         }},
        {"the hurt flash ends at 0.5 s",
         {std::vector<Cue>{cue::Hit{false, true, {}, 0, east, 25}}, 0.45f, 0.06f},
         [](const Effects& fx) { EXPECT_FALSE(fx.hurt.has_value()); }},
        {"markers count down to zero",
         {std::vector<Cue>{hit_by_me(1, 1), cue::Kill{true, {}}}, 0.1f},
         [](const Effects& fx) {
             // 0.15 - 0.1 and 0.35 - 0.1, with a tolerance because the subtraction rounds.
             EXPECT_NEAR(fx.hit_marker, 0.05f, 1e-6f);
             EXPECT_NEAR(fx.kill_marker, 0.25f, 1e-6f);
         }},
        {"markers stop at zero",
         {std::vector<Cue>{hit_by_me(1, 1), cue::Kill{true, {}}}, 0.2f, 0.2f},
         [](const Effects& fx) {
             // Without a floor the markers would stand at 0.15 - 0.4 = -0.25 and 0.35 - 0.4 =
             // -0.05, so exact zeros show that they are clamped.
             EXPECT_EQ(fx.hit_marker, 0.0f);
             EXPECT_EQ(fx.kill_marker, 0.0f);
         }},
    };
    for (const Script& c : cases) run(c);
}

TEST(Effects, ShotsAndSwings) {
    const Script cases[] = {
        {"my sniper shot kicks and shakes by 0.25",
         {std::vector<Cue>{cue::Shot{Category::Sniper, true, {1, 2}, east}}},
         [](const Effects& fx) {
             EXPECT_FLOAT_EQ(fx.kick, 0.25f);
             EXPECT_FLOAT_EQ(fx.shake, 0.25f);
             ASSERT_EQ(fx.flashes.size(), 1u);
             EXPECT_EQ(fx.flashes[0].muzzle, (Vec2{1, 2}));
         }},
        {"another player's sniper shot flashes but does not kick or shake",
         {std::vector<Cue>{cue::Shot{Category::Sniper, false, {1, 2}, east}}},
         [](const Effects& fx) {
             EXPECT_EQ(fx.kick, 0.0f);
             EXPECT_EQ(fx.shake, 0.0f);
             EXPECT_EQ(fx.flashes.size(), 1u);
         }},
        {"recoil keeps the larger of old and new",
         {std::vector<Cue>{cue::Shot{Category::Shotgun, true, {}, east}, cue::Shot{Category::Smg, true, {}, east},
                           cue::Shot{Category::Dmr, true, {}, east}}},
         [](const Effects& fx) {
             // Both values are the shotgun's. The weaker shots after it neither add to them nor
             // replace them; the marksman shot alone would give 0.12 and 0.08.
             EXPECT_FLOAT_EQ(fx.kick, 0.2f);
             EXPECT_FLOAT_EQ(fx.shake, 0.18f);
         }},
        {"a pistol shot uses the common recoil",
         {std::vector<Cue>{cue::Shot{Category::Pistol, true, {}, east}}},
         [](const Effects& fx) {
             EXPECT_FLOAT_EQ(fx.kick, 0.07f);
             EXPECT_FLOAT_EQ(fx.shake, 0.03f);
         }},
        {"a marksman shot",
         {std::vector<Cue>{cue::Shot{Category::Dmr, true, {}, east}}},
         [](const Effects& fx) {
             EXPECT_FLOAT_EQ(fx.kick, 0.12f);
             EXPECT_FLOAT_EQ(fx.shake, 0.08f);
         }},
        {"a flash lasts under 0.06 s",
         {std::vector<Cue>{cue::Shot{Category::Smg, false, {}, east}}, 0.05f},
         [](const Effects& fx) { EXPECT_EQ(fx.flashes.size(), 1u); }},
        {"a flash is gone at 0.06 s",
         {std::vector<Cue>{cue::Shot{Category::Smg, false, {}, east}}, 0.05f, 0.02f},
         [](const Effects& fx) { EXPECT_TRUE(fx.flashes.empty()); }},
        {"the newest own swing is found past others' swings",
         {std::vector<Cue>{cue::Swing{true, {1, 1}, east, 1.4f}}, 0.1f,
          std::vector<Cue>{cue::Swing{true, {2, 2}, south, 1.4f}, cue::Swing{false, {3, 3}, east, 1.4f}}},
         [](const Effects& fx) {
             ASSERT_EQ(fx.swings.size(), 3u);
             // Stops before a null pointer is used. The search must pass over the other player's
             // swing at the end of the list and prefer {2, 2} to the own swing made 0.1 s earlier.
             ASSERT_NE(fx.newest_own_swing(), nullptr);
             EXPECT_EQ(fx.newest_own_swing()->origin, (Vec2{2, 2}));
             EXPECT_FLOAT_EQ(fx.swings[0].reach, 1.4f);
         }},
        {"swings end at 0.22 s, oldest first",
         {std::vector<Cue>{cue::Swing{true, {1, 1}, east, 1.4f}}, 0.1f,
          std::vector<Cue>{cue::Swing{false, {2, 2}, east, 1.4f}}, 0.13f},
         [](const Effects& fx) {
             // The first swing is 0.1 + 0.13 = 0.23 s old and gone, the second 0.13 s. The one
             // left is another player's, hence the null pointer below.
             ASSERT_EQ(fx.swings.size(), 1u);
             EXPECT_EQ(fx.swings[0].origin, (Vec2{2, 2}));
             EXPECT_EQ(fx.newest_own_swing(), nullptr);
         }},
    };
    for (const Script& c : cases) run(c);
}

TEST(Effects, CameraAndGunDecay) {
    // The share of each value that is left after a single update of dt seconds.
    struct Decay {
        float dt;
        float nudge_kept, kick_kept, shake_kept;
    };
    // The shares follow 1 - 25 dt for the nudge, 1 - 18 dt for the kick and 1 - 10 dt for the
    // shake, held at 0. At 0.01 s that gives 0.75, 0.82 and 0.9. At 0.2 s all three would be
    // negative, and without the floor a long frame would throw the camera to the other side.
    const Decay cases[] = {
        {0.05f, 0.0f, 0.1f, 0.5f},  // 25 dt ≥ 1 wipes the nudge
        {0.2f, 0.0f, 0.0f, 0.0f},
        {0.01f, 0.75f, 0.82f, 0.9f},
    };
    for (const Decay& c : cases) {
        Effects fx;
        // Set directly and not through cues, so that the start values are known; the opposite
        // signs show that both axes shrink towards zero.
        fx.nudge = {0.4f, -0.2f};
        fx.kick = 1.0f;
        fx.shake = 2.0f;
        fx.update(c.dt);
        EXPECT_NEAR(fx.nudge.x, 0.4f * c.nudge_kept, 1e-6f) << c.dt;
        EXPECT_NEAR(fx.nudge.z, -0.2f * c.nudge_kept, 1e-6f) << c.dt;
        EXPECT_NEAR(fx.kick, c.kick_kept, 1e-6f) << c.dt;
        EXPECT_NEAR(fx.shake, 2.0f * c.shake_kept, 1e-6f) << c.dt;
    }
}

TEST(Effects, Headlines) {
    const Script cases[] = {
        {"a banner shows for 1.6 s",
         {std::vector<Cue>{cue::Banner{"DOUBLE KILL"}}, 1.0f, 0.55f},
         [](const Effects& fx) {
             ASSERT_TRUE(fx.headline.has_value());
             EXPECT_EQ(fx.headline->text, "DOUBLE KILL");
             // 1.6 - 1.55 s.
             EXPECT_NEAR(*fx.headline->remaining, 0.05f, 1e-5f);
         }},
        {"a banner is gone after 1.6 s",
         {std::vector<Cue>{cue::Banner{"DOUBLE KILL"}}, 1.0f, 0.55f, 0.1f},
         [](const Effects& fx) { EXPECT_FALSE(fx.headline.has_value()); }},
        {"a new banner replaces the old one and its time",
         {std::vector<Cue>{cue::Banner{"A"}}, 1.0f, std::vector<Cue>{cue::Banner{"B"}}, 1.0f},
         [](const Effects& fx) {
             // A's time would have run out 0.4 s ago, while B has been up for 1.0 s of its own 1.6
             // s.
             ASSERT_TRUE(fx.headline.has_value());
             EXPECT_EQ(fx.headline->text, "B");
         }},
        {"a final banner stays",
         {std::vector<Cue>{cue::FinalBanner{"RED WINS"}}, 60.0f, 60.0f},
         [](const Effects& fx) {
             ASSERT_TRUE(fx.headline.has_value());
             EXPECT_EQ(fx.headline->text, "RED WINS");
             // An empty remaining time is what makes a headline final: there is nothing to count
             // down, even over 120 s.
             EXPECT_FALSE(fx.headline->remaining.has_value());
         }},
        {"a banner after a final banner replaces it and shows",
         {std::vector<Cue>{cue::FinalBanner{"RED WINS"}}, 5.0f, std::vector<Cue>{cue::Banner{"REMATCH"}}, 1.5f},
         [](const Effects& fx) {
             ASSERT_TRUE(fx.headline.has_value());
             EXPECT_EQ(fx.headline->text, "REMATCH");
         }},
        {"and then expires",
         {std::vector<Cue>{cue::FinalBanner{"RED WINS"}}, 5.0f, std::vector<Cue>{cue::Banner{"REMATCH"}}, 1.5f, 0.2f},
         [](const Effects& fx) { EXPECT_FALSE(fx.headline.has_value()); }},
    };
    for (const Script& c : cases) run(c);
}

TEST(Effects, ParticlesFlyWithinTheirSpeeds) {
    // One cue and the particles it must throw: how many, whether they are blood, and the bounds of
    // their speed.
    struct Burst {
        Cue trigger;
        std::size_t count;
        bool blood;
        float slowest, fastest;
    };
    const Vec2 at{5.0f, -2.0f};
    const Burst bursts[] = {
        {cue::Impact{at}, 5, false, 2.0f, 4.0f},
        {cue::Hit{false, false, at, 1, east, 10}, 6, true, 1.5f, 3.0f},
        {cue::Kill{false, at}, 16, true, 2.5f, 5.0f},
    };
    // Seeded once, outside the loops. Seeding in each round would repeat one burst 200 times, and
    // the speeds would not cover their range.
    rng::seed(12345);
    for (const Burst& b : bursts) {
        // Both start outside the expected speeds, so the first particle replaces them.
        float slowest = 1e9f, fastest = 0.0f;
        // Many bursts, so the speeds cover their range.
        for (int round = 0; round < 200; ++round) {
            // A new Effects for each round keeps the count that of a single burst, as no update
            // runs to clear old particles.
            Effects fx;
            fx.react(std::vector<Cue>{b.trigger});
            ASSERT_EQ(fx.particles.size(), b.count);
            for (const Particle& p : fx.particles) {
                EXPECT_EQ(p.position, at);
                EXPECT_EQ(p.blood, b.blood);
                EXPECT_EQ(p.age, 0.0f);
                const float speed = length(p.velocity);
                slowest = std::min(slowest, speed);
                fastest = std::max(fastest, speed);
            }
        }
        EXPECT_GE(slowest, b.slowest - 1e-4f);
        EXPECT_LE(fastest, b.fastest + 1e-4f);
        // For an impact, with bounds 2 and 4, at least one of the 1000 particles must be slower
        // than 2.1 and one faster than 3.8.
        EXPECT_LT(slowest, b.slowest * 1.05f);  // the range is used, not a single speed
        EXPECT_GT(fastest, b.fastest * 0.95f);
    }
}

TEST(Effects, ParticlesMoveWithTheOldVelocityThenSlow) {
    rng::seed(3);
    Effects fx;
    fx.react(std::vector<Cue>{cue::Impact{{1.0f, 1.0f}}});
    // A copy, because update changes the particles in place and the checks need their old position
    // and velocity.
    const std::vector<Particle> before = fx.particles;
    fx.update(0.1f);
    ASSERT_EQ(fx.particles.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        // Slowing before moving would carry the particles only 0.4 times as far, which this
        // comparison would catch.
        const Vec2 expected = before[i].position + before[i].velocity * 0.1f;
        EXPECT_NEAR(fx.particles[i].position.x, expected.x, 1e-5f);
        EXPECT_NEAR(fx.particles[i].position.z, expected.z, 1e-5f);
        EXPECT_NEAR(fx.particles[i].velocity.x, before[i].velocity.x * 0.4f, 1e-5f);
        EXPECT_NEAR(fx.particles[i].velocity.z, before[i].velocity.z * 0.4f, 1e-5f);
    }
    // The age is now 0.29 s and the particles are still there; 0.02 s later, at 0.31 s, they are
    // gone, so their life ends between the two.
    fx.update(0.19f);
    EXPECT_EQ(fx.particles.size(), before.size());
    fx.update(0.02f);
    EXPECT_TRUE(fx.particles.empty());
}

TEST(Effects, EverythingFadesWithoutCues) {
    rng::seed(9);
    Effects fx;
    // The hit is both by me and on me, so the number, the hit marker and the hurt flash all start
    // from one cue. A final banner is left out because it would not expire.
    fx.react(std::vector<Cue>{
        cue::Shot{Category::Sniper, true, {}, east},
        cue::Swing{true, {}, east, 1.4f},
        cue::Impact{{}},
        cue::Hit{true, true, {}, 4, east, 50},
        cue::Kill{true, {}},
        cue::Banner{"FIRST BLOOD"},
    });
    // 43 / 60 is about 0.717 s, just past the 0.7 s of the damage number, the longest life among
    // the effects that must be gone below.
    for (int frame = 0; frame < 43; ++frame) fx.update(1.0f / 60.0f);  // a little over 0.7 s
    EXPECT_TRUE(fx.flashes.empty());
    EXPECT_TRUE(fx.particles.empty());
    EXPECT_TRUE(fx.swings.empty());
    EXPECT_TRUE(fx.jolts.empty());
    EXPECT_TRUE(fx.numbers.empty());
    EXPECT_FALSE(fx.hurt.has_value());
    EXPECT_EQ(fx.hit_marker, 0.0f);
    EXPECT_EQ(fx.kill_marker, 0.0f);
    EXPECT_TRUE(fx.headline.has_value());  // 1.6 s is not over yet
    // Shake and kick lose a share of themselves per frame, so they come near zero without reaching
    // it. At 1 - 10/60 per frame, a shake of 0.25 is down to about 0.0001 after 43 frames.
    EXPECT_LT(fx.shake, 1e-3f);
    EXPECT_LT(fx.kick, 1e-3f);
}

}  // namespace
}  // namespace vb::view
