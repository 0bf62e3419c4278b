// Weapons: reading the weapons file, every validation message, the pools and the chain roll.
#include "core/weapons.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/notation.hpp"
#include "core/rng.hpp"
#include "sim_fixtures.hpp"

namespace vb {
namespace {

using fixtures::inf;
using fixtures::nan;
using fixtures::pan;

// A valid gun of a category.
WeaponDef gun(std::string name, Category category) {
    // Every value passes validation as it stands, with magazine, pellets and reload all above
    // zero, so a test can break one rule by changing one field. The mode is Semi whatever the
    // category, so Category::Melee here would give a weapon that validate() refuses; melee entries
    // come from pan() instead. Two guns made here with the same category differ in nothing but
    // their name.
    return WeaponDef{.name = std::move(name),
                     .category = category,
                     .mode = FireMode::Semi,
                     .damage = 20.0f,
                     .interval = 0.2f,
                     .magazine = 10,
                     .reload = 2.0f,
                     .pellets = 1,
                     .spread_deg = 1.0f,
                     .range = 30.0f};
}

// Keeps slot order and repeats: entry i is the weapon in slot i, and the last entry is the pan
// when the chain ends with it.
std::vector<std::string> names(const Chain& chain) {
    std::vector<std::string> result;
    for (const WeaponDef& weapon : chain) result.push_back(weapon.name);
    return result;
}

// Counts the different names in the half-open range [first, first + count) by building a set from
// it. The caller must keep first + count within the vector's size. For {A, B, A} with first 0 and
// count 3 the set is {A, B} and the result 2; a result equal to count means no name repeats.
std::size_t distinct(const std::vector<std::string>& names, std::size_t first, std::size_t count) {
    return std::set<std::string>(names.begin() + static_cast<std::ptrdiff_t>(first),
                                 names.begin() + static_cast<std::ptrdiff_t>(first + count))
        .size();
}

// ---- Names -----------------------------------------------------------------------------------

TEST(WeaponNames, CategoriesAndModesPrintAsTheirNames) {
    // Melee is both a category and a fire mode. The enum type of the argument picks the to_string
    // overload, so both are checked.
    const std::pair<Category, std::string_view> categories[] = {
        {Category::Smg, "Smg"},       {Category::AssaultRifle, "AssaultRifle"}, {Category::Dmr, "Dmr"},
        {Category::Sniper, "Sniper"}, {Category::Shotgun, "Shotgun"},           {Category::Pistol, "Pistol"},
        {Category::Melee, "Melee"},
    };
    for (const auto& [category, name] : categories) EXPECT_EQ(to_string(category), name);

    EXPECT_EQ(to_string(FireMode::Auto), "Auto");
    EXPECT_EQ(to_string(FireMode::Semi), "Semi");
    EXPECT_EQ(to_string(FireMode::Melee), "Melee");
}

// ---- Reading ---------------------------------------------------------------------------------

TEST(WeaponsParse, ReadsEveryFieldAndDefaultsTheOptionalOnes) {
    // The text also exercises the notation itself: a line comment, unquoted category and mode
    // names, trailing commas and a member that no weapon has. It must be a valid arsenal as well,
    // because parse() validates what it has read; hence a weapon for each chain slot and a melee
    // category at the end.
    const auto arsenal = weapons::parse(R"(
        // a small table
        (
            chain: [Shotgun, Dmr, Melee],
            weapons: [
                (name: "S686", category: Shotgun, mode: Semi, damage: 12, interval: 0.25,
                 magazine: 2, reload: 2.5, pellets: 9, spread_deg: 8.0, range: 14),
                (name: "SKS", category: Dmr, mode: Auto, damage: 45.5, interval: 0.2,
                 magazine: 10, reload: 2.5, range: 60, maker: "unknown field, skipped"),
                (name: "Pan", category: Melee, mode: Melee, damage: 60, interval: 0.6,
                 range: 1.4,),
            ],
        )
    )");
    // ASSERT ends the test here on failure, before the arsenal is dereferenced below. The streamed
    // error() is evaluated only when the check fails, which is the only case where there is an
    // error to read.
    ASSERT_TRUE(arsenal) << arsenal.error();
    EXPECT_EQ(arsenal->chain, (std::vector{Category::Shotgun, Category::Dmr, Category::Melee}));
    ASSERT_EQ(arsenal->weapons.size(), 3u);

    // damage is written as 12 here and as 45.5 in the next weapon: a real field takes a whole
    // number too.
    EXPECT_EQ(arsenal->weapons[0], (WeaponDef{.name = "S686",
                                              .category = Category::Shotgun,
                                              .mode = FireMode::Semi,
                                              .damage = 12.0f,
                                              .interval = 0.25f,
                                              .magazine = 2,
                                              .reload = 2.5f,
                                              .pellets = 9,
                                              .spread_deg = 8.0f,
                                              .range = 14.0f}));
    // pellets and spread left out: one pellet, no spread.
    EXPECT_EQ(arsenal->weapons[1], (WeaponDef{.name = "SKS",
                                              .category = Category::Dmr,
                                              .mode = FireMode::Auto,
                                              .damage = 45.5f,
                                              .interval = 0.2f,
                                              .magazine = 10,
                                              .reload = 2.5f,
                                              .pellets = 1,
                                              .spread_deg = 0.0f,
                                              .range = 60.0f}));
    // magazine and reload left out too: zero.
    EXPECT_EQ(arsenal->weapons[2], (WeaponDef{.name = "Pan",
                                              .category = Category::Melee,
                                              .mode = FireMode::Melee,
                                              .damage = 60.0f,
                                              .interval = 0.6f,
                                              .magazine = 0,
                                              .reload = 0.0f,
                                              .pellets = 1,
                                              .spread_deg = 0.0f,
                                              .range = 1.4f}));
}

// Each text fails while it is being read, and parse() must pass the reader's message on with
// nothing added. Lines and columns count from 1: in `(chain: Melee` the bracket is column 1,
// `chain:` fills 2 to 7 and Melee starts at 9. A missing field is reported at the record that
// lacks it, so a missing range points at the weapon's opening bracket in column 28.
TEST(WeaponsParse, ReaderErrorsComeBackUnchanged) {
    struct Case {
        const char* what;
        const char* text;
        std::string error;
    };
    // The first row asks notation::read for the expected error instead of spelling it out, so it
    // compares the two routes and does not depend on the wording of syntax errors. The
    // unknown-name rows do fix the list of names and its order; adding a category or a mode
    // changes these texts.
    const Case cases[] = {
        {"syntax", "(chain: [Melee], weapons: [", notation::read("(chain: [Melee], weapons: [").error()},
        {"missing chain", "(weapons: [])", "line 1, column 1: missing field 'chain'"},
        {"chain not a list", "(chain: Melee, weapons: [])", "line 1, column 9: expected a list [...], found a name"},
        {"unknown category lists them all in order", "(chain: [Rocket], weapons: [])",
         "line 1, column 10: unknown name 'Rocket'; expected one of Smg, AssaultRifle, Dmr, "
         "Sniper, Shotgun, Pistol, Melee"},
        {"unknown mode lists them all in order",
         "(chain: [Melee], weapons: [(name: \"P\", category: Melee, mode: Swing, damage: 1, "
         "interval: 1, range: 1)])",
         "line 1, column 63: unknown name 'Swing'; expected one of Auto, Semi, Melee"},
        {"missing range",
         "(chain: [Melee], weapons: [(name: \"P\", category: Melee, mode: Melee, "
         "damage: 1, interval: 1)])",
         "line 1, column 28: missing field 'range'"},
        {"fractional magazine",
         "(chain: [Melee], weapons: [(name: \"P\", category: Melee, mode: Melee, damage: 1, "
         "interval: 1, range: 1, magazine: 2.5)])",
         "line 1, column 114: expected a whole number of 0 or more, found 2.5"},
        {"name not a text", "(chain: [Melee], weapons: [(name: Pan)])",
         "line 1, column 35: expected a text in double quotes, found a name"},
    };
    for (const Case& c : cases) {
        const auto arsenal = weapons::parse(c.text);
        // An accepted text has no error to compare, so the whole test ends at the first such row;
        // `what` says which one it was.
        ASSERT_FALSE(arsenal) << c.what;
        EXPECT_EQ(arsenal.error(), c.error) << c.what;
    }
}

// Both texts are well formed and have the fields the reader insists on, so the refusal comes from
// the arsenal's own rules. That is why these messages name a rule or a weapon but carry no line
// and column.
TEST(WeaponsParse, ValidatesAfterReading) {
    const auto arsenal = weapons::parse(
        "(chain: [Pistol], weapons: [(name: \"P92\", category: Pistol, mode: Semi, damage: 22, "
        "interval: 0.15, magazine: 15, reload: 1.5, range: 25)])");
    ASSERT_FALSE(arsenal);
    EXPECT_EQ(arsenal.error(), "the chain must end with a melee weapon (the pan)");

    // reload may be left out and then reads as zero, so its absence is no reader error; the zero
    // then breaks the rule for guns. The magazine is given and pellets defaults to one, which
    // leaves reload as the only cause.
    const auto without_reload = weapons::parse(
        "(chain: [Melee], weapons: [(name: \"P92\", category: Pistol, mode: Semi, damage: 22, "
        "interval: 0.15, magazine: 15, range: 25), (name: \"Pan\", category: Melee, "
        "mode: Melee, damage: 60, interval: 0.6, range: 1.4)])");
    ASSERT_FALSE(without_reload);
    EXPECT_EQ(without_reload.error(), "P92: guns need a magazine, pellets and a reload time");
}

// ---- Validation ------------------------------------------------------------------------------

TEST(ArsenalValidate, EveryMessageAndItsBoundaries) {
    // Builds a new valid arsenal on each call. The rows below rely on its layout: weapons[0] is
    // the Uzi, weapons[1] is the pan, and the chain has one slot for each.
    const auto base = [] {
        return Arsenal{.chain = {Category::Smg, Category::Melee}, .weapons = {gun("Uzi", Category::Smg), pan()}};
    };
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing and
        // so convert to it.
        void (*change)(Arsenal&);
        // nullopt means that validate() must accept the changed arsenal.
        std::optional<std::string> error;
    };
    // Together the rows fix the order of the checks: the end of the chain, then for each weapon
    // damage, interval and range, then spread, then the fire mode, then magazine, pellets and
    // reload, and last an empty pool for a chain slot. Only the first broken rule is reported, so
    // moving a check changes the message for an arsenal that breaks two. NaN has rows of its own
    // because every ordered comparison with it is false: a test written as `value <= 0` would let
    // it through.
    const Case cases[] = {
        {"valid", [](Arsenal&) {}, std::nullopt},
        {"empty chain", [](Arsenal& a) { a.chain.clear(); }, "the chain must end with a melee weapon (the pan)"},
        {"chain ending in a pistol", [](Arsenal& a) { a.chain.back() = Category::Pistol; },
         "the chain must end with a melee weapon (the pan)"},
        {"the chain is checked before the weapons",
         [](Arsenal& a) {
             // Two rules are broken at once, so the message tells which check runs first. The
             // other rows about what is checked before what work the same way.
             a.chain = {Category::Smg};
             a.weapons[0].damage = 0.0f;
         },
         "the chain must end with a melee weapon (the pan)"},

        {"zero damage", [](Arsenal& a) { a.weapons[0].damage = 0.0f; },
         "Uzi: damage, interval and range must be positive"},
        {"minus zero interval", [](Arsenal& a) { a.weapons[0].interval = -0.0f; },
         "Uzi: damage, interval and range must be positive"},
        {"negative range", [](Arsenal& a) { a.weapons[0].range = -1.0f; },
         "Uzi: damage, interval and range must be positive"},
        {"infinite damage", [](Arsenal& a) { a.weapons[0].damage = inf; },
         "Uzi: damage, interval and range must be positive"},
        {"NaN range", [](Arsenal& a) { a.weapons[0].range = nan; }, "Uzi: damage, interval and range must be positive"},
        {"melee weapons are checked too", [](Arsenal& a) { a.weapons[1].interval = 0.0f; },
         "Pan: damage, interval and range must be positive"},

        {"negative spread", [](Arsenal& a) { a.weapons[0].spread_deg = -0.5f; }, "Uzi: spread must be zero or more"},
        {"infinite spread", [](Arsenal& a) { a.weapons[0].spread_deg = inf; }, "Uzi: spread must be zero or more"},
        {"NaN spread", [](Arsenal& a) { a.weapons[0].spread_deg = nan; }, "Uzi: spread must be zero or more"},
        {"zero spread passes", [](Arsenal& a) { a.weapons[0].spread_deg = 0.0f; }, std::nullopt},
        {"minus zero spread passes", [](Arsenal& a) { a.weapons[0].spread_deg = -0.0f; }, std::nullopt},
        {"damage is checked before spread",
         [](Arsenal& a) {
             a.weapons[0].spread_deg = -1.0f;
             a.weapons[0].damage = -1.0f;
         },
         "Uzi: damage, interval and range must be positive"},

        {"an automatic gun", [](Arsenal& a) { a.weapons[0].mode = FireMode::Auto; }, std::nullopt},
        {"a pan that fires semi", [](Arsenal& a) { a.weapons[1].mode = FireMode::Semi; },
         "Pan: melee weapons and only melee weapons use the melee fire mode"},
        {"a gun that swings", [](Arsenal& a) { a.weapons[0].mode = FireMode::Melee; },
         "Uzi: melee weapons and only melee weapons use the melee fire mode"},
        {"spread is checked before the mode",
         [](Arsenal& a) {
             a.weapons[0].mode = FireMode::Melee;
             a.weapons[0].spread_deg = -1.0f;
         },
         "Uzi: spread must be zero or more"},

        {"no magazine", [](Arsenal& a) { a.weapons[0].magazine = 0; },
         "Uzi: guns need a magazine, pellets and a reload time"},
        {"no pellets", [](Arsenal& a) { a.weapons[0].pellets = 0; },
         "Uzi: guns need a magazine, pellets and a reload time"},
        {"no reload", [](Arsenal& a) { a.weapons[0].reload = 0.0f; },
         "Uzi: guns need a magazine, pellets and a reload time"},
        {"infinite reload", [](Arsenal& a) { a.weapons[0].reload = inf; },
         "Uzi: guns need a magazine, pellets and a reload time"},
        {"NaN reload", [](Arsenal& a) { a.weapons[0].reload = nan; },
         "Uzi: guns need a magazine, pellets and a reload time"},
        {"the mode is checked before the magazine",
         [](Arsenal& a) {
             a.weapons[0].mode = FireMode::Melee;
             a.weapons[0].magazine = 0;
         },
         "Uzi: melee weapons and only melee weapons use the melee fire mode"},
        {"a melee weapon needs no magazine, pellets or reload",
         [](Arsenal& a) {
             // For a melee category these values do not count, not even a negative reload, whereas
             // a zero interval on the pan is refused in a row above.
             a.weapons[1].pellets = 0;
             a.weapons[1].reload = -1.0f;
         },
         std::nullopt},

        {"the first bad weapon in table order is named",
         [](Arsenal& a) {
             // The insertion moves the Uzi to index 1, so the last line here changes the Uzi and
             // not the pan. The Vector breaks a late rule and the Uzi the earliest one for
             // weapons. The message names the Vector, so all rules are applied to one weapon
             // before the next is looked at; going rule by rule across the table would name the
             // Uzi.
             a.weapons.insert(a.weapons.begin(), gun("Vector", Category::Smg));
             a.weapons[0].pellets = 0;
             a.weapons[1].damage = 0.0f;
         },
         "Vector: guns need a magazine, pellets and a reload time"},

        {"a slot with an empty pool", [](Arsenal& a) { a.chain.insert(a.chain.begin(), Category::Dmr); },
         "no weapons of type Dmr for the chain"},
        {"empty pools are reported in slot order",
         [](Arsenal& a) {
             // Two slots lack weapons, AssaultRifle and Sniper. The message names the one that
             // comes first in the chain.
             a.chain = {Category::Smg, Category::AssaultRifle, Category::Sniper, Category::Melee};
         },
         "no weapons of type AssaultRifle for the chain"},
        {"empty pools only after all weapons passed",
         [](Arsenal& a) {
             // The Dmr slot is first in the chain and has no weapon, yet the pan at the end of the
             // table is reported: pools are looked at only after every weapon has passed.
             a.chain.insert(a.chain.begin(), Category::Dmr);
             a.weapons[1].range = 0.0f;
         },
         "Pan: damage, interval and range must be positive"},
        {"unused weapons are still checked",
         [](Arsenal& a) {
             // No slot of the chain asks for a sniper, so this gun could never be rolled, but it
             // must be valid all the same.
             a.weapons.push_back(gun("AWM", Category::Sniper));
             a.weapons.back().reload = 0.0f;
         },
         "AWM: guns need a magazine, pellets and a reload time"},
    };
    for (const Case& c : cases) {
        // A new arsenal for each row keeps one row's change out of the next.
        Arsenal arsenal = base();
        c.change(arsenal);
        EXPECT_EQ(arsenal.validate(), c.error) << c.what;
    }
}

// ---- Pools -----------------------------------------------------------------------------------

TEST(ArsenalPool, TheWeaponsOfACategoryInTableOrder) {
    // The Smg entries sit at indexes 0, 2 and 4 with other categories between them, so a pool that
    // took one unbroken stretch of the table or changed its order would fail.
    const Arsenal arsenal{.chain = {Category::Melee},
                          .weapons = {gun("A", Category::Smg), gun("P", Category::Pistol), gun("B", Category::Smg),
                                      pan(), gun("C", Category::Smg)}};
    const auto smgs = arsenal.pool(Category::Smg);
    ASSERT_EQ(smgs.size(), 3u);
    // Addresses are compared, not values: a pool holds pointers into the arsenal's own weapons.
    // They stay valid only while that vector lives and is not reallocated.
    EXPECT_EQ(smgs[0], &arsenal.weapons[0]);
    EXPECT_EQ(smgs[1], &arsenal.weapons[2]);
    EXPECT_EQ(smgs[2], &arsenal.weapons[4]);
    EXPECT_EQ(arsenal.pool(Category::Melee), (std::vector<const WeaponDef*>{&arsenal.weapons[3]}));
    // A category without weapons gives an empty pool and no error. validate() refuses one only
    // where a chain slot needs it.
    EXPECT_TRUE(arsenal.pool(Category::Sniper).empty());
}

// ---- The roll --------------------------------------------------------------------------------

constexpr std::uint64_t seeds = 400;

// An arsenal of valid guns by name and category, then the pan, for a chain of `slots`.
Arsenal arsenal_of(std::vector<Category> slots, const std::vector<std::pair<std::string, Category>>& table) {
    // The pan goes in last, so table[i] becomes weapons[i], which the tests that index by draw
    // rely on. The slots are used as given, so each caller ends them with Category::Melee itself.
    // The table must hold guns only, since gun() sets a semi fire mode.
    Arsenal arsenal{.chain = std::move(slots), .weapons = {}};
    for (const auto& [name, category] : table) arsenal.weapons.push_back(gun(name, category));
    arsenal.weapons.push_back(pan());
    return arsenal;
}

// floor(n * r / 2^32) in whole numbers: the index the roll must pick for draw r.
std::size_t expected_index(std::size_t n, std::uint32_t r) {
    // The product needs 64 bits: with n = 3 and r = 2^31 it is 6442450944, and dropping the low 32
    // bits leaves 1. As r is below 2^32 the result is below n, so it is a valid index for any pool
    // that is not empty.
    return static_cast<std::size_t>((static_cast<std::uint64_t>(n) * r) >> 32);
}

// Fixes the exact use of the random stream, so that a seed keeps giving the same chain. A second
// generator with the same seed is stepped by hand beside the global one that build_chain() draws
// from. A change to the number or the order of draws breaks this test even when the rolls stay
// fair.
TEST(BuildChain, PicksTheIndexGivenByTheDrawAndDrawsOncePerSlot) {
    // A pool of one is included: it has only index 0 to give, but must still use up a draw.
    for (std::size_t n = 1; n <= 6; ++n) {
        std::vector<std::pair<std::string, Category>> table;
        for (std::size_t i = 0; i < n; ++i) {
            table.emplace_back("G" + std::to_string(i), Category::Dmr);
        }
        const Arsenal arsenal = arsenal_of({Category::Dmr, Category::Melee}, table);
        ASSERT_EQ(arsenal.validate(), std::nullopt);

        for (std::uint64_t seed = 0; seed < seeds; ++seed) {
            rng::Pcg32 mirror(seed);
            rng::seed(seed);
            const Chain chain = arsenal.build_chain();
            ASSERT_EQ(chain.size(), 2u);
            // The macro evaluates its arguments once, so the mirror advances by exactly one draw
            // here. The draw can index weapons directly because the Dmr guns are its first n
            // entries.
            EXPECT_EQ(chain[0], arsenal.weapons[expected_index(n, mirror.next_u32())])
                << "n " << n << ", seed " << seed;
            EXPECT_EQ(chain[1], pan());
            mirror.next_u32();  // the pan's draw, from a pool of one
            // With both generators in step the next value is the same on each side. A roll that
            // drew once more or once less would leave the global one out of step here.
            EXPECT_EQ(rng::next_u32(), mirror.next_u32()) << "one draw per slot";
        }
    }
}

// Replays two Smg slots in a row by hand. The first draw picks among four names, the second among
// the three left, still in table order: if the first index is 1, B goes out and the second index
// counts through A, C, D, so 1 now means C. Moving the last entry into the gap, or drawing again
// on a repeat, would give other chains for the same seeds.
TEST(BuildChain, APickComesFromTheUnusedWeaponsInTableOrder) {
    const Arsenal arsenal =
        arsenal_of({Category::Smg, Category::Smg, Category::Melee},
                   {{"A", Category::Smg}, {"B", Category::Smg}, {"C", Category::Smg}, {"D", Category::Smg}});
    for (std::uint64_t seed = 0; seed < seeds; ++seed) {
        rng::Pcg32 mirror(seed);
        rng::seed(seed);
        const auto rolled = names(arsenal.build_chain());

        std::vector<std::string> pool{"A", "B", "C", "D"};
        // This has to be a copy: a reference into pool would change under std::erase while it is
        // still being compared.
        const std::string first = pool[expected_index(4, mirror.next_u32())];
        std::erase(pool, first);
        const std::string second = pool[expected_index(3, mirror.next_u32())];
        EXPECT_EQ(rolled, (std::vector<std::string>{first, second, "Pan"})) << "seed " << seed;
    }
}

TEST(BuildChain, ARunDoesNotRepeatUntilItsPoolIsUsedUp) {
    // Three Smg slots from four Smgs: three different names.
    const Arsenal smgs = arsenal_of(
        {Category::Smg, Category::Smg, Category::Smg, Category::Melee},
        {{"UMP45", Category::Smg}, {"Vector", Category::Smg}, {"Uzi", Category::Smg}, {"Thompson", Category::Smg}});
    // Three pistol slots from exactly three pistols: all three, in every order over the seeds.
    const Arsenal pistols =
        arsenal_of({Category::Pistol, Category::Pistol, Category::Pistol, Category::Melee},
                   {{"P92", Category::Pistol}, {"P1911", Category::Pistol}, {"R1895", Category::Pistol}});
    std::set<std::vector<std::string>> pistol_orders;
    for (std::uint64_t seed = 0; seed < seeds; ++seed) {
        // Only the Smg roll starts from the seed; the pistol roll goes on from where it left the
        // global generator. The results are the same on each run, but swapping the two rolls would
        // change them.
        rng::seed(seed);
        const auto smg_names = names(smgs.build_chain());
        EXPECT_EQ(distinct(smg_names, 0, 3), 3u) << "seed " << seed;
        EXPECT_EQ(smg_names.back(), "Pan");

        auto pistol_names = names(pistols.build_chain());
        // The pan is dropped so that only pistols are compared. The list must go into the set
        // before it is sorted: afterwards each seed would give the same list and the count at the
        // end would be 1.
        pistol_names.pop_back();
        pistol_orders.insert(pistol_names);
        std::ranges::sort(pistol_names);
        // Sorting goes by character and not by number, so P1911 comes before P92.
        EXPECT_EQ(pistol_names, (std::vector<std::string>{"P1911", "P92", "R1895"})) << "seed " << seed;
    }
    // Three names have 3 * 2 * 1 = 6 orders, and all of them must turn up within the 400 seeds.
    EXPECT_EQ(pistol_orders.size(), 6u);
}

TEST(BuildChain, AUsedUpPoolStartsAfresh) {
    // Five shotgun slots from three shotguns: slots 1-3 distinct; slot 4 may be any of them,
    // even the one just before; slot 5 differs from slot 4 as the fresh run goes on.
    const Arsenal arsenal =
        arsenal_of({Category::Shotgun, Category::Shotgun, Category::Shotgun, Category::Shotgun, Category::Shotgun,
                    Category::Melee},
                   {{"S686", Category::Shotgun}, {"S1897", Category::Shotgun}, {"S12K", Category::Shotgun}});
    std::set<std::string> fourth_slots;
    bool fourth_repeats_third = false;
    for (std::uint64_t seed = 0; seed < seeds; ++seed) {
        rng::seed(seed);
        const auto rolled = names(arsenal.build_chain());
        // Five shotguns and the pan. The fixed indexes below need this size, so a wrong one ends
        // the test.
        ASSERT_EQ(rolled.size(), 6u);
        EXPECT_EQ(distinct(rolled, 0, 3), 3u) << "seed " << seed;
        EXPECT_NE(rolled[3], rolled[4]) << "seed " << seed;
        fourth_slots.insert(rolled[3]);
        // Stays true once a single seed has shown the repeat.
        fourth_repeats_third = fourth_repeats_third || rolled[3] == rolled[2];
    }
    EXPECT_EQ(fourth_slots.size(), 3u);
    // A roll that kept the last pick out of the fresh pool would pass all the checks above and
    // fail only this one.
    EXPECT_TRUE(fourth_repeats_third);
}

TEST(BuildChain, SeparateRunsOfACategoryRollIndependently) {
    // [Smg, Pistol, Smg]: the second Smg run knows nothing of the first.
    const Arsenal arsenal =
        arsenal_of({Category::Smg, Category::Pistol, Category::Smg, Category::Melee},
                   {{"UMP45", Category::Smg}, {"Vector", Category::Smg}, {"P92", Category::Pistol}});
    // Counts the seeds by whether both Smg slots gave the same gun. With two Smgs in the table, a
    // second run that still remembered the first would take the other gun each time and leave the
    // count for true at 0.
    std::map<bool, int> same_smg_twice;
    for (std::uint64_t seed = 0; seed < seeds; ++seed) {
        rng::seed(seed);
        const auto rolled = names(arsenal.build_chain());
        ASSERT_EQ(rolled.size(), 4u);
        EXPECT_EQ(rolled[1], "P92");
        ++same_smg_twice[rolled[0] == rolled[2]];
    }
    // operator[] adds a zero entry for a key that never came up, so an outcome that is missing
    // fails the comparison.
    EXPECT_GT(same_smg_twice[true], 0);
    EXPECT_GT(same_smg_twice[false], 0);
}

TEST(BuildChain, RollsCopiesOfTheTableEntries) {
    Arsenal arsenal = arsenal_of({Category::Sniper, Category::Melee}, {{"AWM", Category::Sniper}});
    arsenal.weapons[0].damage = 140.0f;
    // The sniper pool holds one gun, so the result does not depend on this seed.
    rng::seed(7);
    const Chain chain = arsenal.build_chain();
    // Changing the table after the roll shows who owns the data: a chain that pointed into the
    // arsenal would now report 1.0 instead of 140.0.
    arsenal.weapons[0].damage = 1.0f;
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].name, "AWM");
    EXPECT_EQ(chain[0].damage, 140.0f);
}

}  // namespace
}  // namespace vb
