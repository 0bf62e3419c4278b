// Shared mechanics of both game modes: the weapon's fire timing, reload and swap; healing;
// a body's walk and aim; bullet spread; the pruned piece queries against the plain ones;
// how a bullet's step settles.
#include "core/combat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/builtin.hpp"
#include "sim_fixtures.hpp"

namespace vb {
namespace {

using fixtures::auto_gun;
using fixtures::bits;
using fixtures::frame;
using fixtures::inf;
using fixtures::nan;
using fixtures::pan;
using fixtures::piece;
using fixtures::semi_gun;

// ---- The weapon in hand ------------------------------------------------------------------

struct Trigger {
    bool held = false;
    // Semi-automatic rows need this flag to fire; held alone is enough for automatic and melee
    // weapons.
    bool pressed = false;
    bool reload = false;
};

struct OperateCase {
    std::string name;
    WeaponDef weapon;
    // State before the step.
    std::uint32_t ammo;
    // Seconds until the next shot may leave. After a step it can be below zero: time already run
    // past the moment the weapon was ready.
    float cooldown;
    // Empty means that no reload is in progress.
    std::optional<float> reload_left;
    float swap_left;
    Trigger trigger;
    float dt;
    // After it.
    std::uint32_t fired;
    std::uint32_t ammo_after;
    float cooldown_after;
    std::optional<float> reload_after;
};

// A step adds the interval for each shot and subtracts its own length. At 0.1 s, shots leave at 0,
// 0.1, 0.2 and 0.3 of a 0.35 s step, and the cooldown ends at 0.4 - 0.35 = 0.05; with two rounds
// it ends at 0.2 - 0.35 = -0.15. Melee swings at 0, 0.6 and 1.2 in 1.3 s, leaving 1.8 - 1.3 = 0.5.
// With the trigger released, 0.03 - 0.1 is cut off at 0.
TEST(LoadoutOperate, FiresWhatTheStepAllowsAndNothingMore) {
    // In the rows that end a reload or a swap, 0.01 s of the frame passes before the weapon is
    // ready, yet the whole frame comes off the cooldown: one shot leaves 0.085 - 1/60.
    const WeaponDef thompson = auto_gun(0.085f);
    const std::optional<float> none;
    const OperateCase cases[] = {
        {"auto: four rounds leave in one 0.35 s step",
         auto_gun(0.1f),
         30,
         0.0f,
         none,
         0.0f,
         {.held = true},
         0.35f,
         4,
         26,
         0.05f,
         none},
        {"auto: still cooling down", auto_gun(0.1f), 30, 0.05f, none, 0.0f, {.held = true}, 0.02f, 0, 30, 0.03f, none},
        {"auto: releasing the trigger drops the debt",
         auto_gun(0.1f),
         30,
         0.03f,
         none,
         0.0f,
         {},
         0.1f,
         0,
         30,
         0.0f,
         none},
        {"auto: the last round starts the reload at once",
         auto_gun(0.1f),
         2,
         0.0f,
         none,
         0.0f,
         {.held = true},
         0.35f,
         2,
         0,
         -0.15f,
         2.0f},
        {"auto: an empty magazine reloads while cooling down",
         auto_gun(0.1f),
         0,
         0.05f,
         none,
         0.0f,
         {.held = true},
         0.01f,
         0,
         0,
         0.04f,
         2.0f},
        {"semi: one round per press however long the step",
         semi_gun(),
         10,
         0.0f,
         none,
         0.0f,
         {.held = true, .pressed = true},
         0.35f,
         1,
         9,
         -0.15f,
         none},
        {"semi: holding without a new press fires nothing",
         semi_gun(),
         10,
         0.0f,
         none,
         0.0f,
         {.held = true},
         0.35f,
         0,
         10,
         0.0f,
         none},
        {"semi: an empty magazine reloads instead of firing",
         semi_gun(),
         0,
         0.0f,
         none,
         0.0f,
         {.pressed = true},
         frame,
         0,
         0,
         -frame,
         2.5f},
        {"melee: swings every interval of the step",
         pan(),
         0,
         0.0f,
         none,
         0.0f,
         {.held = true},
         1.3f,
         3,
         0,
         0.5f,
         none},
        {"melee: the reload key does nothing",
         pan(),
         0,
         0.0f,
         none,
         0.0f,
         {.held = true, .reload = true},
         frame,
         1,
         0,
         0.6f - frame,
         none},
        {"reload key with a full magazine does nothing",
         auto_gun(0.1f),
         30,
         0.0f,
         none,
         0.0f,
         {.held = true, .reload = true},
         frame,
         1,
         29,
         0.1f - frame,
         none},
        {"reload key with rounds missing reloads and holds fire",
         auto_gun(0.1f),
         10,
         0.0f,
         none,
         0.0f,
         {.held = true, .reload = true},
         frame,
         0,
         10,
         0.0f,
         2.0f},
        {"reloading holds fire and banks no time",
         auto_gun(0.1f),
         0,
         0.0f,
         1.0f,
         0.0f,
         {.held = true},
         0.1f,
         0,
         0,
         0.0f,
         0.9f},
        {"the step that ends a reload fires only what fits in it",
         thompson,
         0,
         0.0f,
         0.01f,
         0.0f,
         {.held = true},
         frame,
         1,
         29,
         0.085f - frame,
         none},
        {"swapping holds fire and banks no time",
         auto_gun(0.1f),
         30,
         0.0f,
         none,
         0.4f,
         {.held = true},
         0.1f,
         0,
         30,
         0.0f,
         none},
        {"the step that ends a swap fires only what fits in it",
         thompson,
         30,
         0.0f,
         none,
         0.01f,
         {.held = true},
         frame,
         1,
         29,
         0.085f - frame,
         none},
    };
    for (const OperateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Loadout loadout;
        loadout.chain = {c.weapon};
        loadout.weapon = c.weapon;
        loadout.ammo = c.ammo;
        loadout.cooldown = c.cooldown;
        loadout.reload_left = c.reload_left;
        loadout.swap_left = c.swap_left;
        InputState input;
        input.fire_held = c.trigger.held;
        input.fire_pressed = c.trigger.pressed;
        input.reload = c.trigger.reload;

        EXPECT_EQ(loadout.operate(input, c.dt), c.fired);
        EXPECT_EQ(loadout.ammo, c.ammo_after);
        EXPECT_NEAR(loadout.cooldown, c.cooldown_after, 1e-6f);
        // An ASSERT, since the dereference below needs both sides to hold a value. A mismatch ends
        // the whole test, so later rows do not run.
        ASSERT_EQ(loadout.reload_left.has_value(), c.reload_after.has_value());
        if (c.reload_after) {
            EXPECT_NEAR(*loadout.reload_left, *c.reload_after, 1e-6f);
        }
        EXPECT_GE(loadout.swap_left, 0.0f);
    }
}

TEST(LoadoutOperate, HoldingTheTriggerThroughReloadsAndSwapsBanksNoShots) {
    // A three-round magazine with a quick reload, held down for four seconds of 60 Hz frames.
    Loadout loadout;
    loadout.chain = {auto_gun(0.085f, 3, 0.5f)};
    // Taking up the weapon also starts a swap, so the first shot has to wait for that to run out.
    loadout.equip(0);
    InputState input;
    input.fire_held = true;

    int rounds = 0;
    int reload_ends = 0;
    for (int step = 0; step < 240; ++step) {
        // Read before operate, which may end the reload or the swap within the call; comparing
        // before and after is how the loop notices the end.
        const bool was_reloading = loadout.reload_left.has_value();
        const bool was_swapping = loadout.swap_left > 0.0f;
        const std::uint32_t fired = loadout.operate(input, frame);
        rounds += static_cast<int>(fired);
        // While the weapon cannot fire, no time is owed to it.
        if (loadout.reload_left || loadout.swap_left > 0.0f) {
            // Holds after the shot that empties the magazine too: a frame is shorter than the
            // interval, so that shot leaves the cooldown above 0. A long step can start a reload
            // with a negative cooldown, as the table's -0.15 row shows.
            EXPECT_GE(loadout.cooldown, 0.0f);
        }
        if ((was_reloading && !loadout.reload_left) || (was_swapping && loadout.swap_left == 0.0f)) {
            ++reload_ends;
            EXPECT_EQ(fired, 1u) << "step " << step;  // one round fits in 1/60 s at 0.085 s
        }
        EXPECT_LE(fired, 1u) << "step " << step;
    }
    // A cycle takes about 0.69 s, so four seconds hold some 5.8 cycles or 17 rounds. The bounds
    // leave room for the initial swap and for reloads and shots that fall on whole frames.
    EXPECT_GE(reload_ends, 4);
    // Each cycle: the swap or reload ends, then three rounds 0.085 s apart, then 0.5 s of
    // reload. Four seconds hold about 4 / (0.5 + 2 x 0.085 + a frame) cycles of three.
    EXPECT_GT(rounds, 12);
    EXPECT_LT(rounds, 20);
}

TEST(LoadoutEquip, AdvancingTakesUpTheNextWeaponFreshly) {
    Loadout loadout;
    loadout.chain = {auto_gun(), semi_gun(), pan()};
    loadout.equip(0);
    EXPECT_EQ(loadout.slot, 0u);
    EXPECT_EQ(loadout.ammo, 30u);
    EXPECT_FLOAT_EQ(loadout.swap_left, 0.4f);

    // Leftovers of the first weapon, chosen to differ from the fresh values expected below, so a
    // field that advance does not reset shows up.
    loadout.ammo = 3;
    loadout.cooldown = 0.07f;
    loadout.reload_left = 1.0f;
    loadout.swap_left = 0.0f;
    ASSERT_TRUE(loadout.advance());
    EXPECT_EQ(loadout.slot, 1u);
    EXPECT_EQ(loadout.weapon, semi_gun());
    EXPECT_EQ(loadout.ammo, 10u);
    EXPECT_EQ(loadout.cooldown, 0.0f);
    EXPECT_FALSE(loadout.reload_left);
    EXPECT_FLOAT_EQ(loadout.swap_left, 0.4f);

    ASSERT_TRUE(loadout.advance());
    EXPECT_EQ(loadout.weapon, pan());
    // Differs from the full 0.4 s, so the checks can tell an untouched loadout from one that took
    // up its last weapon again.
    loadout.swap_left = 0.1f;
    EXPECT_FALSE(loadout.advance()) << "the pan is the last slot";
    EXPECT_EQ(loadout.slot, 2u);
    EXPECT_FLOAT_EQ(loadout.swap_left, 0.1f);
}

// ---- Health ------------------------------------------------------------------------------

TEST(Health, HealsAFullBarInSevenAndAHalfSecondsAfterFiveQuietOnes) {
    float health = 60.0f;
    float since_hit = 0.0f;
    // since_hit carries over from call to call: 4.9 s after this one and 5 s after the next.
    // Before 5 s nothing is healed.
    heal(health, 100.0f, since_hit, 4.9f);
    EXPECT_EQ(health, 60.0f);
    heal(health, 100.0f, since_hit, 0.1f);  // reaches 5 s: heals for this step already
    // 100 / 7.5 is 13.33 per second, so 0.1 s gives 1.33 and the health stands at 61.33. The
    // missing 38.67 take the 2.9 s of the next call.
    EXPECT_NEAR(health, 60.0f + 100.0f / 7.5f * 0.1f, 1e-4f);
    heal(health, 100.0f, since_hit, 2.9f);
    EXPECT_NEAR(health, 100.0f, 1e-3f);
    heal(health, 100.0f, since_hit, 1.0f);
    EXPECT_EQ(health, 100.0f) << "never beyond the full bar";

    float respawn_in = 3.0f;
    // The time left carries over between the calls: 3 - 2 leaves 1, which is not yet due; the
    // second call brings it to 0, and 0 is due.
    EXPECT_FALSE(respawn_due(respawn_in, 2.0f));
    EXPECT_TRUE(respawn_due(respawn_in, 1.0f));
}

// ---- Moving and aiming -------------------------------------------------------------------

TEST(Movement, SubStepsAreAtMostAHundredAndTwentiethOfASecond) {
    // 0.05 s times 120 gives 6. Zero, negative and NaN times give 1, so the count can be divided
    // by. Huge times stop at 2^20: uncapped, 1e9 s would need 1.2e11 steps, more than a 32-bit
    // count holds.
    const std::pair<float, std::uint32_t> cases[] = {
        {0.05f, 6},  {frame, 2}, {0.008333334f, 1}, {0.0f, 1},        {-1.0f, 1},
        {1.0f, 120}, {nan, 1},   {inf, 1u << 20},   {1e9f, 1u << 20},
    };
    for (const auto& [dt, substeps] : cases) EXPECT_EQ(movement_substeps(dt), substeps) << dt;
}

TEST(Movement, WalksByTheKeysAtWalkingOrSprintingSpeed) {
    struct Case {
        std::string name;
        MoveAxis axis;
        bool sprint;
        Vec2 expected;  // after one second from the origin
    };
    const float diagonal = 4.5f / std::sqrt(2.0f);
    // The axis' second component points north, so it lowers z. An axis longer than 1 is brought
    // down to length 1, about 3.18 m along each direction on a diagonal, while 0.5 keeps half
    // speed. One component that is not finite cancels the whole move: (NaN, 1) does not walk north
    // either.
    const Case cases[] = {
        {"right walks east", {1, 0}, false, {4.5f, 0.0f}},
        {"up walks north, towards -z", {0, 1}, false, {0.0f, -4.5f}},
        {"down and left", {-1, -1}, false, {-diagonal, diagonal}},
        {"diagonals are not faster", {1, 1}, false, {diagonal, -diagonal}},
        {"sprinting", {1, 0}, true, {6.5f, 0.0f}},
        {"a short axis is not stretched", {0.5f, 0}, false, {2.25f, 0.0f}},
        {"a NaN component moves nowhere", {nan, 1}, false, {0.0f, 0.0f}},
        {"an infinite component moves nowhere", {inf, 0}, false, {0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputState input;
        input.move_axis = c.axis;
        input.sprint = c.sprint;
        // One second from the origin with no other bodies and no pieces, so the end position
        // equals the velocity.
        const Vec2 end = walk({}, input, fixtures::tuning(), 1.0f, {}, {});
        EXPECT_NEAR(end.x, c.expected.x, 1e-4f);
        EXPECT_NEAR(end.z, c.expected.z, 1e-4f);
    }
}

TEST(Movement, BodiesKeepTwoRadiiApartAndPiecesPushOut) {
    InputState east;
    east.move_axis = {1, 0};
    const Vec2 other{2.0f, 0.0f};
    // Unhindered, the body would reach x = 4.5. The other one at 2 holds it at 2 - 2 x 0.3 = 1.4.
    const Vec2 end = walk({}, east, fixtures::tuning(), 1.0f, std::span(&other, 1), {});
    EXPECT_NEAR(end.x, 1.4f, 1e-5f);
    EXPECT_EQ(end.z, 0.0f);

    // A body standing exactly on another is put south of it.
    const Vec2 on_top{0.0f, 0.0f};
    // Equal centres give no direction to push along, and dividing by their zero distance would
    // give NaN, so a fixed direction, +z, has to be used.
    const Vec2 pushed = walk({}, InputState{}, fixtures::tuning(), frame, std::span(&on_top, 1), {});
    EXPECT_EQ(pushed, (Vec2{0.0f, 0.6f}));

    // A wall stops the body at its radius from the face.
    const Piece wall = piece(PieceKind::Wall, {3.0f, 0.0f}, {1.0f, 4.0f});
    // The near face is at 3 - 0.5 = 2.5, and the radius of 0.3 leaves the centre at 2.2.
    const Vec2 stopped = walk({}, east, fixtures::tuning(), 1.0f, {}, std::span(&wall, 1));
    EXPECT_NEAR(stopped.x, 2.2f, 1e-5f);
}

TEST(Aim, FacesTheAimPointWhenItGivesADirection) {
    struct Case {
        std::string name;
        Vec2 aim_at;
        Vec2 expected;
    };
    // Not a direction that the rows aim in, so keeping it can be told from turning.
    const Vec2 before{0.0f, 1.0f};
    // (3, -4) is 5 long, which gives (0.6, -0.8). At 3e38 both coordinates are finite, but their
    // squares overflow float to infinity, so no length can be worked out from them.
    const Case cases[] = {
        {"towards the point", {3.0f, -4.0f}, {0.6f, -0.8f}},
        {"a point on the body keeps the aim", {0.0f, 0.0f}, before},
        {"a point within a millimetre keeps the aim", {0.0009f, 0.0f}, before},
        {"NaN keeps the aim", {nan, 1.0f}, before},
        {"an infinite point keeps the aim", {inf, 0.0f}, before},
        {"a point too far to measure keeps the aim", {3e38f, 3e38f}, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec2 aim = face(before, {}, c.aim_at);
        EXPECT_NEAR(aim.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(aim.z, c.expected.z, 1e-6f);
    }
    EXPECT_EQ(unit_or({0.0f, 0.0f}, {1.0f, 0.0f}), (Vec2{1.0f, 0.0f}));
    EXPECT_EQ(unit_or({0.0f, -2.0f}, {1.0f, 0.0f}), (Vec2{0.0f, -1.0f}));
}

// ---- Spread ------------------------------------------------------------------------------

TEST(Spread, DeviatesUniformlyWithinTheSpreadEitherSide) {
    const Vec2 east{1.0f, 0.0f};
    const float spread = 8.0f * 0.017453292f;
    struct Case {
        std::uint32_t r;
        float angle;
    };
    // The number maps linearly to the angle: (r / 2^31 - 1) x spread. For 3 x 2^30 that is 1.5 -
    // 1, half the spread.
    const Case cases[] = {
        {0u, -spread},              // the least number gives the full turn one way
        {1u << 31, 0.0f},           // the middle number keeps the aim
        {3u << 30, spread / 2.0f},  // three quarters: half the spread the other way
        {0xffffffffu, spread},      // the greatest: a hair short in double, the full turn in float
    };
    for (const Case& c : cases) {
        const Vec2 d = stray(east, 8.0f, c.r);
        EXPECT_NEAR(std::atan2(d.z, d.x), c.angle, 1e-6f) << c.r;
        EXPECT_NEAR(length(d), 1.0f, 1e-6f);
    }
    // The middle number leaves the aim exactly as it was, and the turn is counter-clockwise
    // in (x, z): a positive angle turns east towards +z.
    EXPECT_EQ(stray({0.6f, 0.8f}, 8.0f, 1u << 31), (Vec2{0.6f, 0.8f}));
    EXPECT_GT(stray(east, 8.0f, 0xffffffffu).z, 0.0f);
    // No spread: the aim, whatever the number.
    EXPECT_EQ(stray({0.6f, 0.8f}, 0.0f, 12345u), (Vec2{0.6f, 0.8f}));
}

// ---- Pruned piece queries ----------------------------------------------------------------

// The plain algorithm: every bullet-blocking piece in list order, the least t wins.
SegmentHit plain_first_hit(std::span<const Piece> pieces, Vec2 from, Vec2 to) {
    SegmentHit best;
    for (const Piece& p : pieces) {
        if (!blocks_bullets(p.kind)) continue;
        const SegmentHit hit = segment_entry(p, from, to);
        if (hit.hit && (!best.hit || hit.t < best.t)) best = hit;
    }
    return best;
}

bool plain_blocked(std::span<const Piece> pieces, Vec2 from, Vec2 to) {
    for (const Piece& p : pieces)
        if (blocks_bullets(p.kind) && segment_entry(p, from, to).hit) return true;
    return false;
}

TEST(BlockersAgreeWithThePlainAlgorithm, OnRandomPiecesAndSegments) {
    std::mt19937 gen(20240611);
    const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); };
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen); };
    // Mostly exact turns, where sine or cosine is at or near zero, and both signs of zero. The
    // pick(7) that indexes this list must match its length.
    const float turns[] = {0.0f, 35.0f, 180.0f, 200.0f, 90.0f, -0.0f, 215.0f};

    auto hangar = builtin::map("hangar");
    ASSERT_TRUE(hangar) << hangar.error();
    const auto shell = hangar->shell();
    // The map holds its shell apart from its pieces, so the two are joined to give layout 0 the
    // full list.
    std::vector<Piece> hangar_pieces(shell.begin(), shell.end());
    hangar_pieces.insert(hangar_pieces.end(), hangar->pieces.begin(), hangar->pieces.end());

    long compared = 0;
    long hits = 0;
    for (int layout = 0; layout < 60; ++layout) {
        std::vector<Piece> pieces;
        if (layout == 0) {
            pieces = hangar_pieces;
        } else {
            const int count = 1 + pick(30);
            for (int i = 0; i < count; ++i) {
                const float rotation = pick(3) == 0 ? uniform(-400.0f, 400.0f) : turns[pick(7)];
                pieces.push_back(piece(static_cast<PieceKind>(pick(8)),
                                       {uniform(-20.0f, 20.0f), uniform(-20.0f, 20.0f)},
                                       {uniform(0.05f, 8.0f), uniform(0.05f, 8.0f)}, rotation));
            }
        }
        Blockers blockers;
        blockers.track(pieces);

        for (int s = 0; s < 3000; ++s) {
            Vec2 from{uniform(-25.0f, 25.0f), uniform(-25.0f, 25.0f)};
            Vec2 to;
            const Piece& near = pieces[static_cast<std::size_t>(pick(static_cast<int>(pieces.size())))];
            // The corners come in order round the rectangle: the case along an edge takes k and (k
            // + 1) % 4 as the two ends of one side.
            const auto corners = near.footprint();
            switch (pick(9)) {
                case 0:  // a bullet's step in a random direction
                    to = from + Vec2{uniform(-2.0f, 2.0f), uniform(-2.0f, 2.0f)};
                    break;
                case 8:  // a line of sight across the floor
                    to = {uniform(-25.0f, 25.0f), uniform(-25.0f, 25.0f)};
                    break;
                case 1:  // ending exactly on a corner
                    to = corners[static_cast<std::size_t>(pick(4))];
                    break;
                case 2: {  // grazing a corner from afar, a hair either side
                    const Vec2 corner = corners[static_cast<std::size_t>(pick(4))];
                    const Vec2 offset{uniform(-1e-5f, 1e-5f), uniform(-1e-5f, 1e-5f)};
                    // Doubling the way puts the corner, shifted by up to 1e-5 on either axis, at
                    // the middle of the segment. Rounding can decide such a case, and a pruning
                    // test that is too tight would skip a piece that the plain version reports.
                    to = from + (corner + offset - from) * 2.0f;
                    break;
                }
                case 3: {  // along an edge
                    const std::size_t k = static_cast<std::size_t>(pick(4));
                    // Starts half an edge length before corner k on the line of that edge, so the
                    // segment runs along the side and enters at about t = 1/3.
                    from = corners[k] + (corners[k] - corners[(k + 1) % 4]) * 0.5f;
                    to = corners[(k + 1) % 4];
                    break;
                }
                case 4:  // zero length
                    to = from;
                    break;
                case 5:  // long and far out
                    // Coordinates reach 250000, where neighbouring floats are about 0.016 m apart,
                    // so a pruning margin fit for the hangar's size would be too small. Ending at
                    // the mirrored point keeps the segment passing through the origin, among the
                    // pieces.
                    from = from * 1e4f;
                    to = Vec2{} - from;
                    break;
                case 6: {  // a point near a face, then towards the centre
                    const Vec2 corner = corners[static_cast<std::size_t>(pick(4))];
                    from = corner + Vec2{uniform(-0.01f, 0.01f), uniform(-0.01f, 0.01f)};
                    to = near.at;
                    break;
                }
                default:  // not finite
                    // Ordered comparisons with NaN are false, so "skip if outside" and "keep if
                    // inside" treat it differently. The pruned query must come to the same answer
                    // as the plain one even then.
                    to = pick(2) == 0 ? Vec2{nan, from.z} : Vec2{from.x, inf};
                    break;
            }
            const SegmentHit expected = plain_first_hit(pieces, from, to);
            const SegmentHit got = blockers.first_hit(from, to);
            ASSERT_EQ(got.hit, expected.hit) << "layout " << layout << " sample " << s;
            if (expected.hit) {
                // On hits t must match to the last bit; on misses its value is left open.
                ASSERT_EQ(bits(got.t), bits(expected.t)) << "layout " << layout << " sample " << s;
                ++hits;
            }
            ASSERT_EQ(blockers.blocked(from, to), plain_blocked(pieces, from, to))
                << "layout " << layout << " sample " << s;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 60 * 3000);
    EXPECT_GT(hits, compared / 10) << "the samples must meet pieces often enough to prove anything";
}

TEST(BodyEntryAgreesWithThePlainAlgorithm, OnRandomSegmentsAndBodies) {
    std::mt19937 gen(77);
    const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); };
    long hits = 0;
    for (int s = 0; s < 200000; ++s) {
        const Vec2 centre{uniform(-20.0f, 20.0f), uniform(-20.0f, 20.0f)};
        Vec2 from = centre + Vec2{uniform(-3.0f, 3.0f), uniform(-3.0f, 3.0f)};
        Vec2 to = from + Vec2{uniform(-2.0f, 2.0f), uniform(-2.0f, 2.0f)};
        switch (s % 6) {
            case 1: {  // ending right at the rim, a hair either side
                const float a = uniform(0.0f, 6.2831853f);
                // With a start outside the circle the entry falls close to t = 1, so a millionth
                // of a metre decides whether the segment reaches the body at all.
                to = centre + Vec2{std::cos(a), std::sin(a)} * (body_radius + uniform(-1e-6f, 1e-6f));
                break;
            }
            case 2: {  // grazing the rim from afar
                const float a = uniform(0.0f, 6.2831853f);
                const Vec2 rim = centre + Vec2{std::cos(a), std::sin(a)} * body_radius;
                const Vec2 along{-std::sin(a), std::cos(a)};
                from = rim - along * uniform(0.1f, 3.0f);
                // along is the tangent at the rim point. A negative amount stops the segment
                // before that point; otherwise it touches the circle there, and rounding decides
                // between hit and miss.
                to = rim + along * uniform(-0.5f, 3.0f);
                break;
            }
            case 3:  // far out
                from = from * 1e4f;
                to = to * -1e4f;
                break;
            case 4:  // not finite
                // Samples in this case have s % 12 equal to 4 or 10, so NaN and infinity take
                // turns.
                to = s % 12 == 4 ? Vec2{nan, to.z} : Vec2{to.x, -inf};
                break;
            default:
                break;
        }
        // The reference is the general query with the same radius, whose own results the collision
        // tests check against a table.
        const SegmentHit expected = segment_circle_entry(from, to, centre, body_radius);
        const SegmentHit got = body_entry(from, to, centre);
        ASSERT_EQ(got.hit, expected.hit) << "sample " << s;
        if (expected.hit) {
            ASSERT_EQ(bits(got.t), bits(expected.t)) << "sample " << s;
            ++hits;
        }
    }
    EXPECT_GT(hits, 20000) << "the samples must meet bodies often enough to prove anything";
}

TEST(Blockers, FollowTheListTheyAreGiven) {
    std::vector<Piece> pieces{piece(PieceKind::Crate, {5.0f, 0.0f}, {1.0f, 1.0f})};
    Blockers blockers;
    // track runs again after the list changes and before the next query; the test edits the pieces
    // in place and does not ask for answers in between.
    blockers.track(pieces);
    EXPECT_TRUE(blockers.first_hit({0.0f, 0.0f}, {10.0f, 0.0f}).hit);

    pieces[0].at.z = 3.0f;  // moved out of the way
    blockers.track(pieces);
    EXPECT_FALSE(blockers.first_hit({0.0f, 0.0f}, {10.0f, 0.0f}).hit);

    // Back in the path, so that the kind alone can explain the miss that follows.
    pieces[0].at.z = 0.0f;
    pieces[0].kind = PieceKind::Cabin;  // bullets fly through cabins
    blockers.track(pieces);
    EXPECT_FALSE(blockers.blocked({0.0f, 0.0f}, {10.0f, 0.0f}));
}

// ---- Settling a bullet's step ------------------------------------------------------------

TEST(Landing, TheBodyWinsATieWithTheWallAndOtherwiseTheNearerStops) {
    struct Case {
        std::string name;
        SegmentHit wall;
        SegmentHit body;
        float range_left;
        Landing expected;
    };
    // The step is 1.5 m long. With 30 m of range the bullet flies on with 28.5 left; with exactly
    // 1.5 it ends at 0, and 0 counts as used up. An empty hit stands for nothing met.
    const Case cases[] = {
        {"open air", {}, {}, 30.0f, Landing::Flying},
        {"open air, range used up", {}, {}, 1.5f, Landing::Spent},
        {"a body, no wall", {}, {true, 0.5f}, 30.0f, Landing::Body},
        {"a body before the wall", {true, 0.6f}, {true, 0.5f}, 30.0f, Landing::Body},
        {"a body exactly at the wall", {true, 0.5f}, {true, 0.5f}, 30.0f, Landing::Body},
        {"a body behind the wall", {true, 0.4f}, {true, 0.5f}, 30.0f, Landing::Wall},
        {"a wall, no body", {true, 0.4f}, {}, 30.0f, Landing::Wall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bullet bullet{{1.0f, 2.0f}, {1.0f, 0.0f}, 20.0f, c.range_left};
        // The wall's hit travels inside the flight, while the body's is handed to land separately.
        const Flight flight{bullet.position, {2.5f, 2.0f}, 1.5f, c.wall, {}};
        const Bullet before = bullet;
        EXPECT_EQ(land(bullet, flight, c.body), c.expected);
        if (c.expected == Landing::Flying || c.expected == Landing::Spent) {
            EXPECT_EQ(bullet.position, flight.end);
            EXPECT_EQ(bullet.range_left, c.range_left - 1.5f);
        } else {
            EXPECT_EQ(bullet, before) << "a stopped bullet is left as it was";
        }
    }
}

}  // namespace
}  // namespace vb
