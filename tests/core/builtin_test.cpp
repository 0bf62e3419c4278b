// Built-in content: the exact Hangar map, weapons and movement tuning, their shipped file
// copies, and the chains rolled from the built-in weapons.
#include "core/builtin.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "core/rng.hpp"

namespace vb {
namespace {

// The path is joined to VOLBRAND_SOURCE_DIR, so the test does not depend on the directory it is
// started from. Binary mode stops line endings from being translated on the way in. A file that
// cannot be opened records a failure and yields an empty string, and the caller's comparison still
// runs.
std::string file_text(const std::string& relative) {
    std::ifstream file(std::string(VOLBRAND_SOURCE_DIR) + "/" + relative, std::ios::binary);
    // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a string.
    EXPECT_TRUE(file) << relative;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The comparison is byte for byte, so an edit made to only one of the two copies fails here, even
// one that parses to the same values, such as a changed comment or line ending.
TEST(BuiltinTexts, TheAssetFilesHoldTheSameBytes) {
    EXPECT_EQ(file_text("assets/maps/hangar.ron"), builtin::hangar_text());
    EXPECT_EQ(file_text("assets/weapons.ron"), builtin::weapons_text());
    EXPECT_EQ(file_text("assets/movement.ron"), builtin::movement_text());
}

// This searches the text and not the parsed map, since 2.90 and 2.9 parse to the same number and
// only the text can tell them apart.
TEST(BuiltinTexts, CoordinatesAreWrittenAsInTheTables) {
    for (const char* written : {"(1.420, 2.027)", "(2.2, 2.90)", "(-4.48, -6.39)", "(0.244, 0.348)"}) {
        EXPECT_NE(builtin::hangar_text().find(written), std::string_view::npos) << written;
    }
}

// ---- Movement --------------------------------------------------------------------------------

TEST(BuiltinMovement, WalksAndSprints) {
    const auto movement = builtin::movement();
    ASSERT_TRUE(movement) << movement.error();
    // Exact comparison works here because 4.5 and 6.5 have exact binary forms.
    EXPECT_EQ(movement->walk_speed, 4.5f);
    EXPECT_EQ(movement->sprint_speed, 6.5f);
}

// ---- Weapons ---------------------------------------------------------------------------------

TEST(BuiltinWeapons, TheChainHasFifteenSlotsEndingWithThePan) {
    const auto arsenal = builtin::weapons();
    ASSERT_TRUE(arsenal) << arsenal.error();
    using enum Category;
    // Order counts as well as number: 3 + 3 + 2 + 1 + 2 + 3 + 1 = 15. The runs therefore start at
    // slots 0, 3, 6, 8, 9, 11 and 14, and the chain-rolling test below relies on these offsets.
    EXPECT_EQ(arsenal->chain, (std::vector{Smg, Smg, Smg, AssaultRifle, AssaultRifle, AssaultRifle, Dmr, Dmr, Sniper,
                                           Shotgun, Shotgun, Pistol, Pistol, Pistol, Melee}));
}

TEST(BuiltinWeapons, TheTableExactly) {
    using enum Category;
    // Only two fire modes get short names. Melee is both a category and a fire mode, so bringing
    // in both enums whole would clash, and the Pan row spells out FireMode::Melee.
    constexpr FireMode Auto = FireMode::Auto, Semi = FireMode::Semi;
    // Left-out fields take their defaults: magazine 0, reload 0, pellets 1, spread 0.
    const WeaponDef expected[] = {
        {"UMP45", Smg, Auto, 22, 0.1f, 30, 2.0f, 1, 3.0f, 30},
        {"Vector", Smg, Auto, 18, 0.055f, 25, 1.8f, 1, 3.5f, 25},
        {"Uzi", Smg, Auto, 16, 0.048f, 25, 1.6f, 1, 4.0f, 22},
        {"Thompson", Smg, Auto, 22, 0.085f, 30, 2.2f, 1, 3.0f, 28},
        {"M416", AssaultRifle, Auto, 30, 0.085f, 30, 2.1f, 1, 2.0f, 45},
        {"AKM", AssaultRifle, Auto, 36, 0.1f, 30, 2.3f, 1, 2.8f, 45},
        {"SCAR-L", AssaultRifle, Auto, 30, 0.096f, 30, 2.2f, 1, 2.0f, 45},
        {"Groza", AssaultRifle, Auto, 32, 0.08f, 30, 2.4f, 1, 2.5f, 40},
        {"SKS", Dmr, Semi, 45, 0.2f, 10, 2.5f, 1, 0.8f, 60},
        {"Mini14", Dmr, Semi, 40, 0.15f, 20, 2.4f, 1, 0.6f, 60},
        {"SLR", Dmr, Semi, 50, 0.22f, 10, 2.6f, 1, 1.0f, 60},
        {"Kar98k", Sniper, Semi, 110, 1.2f, 5, 3.0f, 1, 0.2f, 80},
        {"M24", Sniper, Semi, 115, 1.1f, 5, 3.0f, 1, 0.2f, 80},
        {"AWM", Sniper, Semi, 140, 1.4f, 5, 3.5f, 1, 0.1f, 90},
        {"S686", Shotgun, Semi, 12, 0.25f, 2, 2.5f, 9, 8.0f, 14},
        {"S1897", Shotgun, Semi, 12, 0.9f, 5, 3.0f, 9, 7.0f, 15},
        {"S12K", Shotgun, Semi, 10, 0.3f, 5, 2.8f, 9, 9.0f, 13},
        {"P92", Pistol, Semi, 22, 0.15f, 15, 1.5f, 1, 2.0f, 25},
        {"P1911", Pistol, Semi, 30, 0.18f, 7, 1.7f, 1, 2.0f, 25},
        {"R1895", Pistol, Semi, 50, 0.35f, 7, 2.6f, 1, 1.5f, 30},
        {"Pan", Melee, FireMode::Melee, 60, 0.6f, 0, 0.0f, 1, 0.0f, 1.4f},
    };
    const auto arsenal = builtin::weapons();
    ASSERT_TRUE(arsenal) << arsenal.error();
    // Asserted before the loop, which indexes the loaded weapons by the length of the expected
    // table and would read past the end of a shorter list.
    ASSERT_EQ(arsenal->weapons.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // Whole definitions are compared in table order and without tolerance, so moving a row
        // fails just as changing a value does.
        EXPECT_EQ(arsenal->weapons[i], expected[i]) << "weapon " << i << " " << expected[i].name;
    }
}

TEST(BuiltinWeapons, SnipersKillWithOneHitAndThePanWithTwo) {
    const auto arsenal = builtin::weapons();
    ASSERT_TRUE(arsenal) << arsenal.error();
    // The weakest sniper in the table does 110, which clears the bound of 100. The pan's 60 stays
    // under it, and two blows make 120.
    for (const WeaponDef* sniper : arsenal->pool(Category::Sniper)) {
        EXPECT_GT(sniper->damage, 100.0f) << sniper->name;
    }
    const auto pans = arsenal->pool(Category::Melee);
    // Asserted first because pans[0] would be out of range in an empty pool.
    ASSERT_EQ(pans.size(), 1u);
    EXPECT_LT(pans[0]->damage, 100.0f);
    EXPECT_GE(2.0f * pans[0]->damage, 100.0f);
}

TEST(BuiltinWeapons, EveryRolledChainFollowsTheRunRules) {
    const auto arsenal = builtin::weapons();
    ASSERT_TRUE(arsenal) << arsenal.error();
    // Collects the distinct names of a run of slots. The set is as large as the run only when no
    // name repeats: Uzi, Vector, Uzi gives 2 instead of 3. The lambda checks no bounds, so the
    // chain's length has to be asserted before it is called.
    const auto names = [](const Chain& chain, std::size_t first, std::size_t count) {
        std::set<std::string> result;
        for (std::size_t i = first; i < first + count; ++i) result.insert(chain[i].name);
        return result;
    };
    // Gathers the weapon of slot 0 over all the seeds, to show that every Smg can open a chain and
    // not just that the three in one chain differ.
    std::set<std::string> first_slots;
    for (std::uint64_t seed = 0; seed < 1000; ++seed) {
        // Seeding before each roll makes it repeatable: the seed printed with a failure is enough
        // to roll the same chain again.
        rng::seed(seed);
        const Chain chain = arsenal->build_chain();
        ASSERT_EQ(chain.size(), 15u);
        for (std::size_t i = 0; i < chain.size(); ++i) {
            EXPECT_EQ(chain[i].category, arsenal->chain[i]) << "seed " << seed << ", slot " << i;
        }
        EXPECT_EQ(chain.back().name, "Pan") << "seed " << seed;
        EXPECT_EQ(names(chain, 0, 3).size(), 3u) << "three different Smgs, seed " << seed;
        EXPECT_EQ(names(chain, 3, 3).size(), 3u) << "three different rifles, seed " << seed;
        EXPECT_EQ(names(chain, 6, 2).size(), 2u) << "two different Dmrs, seed " << seed;
        EXPECT_EQ(names(chain, 9, 2).size(), 2u) << "two different shotguns, seed " << seed;
        // The table has just three pistols for three slots, so the names themselves can be
        // checked. A set ignores the order in which they were rolled.
        EXPECT_EQ(names(chain, 11, 3), (std::set<std::string>{"P1911", "P92", "R1895"}))
            << "all three pistols, seed " << seed;
        first_slots.insert(chain[0].name);
    }
    // If each of the four Smgs were equally likely, the chance of one never coming first in 1000
    // rolls would be 0.75 to the power 1000, so a missing name points to the roll and not to luck.
    EXPECT_EQ(first_slots, (std::set<std::string>{"Thompson", "UMP45", "Uzi", "Vector"}));
}

// ---- The Hangar map --------------------------------------------------------------------------

TEST(BuiltinMap, OnlyHangarByItsExactName) {
    // Near misses: other capitals, a trailing space, nothing at all and the file's name. The error
    // must quote the name untouched, so the third reads 'hangar ' with its space.
    for (const char* name : {"Hangar", "HANGAR", "hangar ", "", "x", "hangar.ron"}) {
        const auto map = builtin::map(name);
        ASSERT_FALSE(map) << name;
        EXPECT_EQ(map.error(), std::string("no map called '") + name + "'; available maps: hangar");
    }
}

// Lists the 21 pieces before the turned copies: 6 unique ones, then 15 that are copied. The loaded
// map holds 6 + 15 + 15 = 36, and the last 15 are left to the next test.
TEST(BuiltinMap, TheFilePiecesExactly) {
    using enum PieceKind;
    struct Expected {
        PieceKind kind;
        Vec2 at, size;
        float rotation_deg;
        bool unique;
    };
    const Expected expected[] = {
        {Pad, {0.0f, 0.0f}, {10.0f, 10.0f}, 0.0f, true},
        {Helicopter, {1.420f, 2.027f}, {2.6f, 2.05f}, 35.0f, true},
        {Cabin, {0.244f, 0.348f}, {2.6f, 2.15f}, 35.0f, true},
        {Helicopter, {-1.176f, -1.679f}, {2.2f, 2.90f}, 35.0f, true},
        {Helicopter, {-3.2f, -4.5f}, {0.8f, 5.0f}, 35.0f, true},
        {Helicopter, {-4.48f, -6.39f}, {1.6f, 0.4f}, 35.0f, true},
        {Step, {0.0f, -20.0f}, {8.0f, 4.0f}, 0.0f, false},
        {Wall, {-4.25f, -20.0f}, {0.5f, 4.0f}, 0.0f, false},
        {Wall, {4.25f, -20.0f}, {0.5f, 4.0f}, 0.0f, false},
        {Wall, {-6.0f, -17.75f}, {3.0f, 0.5f}, 0.0f, false},
        {Wall, {6.0f, -17.75f}, {3.0f, 0.5f}, 0.0f, false},
        {Wall, {10.5f, -20.5f}, {3.0f, 3.0f}, 0.0f, false},
        {Container, {-5.5f, -9.6f}, {6.0f, 2.4f}, 0.0f, false},
        {Container, {5.5f, -8.0f}, {2.4f, 4.0f}, 20.0f, false},
        {Container, {10.8f, -14.0f}, {2.4f, 5.0f}, 0.0f, false},
        {Crate, {7.0f, -1.5f}, {1.5f, 1.5f}, 0.0f, false},
        {Crate, {-1.5f, -12.5f}, {2.0f, 1.2f}, 0.0f, false},
        {Crate, {3.0f, -14.0f}, {1.5f, 1.5f}, 0.0f, false},
        {Crate, {-8.0f, -15.5f}, {1.5f, 1.5f}, 0.0f, false},
        {Rack, {-11.5f, -11.0f}, {1.0f, 8.0f}, 0.0f, false},
        {Wall, {9.0f, -6.0f}, {0.5f, 6.0f}, 0.0f, false},
    };
    const auto map = builtin::map("hangar");
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(map->name, "Hangar");
    EXPECT_EQ(map->size, (Vec2{24.0f, 44.0f}));
    EXPECT_EQ(map->symmetry, Symmetry::None);  // expanded on loading
    ASSERT_EQ(map->pieces.size(), 36u);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Piece& piece = map->pieces[i];
        EXPECT_EQ(piece.kind, expected[i].kind) << "piece " << i;
        EXPECT_EQ(piece.at, expected[i].at) << "piece " << i;
        EXPECT_EQ(piece.size, expected[i].size) << "piece " << i;
        EXPECT_EQ(piece.rotation_deg, expected[i].rotation_deg) << "piece " << i;
        EXPECT_EQ(piece.unique, expected[i].unique) << "piece " << i;
    }
}

// A half turn about the origin negates both coordinates and adds 180 degrees, without wrapping.
// Piece 13, a container at (5.5, -8) turned 20 degrees, becomes piece 28 at (-5.5, 8) turned 200.
TEST(BuiltinMap, TheSouthHalfIsTheNorthHalfTurned) {
    const auto map = builtin::map("hangar");
    ASSERT_TRUE(map) << map.error();
    ASSERT_EQ(map->pieces.size(), 36u);
    // Pieces 6-20 are copied, in order, as pieces 21-35.
    for (std::size_t i = 6; i <= 20; ++i) {
        const Piece& original = map->pieces[i];
        const Piece& copy = map->pieces[i + 15];
        EXPECT_EQ(copy.kind, original.kind) << "piece " << i;
        EXPECT_EQ(copy.at, -original.at) << "piece " << i;
        EXPECT_EQ(copy.size, original.size) << "piece " << i;
        EXPECT_EQ(copy.rotation_deg, original.rotation_deg + 180.0f) << "piece " << i;
        EXPECT_FALSE(copy.unique) << "piece " << i;
    }
    // The south bay's step: x = -0.0, sign kept.
    const Piece& step = map->pieces[21];
    EXPECT_EQ(step.kind, PieceKind::Step);
    EXPECT_EQ(step.at, (Vec2{0.0f, 20.0f}));
    // Negating 0.0 gives -0.0, which compares equal to 0.0, so the position check above cannot see
    // the sign and it is tested on its own.
    EXPECT_TRUE(std::signbit(step.at.x));
    EXPECT_EQ(step.rotation_deg, 180.0f);
}

TEST(BuiltinMap, SpawnsAreasAndTargetsOfBothTeams) {
    const auto map = builtin::map("hangar");
    ASSERT_TRUE(map) << map.error();

    // Blue's spawns are red's negated in the same order: (-2.5, -19) comes first for red and (2.5,
    // 19) first for blue. The loop compares by index, so the order is part of what is fixed.
    const std::pair<Team, Vec2> spawns[] = {
        {Team::Red, {-2.5f, -19.0f}}, {Team::Red, {-0.8f, -19.0f}}, {Team::Red, {0.8f, -19.0f}},
        {Team::Red, {2.5f, -19.0f}},  {Team::Blue, {2.5f, 19.0f}},  {Team::Blue, {0.8f, 19.0f}},
        {Team::Blue, {-0.8f, 19.0f}}, {Team::Blue, {-2.5f, 19.0f}},
    };
    ASSERT_EQ(map->spawns.size(), std::size(spawns));
    for (std::size_t i = 0; i < std::size(spawns); ++i) {
        EXPECT_EQ(map->spawns[i].team, spawns[i].first) << "spawn " << i;
        EXPECT_EQ(map->spawns[i].at, spawns[i].second) << "spawn " << i;
    }

    ASSERT_EQ(map->spawn_areas.size(), 2u);
    EXPECT_EQ(map->spawn_areas[0].team, Team::Red);
    EXPECT_EQ(map->spawn_areas[0].at, (Vec2{0.0f, -19.9f}));
    EXPECT_EQ(map->spawn_areas[0].size, (Vec2{7.0f, 3.6f}));
    EXPECT_EQ(map->spawn_areas[1].team, Team::Blue);
    EXPECT_EQ(map->spawn_areas[1].at, (Vec2{-0.0f, 19.9f}));
    EXPECT_TRUE(std::signbit(map->spawn_areas[1].at.x));
    EXPECT_EQ(map->spawn_areas[1].size, (Vec2{7.0f, 3.6f}));

    // The last five are the first five negated, in order: (6.5, -11.5) gives (-6.5, 11.5). The
    // sign of the final -0.0 is not checked, because equality ignores it.
    const Vec2 targets[] = {
        {-3.0f, -13.0f}, {6.5f, -11.5f}, {-9.0f, -4.0f}, {3.5f, -4.5f}, {0.0f, -16.0f},
        {3.0f, 13.0f},   {-6.5f, 11.5f}, {9.0f, 4.0f},   {-3.5f, 4.5f}, {-0.0f, 16.0f},
    };
    EXPECT_EQ(map->targets, std::vector<Vec2>(std::begin(targets), std::end(targets)));
}

TEST(BuiltinMap, PassesEveryCheck) {
    const auto map = builtin::map("hangar");
    ASSERT_TRUE(map) << map.error();
    // Both checks return an optional that is empty when they find nothing to object to.
    EXPECT_FALSE(map->validate().has_value());
    EXPECT_FALSE(map->check_gaps().has_value());
}

TEST(Builtin, EveryCallReadsAnew) {
    auto first = builtin::map("hangar");
    ASSERT_TRUE(first);
    // Emptying the first copy would show up in the second if the two calls shared their data. The
    // weapons are tried the same way below.
    first->pieces.clear();
    const auto second = builtin::map("hangar");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->pieces.size(), 36u);

    auto arsenal = builtin::weapons();
    ASSERT_TRUE(arsenal);
    arsenal->weapons.clear();
    EXPECT_EQ(builtin::weapons()->weapons.size(), 21u);
}

}  // namespace
}  // namespace vb
