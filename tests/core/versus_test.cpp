// The versus match: starting a match, moving players in list order, bullets and swings that
// spare team-mates, damage with kill credit and assists, the pan win, the clock, the server
// tick with firing, healing and respawning, and a whole match of the built-in chain driven
// only through `step`.
#include "core/versus.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
using fixtures::tuning;

// Reduces events to their kinds, so that a test can compare a whole sequence at once and notice an
// extra, missing or misplaced event.
std::vector<std::string> names(const std::vector<MatchEvent>& events) {
    // Looked up by the index of the variant held in detail, so the names must follow the order of
    // its alternatives, one for each. A new or moved alternative has to be matched here.
    static const char* const case_names[] = {"Shot", "Swing", "Impact", "Hit", "Kill", "NewWeapon", "Respawn", "Over"};
    std::vector<std::string> out;
    for (const MatchEvent& event : events) out.push_back(case_names[event.detail.index()]);
    return out;
}

// Copies out the events of one kind and keeps their order. The result may be empty, so tests that
// index it straight away first check names or the size.
template <typename Case>
std::vector<Case> all(const std::vector<MatchEvent>& events) {
    std::vector<Case> out;
    for (const MatchEvent& event : events)
        if (const Case* c = std::get_if<Case>(&event.detail)) out.push_back(*c);
    return out;
}

// A match on the open test floor with every weapon already drawn.
Match make_match(const std::vector<Entrant>& entrants, std::vector<Piece> pieces = {},
                 std::vector<WeaponDef> chain = {auto_gun(), pan()}, float time_left = 300.0f) {
    auto match =
        Match::create(open_floor(std::move(pieces)), arsenal_of(std::move(chain)), tuning(), entrants, time_left);
    // ASSERT can't be used here, because it returns without a value and this function returns a
    // Match. The failure is recorded and the function carries on to the fallback below.
    EXPECT_TRUE(match) << match.error();
    // Gives the caller something valid to hold after the failure above. It has no players, so a
    // lookup by id in it finds nobody.
    if (!match) return *Match::create(open_floor(), arsenal_of({pan()}), tuning(), {}, 1.0f);
    // A new match starts with a 0.4 second weapon swap, which would hold back the first shot or
    // swing of a test.
    for (Fighter& fighter : match->players) fighter.swap_left = 0.0f;
    // The match lies inside the result object, so it is not moved by itself on return; without the
    // explicit move it would be copied.
    return std::move(*match);
}

// The id must belong to the match, as the lookup is dereferenced unchecked. The reference points
// into the players vector and lasts only as long as that vector is not resized.
Fighter& player(Match& match, std::uint32_t id) { return match.players[*match.index_of(id)]; }

// Writes the position as it is, with no collision check, so tests can put players on the same spot
// or right beside a piece. Aim is reset to east unless one is given.
void place(Match& match, std::uint32_t id, Vec2 position, Vec2 aim = {1.0f, 0.0f}) {
    player(match, id).position = position;
    player(match, id).aim = aim;
}

// Puts a player on its chain's last slot, the pan.
void on_the_pan(Match& match, std::uint32_t id) {
    Fighter& fighter = player(match, id);
    // The swap time is cleared after equipping and not before, so that whatever equip leaves there
    // can't delay the first swing.
    fighter.equip(fighter.chain.size() - 1);
    fighter.swap_left = 0.0f;
}

// ---- Starting a match ----------------------------------------------------------------------

TEST(MatchCreate, PlacesEveryPlayerWithItsOwnChainAndAFreshWeapon) {
    // The floor has two spawn points for Red and one for Blue. Players 7 and 9 take Red's and
    // player 3 takes Blue's, which leaves 4 and 5 to be placed in their team's spawn area.
    const std::vector<Entrant> entrants{
        {7, Team::Red}, {3, Team::Blue}, {9, Team::Red}, {4, Team::Red}, {5, Team::Blue}};
    // Seeded before the match is created, since chains and area positions are drawn at random
    // there. The check at the end that two chains differ relies on this draw being repeatable.
    rng::seed(11);
    auto created = Match::create(open_floor({piece(PieceKind::Crate, {8.0f, 8.0f}, {1.0f, 1.0f})}),
                                 fixtures::builtin_arsenal(), tuning(), entrants, 600.0f);
    ASSERT_TRUE(created) << created.error();
    const Match& match = *created;

    ASSERT_EQ(match.players.size(), 5u);
    for (std::size_t i = 0; i < entrants.size(); ++i) {
        const Fighter& fighter = match.players[i];
        SCOPED_TRACE(fighter.id);
        EXPECT_EQ(fighter.id, entrants[i].id);
        EXPECT_EQ(fighter.team, entrants[i].team);
        ASSERT_EQ(fighter.chain.size(), 15u);
        EXPECT_EQ(fighter.chain.back().name, "Pan");
        EXPECT_EQ(fighter.slot, 0u);
        EXPECT_EQ(fighter.weapon, fighter.chain[0]);
        EXPECT_EQ(fighter.ammo, fighter.chain[0].magazine);
        EXPECT_FLOAT_EQ(fighter.swap_left, 0.4f);
        EXPECT_FALSE(fighter.reload_left);
        EXPECT_EQ(fighter.health, 100.0f);
        EXPECT_TRUE(fighter.damaged_by.empty());
        EXPECT_EQ(fighter.kills + fighter.deaths + fighter.assists + fighter.streak + fighter.best_streak, 0u);
        EXPECT_NEAR(length(fighter.aim), 1.0f, 1e-6f);
    }
    // The team's spawn points in order, then free points of the team's spawn area.
    EXPECT_EQ(match.players[0].position, (Vec2{0.0f, 0.0f}));
    EXPECT_EQ(match.players[1].position, (Vec2{0.0f, 10.0f}));
    EXPECT_EQ(match.players[2].position, (Vec2{2.0f, 0.0f}));
    // The spawn area is 6 by 4, so it reaches 3 and 2 from its centre. Taking off the body radius
    // of 0.3 leaves 2.7 and 1.7, which keeps the whole body inside and not just its middle.
    const auto in_area = [](Vec2 p, Vec2 centre) {
        return std::abs(p.x - centre.x) <= 2.7f && std::abs(p.z - centre.z) <= 1.7f;
    };
    EXPECT_TRUE(in_area(match.players[3].position, {0.0f, -15.0f}));
    EXPECT_TRUE(in_area(match.players[4].position, {0.0f, 15.0f}));
    // Everyone faces the middle of the map; a player standing on it faces south.
    EXPECT_EQ(match.players[1].aim, (Vec2{0.0f, -1.0f}));
    EXPECT_EQ(match.players[0].aim, (Vec2{0.0f, 1.0f}));

    EXPECT_EQ(match.pieces.size(), 5u);
    EXPECT_EQ(match.time_left, 600.0f);
    EXPECT_FALSE(match.result);
    EXPECT_TRUE(match.events.empty());
    EXPECT_TRUE(match.bullets.empty());
    EXPECT_NE(match.players[0].chain, match.players[2].chain) << "each player rolls its own chain";
}

TEST(MatchCreate, RefusesWhatCannotMakeAMatch) {
    // This map loses Blue's spawn points but keeps its area, and the next one does the reverse, so
    // each refusal has a single cause.
    MapDef no_blue = open_floor();
    std::erase_if(no_blue.spawns, [](const Spawn& s) { return s.team == Team::Blue; });
    MapDef no_blue_area = open_floor();
    std::erase_if(no_blue_area.spawn_areas, [](const SpawnArea& a) { return a.team == Team::Blue; });
    struct Case {
        std::string name;
        MapDef map;
        std::vector<Entrant> entrants;
        float time_left;
        std::string error;
    };
    // The not-a-number clock has its own row because each ordering comparison with NaN is false: a
    // test for a value below zero would let it through.
    const Case cases[] = {
        {"a repeated id",
         open_floor(),
         {{1, Team::Red}, {2, Team::Blue}, {1, Team::Blue}},
         60.0f,
         "player id 1 is used twice"},
        {"a team without spawn points",
         no_blue,
         {{1, Team::Red}, {2, Team::Blue}},
         60.0f,
         "team Blue has no spawn point"},
        {"a team without a spawn area",
         no_blue_area,
         {{1, Team::Red}, {2, Team::Blue}},
         60.0f,
         "team Blue has no spawn area"},
        {"a negative clock", open_floor(), {{1, Team::Red}}, -1.0f, "the match clock must be zero or more seconds"},
        {"a clock that is not a number",
         open_floor(),
         {{1, Team::Red}},
         std::numeric_limits<float>::quiet_NaN(),
         "the match clock must be zero or more seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The remaining arguments are ones that work in the other tests, so the error can only
        // come from what the row changes.
        const auto match = Match::create(c.map, arsenal_of({pan()}), tuning(), c.entrants, c.time_left);
        ASSERT_FALSE(match);
        EXPECT_EQ(match.error(), c.error);
    }
    // A team that nobody plays for needs no spawns.
    EXPECT_TRUE(Match::create(no_blue, arsenal_of({pan()}), tuning(), std::vector<Entrant>{{1, Team::Red}}, 60.0f));
}

// ---- Moving --------------------------------------------------------------------------------

TEST(MatchMove, PlayersMoveInListOrderAndANaNAxisMovesNobody) {
    // Two team-mates walking east, one just behind the other: the one first in the list
    // is held up by where the other still stands; second in the list, it is not.
    for (const bool leader_first : {false, true}) {
        SCOPED_TRACE(leader_first ? "leader first" : "follower first");
        std::vector<Entrant> entrants{{1, Team::Red}, {2, Team::Red}};
        // Only the order of the players changes between the two passes. The inputs below are given
        // in the same order both times, which shows that the match follows its own list.
        if (leader_first) std::swap(entrants[0], entrants[1]);
        Match match = make_match(entrants);
        place(match, 1, {0.0f, 0.0f});  // the follower
        place(match, 2, {0.7f, 0.0f});  // the leader
        InputState east = aiming_at({10.0f, 0.0f});
        east.move_axis = {1, 0};
        match.move_players({{1, east}, {2, east}}, 0.1f);
        // A free step covers 0.45 in 0.1 seconds, so the leader goes from 0.7 to 1.15. The
        // follower gets its full 0.45 once the leader has moved on. Otherwise it stops when the
        // two bodies touch, at 0.7 - 2 * 0.3 = 0.1.
        EXPECT_NEAR(player(match, 2).position.x, 1.15f, 1e-5f);
        EXPECT_NEAR(player(match, 1).position.x, leader_first ? 0.45f : 0.1f, 1e-5f);
    }

    Match match = make_match({{1, Team::Red}, {2, Team::Blue}, {3, Team::Blue}});
    place(match, 1, {0.0f, 0.0f}, {0.0f, 1.0f});
    place(match, 2, {5.0f, 0.0f}, {0.0f, 1.0f});
    place(match, 3, {-5.0f, 0.0f}, {0.0f, 1.0f});
    // Just one of the two axis values is NaN, yet the whole step has to be dropped: a position
    // that once took in a NaN would never become a number again.
    InputState nan_axis = aiming_at({1.0f, 0.0f});
    nan_axis.move_axis = {std::numeric_limits<float>::quiet_NaN(), 1.0f};
    InputState west = aiming_at({0.0f, -20.0f});
    west.move_axis = {-1, 0};
    player(match, 3).health = 0.0f;  // the dead do not move
    // Player 2 is left out of the inputs on purpose, to check that a player without one keeps both
    // position and aim.
    match.move_players({{1, nan_axis}, {3, west}}, 0.5f);
    EXPECT_EQ(player(match, 1).position, (Vec2{0.0f, 0.0f}));
    EXPECT_EQ(player(match, 1).aim, (Vec2{1.0f, 0.0f})) << "the aim still follows";
    EXPECT_EQ(player(match, 2).position, (Vec2{5.0f, 0.0f})) << "no input, no move";
    EXPECT_EQ(player(match, 2).aim, (Vec2{0.0f, 1.0f}));
    EXPECT_EQ(player(match, 3).position, (Vec2{-5.0f, 0.0f}));
    EXPECT_EQ(player(match, 3).aim, (Vec2{0.0f, 1.0f}));
}

// ---- Bullets -------------------------------------------------------------------------------

TEST(MatchBullets, PassThroughTeamMatesAndTheShooterAndHitTheFirstEnemy) {
    Match match = make_match({{1, Team::Red}, {2, Team::Red}, {3, Team::Blue}, {4, Team::Blue}},
                             {piece(PieceKind::Wall, {0.0f, -5.0f}, {4.0f, 0.5f})});
    place(match, 1, {0.0f, 0.0f});
    place(match, 2, {3.0f, 0.0f});
    place(match, 3, {6.0f, 0.0f});
    // Two enemies on one spot are reached at the same moment, so the order of the players list has
    // to decide who is hit.
    place(match, 4, {6.0f, 0.0f});
    // One bullet for each outcome: the first passes its own shooter and a team-mate and strikes an
    // enemy, the second ends at the wall, and the third meets nothing and stays in flight.
    match.bullets = {MatchBullet{{{0.0f, 0.0f}, {1.0f, 0.0f}, 25.0f, 30.0f}, 1, Team::Red},
                     MatchBullet{{{0.0f, -2.0f}, {0.0f, -1.0f}, 25.0f, 30.0f}, 2, Team::Red},
                     MatchBullet{{{-9.0f, 9.0f}, {0.0f, 1.0f}, 25.0f, 30.0f}, 3, Team::Blue}};
    match.fly_bullets(0.1f);

    // Events follow the order of the bullets in the list. The third bullet adds none.
    EXPECT_EQ(names(match.events), (std::vector<std::string>{"Hit", "Impact"}));
    const auto hit = all<MatchEvent::Hit>(match.events)[0];
    EXPECT_EQ(hit.victim, 3u) << "on equal t the earlier player wins";
    EXPECT_EQ(hit.by, 1u);
    // The hit is where the bullet enters the body, not its centre: 6.0 - 0.3 = 5.7.
    EXPECT_NEAR(hit.at.x, 5.7f, 1e-5f);
    EXPECT_EQ(hit.damage, 25.0f);
    EXPECT_EQ(hit.direction, (Vec2{1.0f, 0.0f}));
    EXPECT_EQ(player(match, 1).health, 100.0f);
    EXPECT_EQ(player(match, 2).health, 100.0f);
    EXPECT_EQ(player(match, 3).health, 75.0f);
    EXPECT_EQ(player(match, 3).damaged_by, (std::vector<std::uint32_t>{1}));
    // The wall is 0.5 deep around z = -5, so the face turned to the bullet is at -5 + 0.25 =
    // -4.75.
    EXPECT_NEAR(all<MatchEvent::Impact>(match.events)[0].at.z, -4.75f, 1e-5f);
    ASSERT_EQ(match.bullets.size(), 1u);
    EXPECT_EQ(match.bullets[0].owner, 3u);
    // The bullet covers 9 units in the 0.1 seconds, from 9 to 18.
    EXPECT_NEAR(match.bullets[0].position.z, 18.0f, 1e-5f);
}

TEST(MatchBullets, AWinningHitDropsEveryOtherBulletUnflown) {
    Match match = make_match({{1, Team::Red}, {2, Team::Blue}}, {piece(PieceKind::Wall, {-3.0f, 0.0f}, {0.5f, 4.0f})});
    // The win depends on the slot the shooter is on when the kill lands. A bullet carries its
    // owner and team but not a weapon, so one that is already in flight can win the match as well.
    on_the_pan(match, 1);
    place(match, 1, {0.0f, 5.0f});
    place(match, 2, {3.0f, 0.0f});
    player(match, 2).health = 10.0f;
    match.bullets = {MatchBullet{{{0.0f, 0.0f}, {1.0f, 0.0f}, 25.0f, 30.0f}, 1, Team::Red},   // the win
                     MatchBullet{{{0.0f, 0.0f}, {-1.0f, 0.0f}, 25.0f, 30.0f}, 1, Team::Red},  // would hit the wall
                     MatchBullet{{{0.0f, 9.0f}, {0.0f, 1.0f}, 25.0f, 30.0f}, 1, Team::Red}};  // would fly on
    match.fly_bullets(0.1f);
    // A missing Impact shows that the second bullet was not flown after the win, though the wall
    // was in its way.
    EXPECT_EQ(names(match.events), (std::vector<std::string>{"Hit", "Kill", "Over"}));
    EXPECT_TRUE(match.bullets.empty());
    EXPECT_EQ(match.result, MatchResult::won(Team::Red));
}

// ---- Swings --------------------------------------------------------------------------------

TEST(MatchSwing, StrikesEnemiesInReachInTheArcAndInSightButNoTeamMates) {
    // The crate and the cabin leave a gap between z = -0.3 and 0.3, through which player 3 is
    // seen. Players 5 and 6 stand at mirrored places behind them, so the kind of piece is the one
    // difference: a crate blocks the line of sight and a cabin does not.
    Match match = make_match(
        {{1, Team::Red},
         {2, Team::Red},
         {3, Team::Blue},
         {4, Team::Blue},
         {5, Team::Blue},
         {6, Team::Blue},
         {7, Team::Blue}},
        {piece(PieceKind::Crate, {1.0f, 0.6f}, {0.1f, 0.6f}), piece(PieceKind::Cabin, {1.0f, -0.6f}, {0.1f, 0.6f})});
    place(match, 1, {0.0f, 0.0f});
    place(match, 2, {1.0f, 0.0f});   // a team-mate ahead
    place(match, 3, {1.2f, 0.1f});   // an enemy ahead
    place(match, 4, {-1.0f, 0.0f});  // behind
    place(match, 5, {1.3f, 0.8f});   // in the arc, behind the crate
    place(match, 6, {1.3f, -0.8f});  // in the arc, behind the open cabin
    place(match, 7, {2.0f, 0.0f});   // out of reach
    // The first argument is a place in the players list, not an id: 0 is player 1.
    match.swing(0, pan());
    const auto hits = all<MatchEvent::Hit>(match.events);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].victim, 3u);
    // For a swing the hit is placed at the victim's own position, unlike a bullet's, which lies on
    // the edge of the body.
    EXPECT_EQ(hits[0].at, (Vec2{1.2f, 0.1f}));
    EXPECT_EQ(hits[1].victim, 6u);
    EXPECT_EQ(hits[1].by, 1u);
    EXPECT_EQ(player(match, 2).health, 100.0f);
}

// ---- Damage, credit and the pan win --------------------------------------------------------

TEST(MatchDamage, AKillCreditsTheKillerAndAdvancesItsChain) {
    Match match = make_match({{1, Team::Red}, {2, Team::Blue}}, {}, {auto_gun(), semi_gun(), pan()});
    place(match, 1, {0.0f, 0.0f});
    place(match, 2, {3.0f, 4.0f});
    // Streaks are set beforehand to show both effects of a kill: the victim's 4 falls to 0, while
    // the killer's 2 grows to 3 and takes the best streak with it.
    player(match, 2).streak = 4;
    player(match, 1).streak = 2;
    player(match, 1).best_streak = 2;

    // The first argument of damage is the victim's place in the list and the second is the
    // attacker's id, so 1 and 1 mean player 2 hurt by player 1. The first 60 leaves 40 health, and
    // the second kills.
    match.damage(1, 1, 60.0f, {3.0f, 4.0f});
    match.damage(1, 1, 60.0f, {3.0f, 4.0f});
    EXPECT_EQ(names(match.events), (std::vector<std::string>{"Hit", "Hit", "Kill", "NewWeapon"}));
    // The direction runs from attacker to victim with length 1: (3, 4) divided by its length of 5
    // is (0.6, 0.8).
    EXPECT_EQ(all<MatchEvent::Hit>(match.events)[0], (MatchEvent::Hit{2, 1, {3.0f, 4.0f}, 60.0f, {0.6f, 0.8f}}));
    EXPECT_EQ(all<MatchEvent::Kill>(match.events)[0], (MatchEvent::Kill{1, 2, {3.0f, 4.0f}}));
    EXPECT_EQ(all<MatchEvent::NewWeapon>(match.events)[0], (MatchEvent::NewWeapon{1, 1, "Semi"}));

    const Fighter& victim = player(match, 2);
    // Health stops at zero and does not go down to 100 - 120 = -20.
    EXPECT_EQ(victim.health, 0.0f);
    EXPECT_EQ(victim.respawn_in, 3.0f);
    EXPECT_EQ(victim.deaths, 1u);
    EXPECT_EQ(victim.streak, 0u);
    EXPECT_TRUE(victim.damaged_by.empty());
    const Fighter& killer = player(match, 1);
    EXPECT_EQ(killer.kills, 1u);
    EXPECT_EQ(killer.streak, 3u);
    EXPECT_EQ(killer.best_streak, 3u);
    EXPECT_EQ(killer.slot, 1u);
    EXPECT_EQ(killer.weapon, semi_gun());
    EXPECT_FLOAT_EQ(killer.swap_left, 0.4f);
    EXPECT_EQ(match.team_kills(Team::Red), 1u);
    EXPECT_EQ(match.team_kills(Team::Blue), 0u);
}

TEST(MatchDamage, CreditGoesToTheAttackersIdEvenDeadAndAnUnknownIdGetsNone) {
    Match match = make_match({{1, Team::Red}, {2, Team::Blue}, {3, Team::Blue}});
    place(match, 2, {5.0f, 0.0f});
    place(match, 3, {-5.0f, 0.0f});
    player(match, 1).health = 0.0f;  // died after firing
    // Index 1 is player 2, killed by a single hit. The dead attacker still gets the kill and moves
    // on to its next weapon.
    match.damage(1, 1, 150.0f, {5.0f, 0.0f});
    EXPECT_EQ(player(match, 1).kills, 1u);
    EXPECT_EQ(player(match, 1).slot, 1u);

    // A player who has left: the hit faces from where it landed, and no one is credited.
    match.events.clear();
    match.damage(2, 99, 150.0f, {-5.0f, 0.0f});
    EXPECT_EQ(names(match.events), (std::vector<std::string>{"Hit", "Kill"}));
    EXPECT_EQ(all<MatchEvent::Hit>(match.events)[0].direction, (Vec2{1.0f, 0.0f}));
    // The event keeps the unknown id as the killer, so whoever reads events must be ready for an
    // id that is not in the players list.
    EXPECT_EQ(all<MatchEvent::Kill>(match.events)[0].killer, 99u);
    EXPECT_EQ(player(match, 3).deaths, 1u);
    EXPECT_EQ(match.team_kills(Team::Red) + match.team_kills(Team::Blue), 1u);
}

TEST(MatchDamage, AssistsGoToOtherDamagersOfTheCurrentLifeOnly) {
    Match match = make_match({{1, Team::Red}, {2, Team::Red}, {3, Team::Red}, {4, Team::Red}, {10, Team::Blue}});
    // Looked up because damage takes a place in the list: player 10 is at index 4.
    const std::size_t victim = *match.index_of(10);

    // First life: 4 hurts, 1 kills.
    match.damage(victim, 4, 10.0f, {});
    // The 10 from player 4 left 90 health, so this hit kills. It also moves player 1 to the pan,
    // the second and last slot of the default chain.
    match.damage(victim, 1, 100.0f, {});
    EXPECT_EQ(player(match, 4).assists, 1u);
    EXPECT_EQ(player(match, 1).assists, 0u);

    // Second life: 1 and 2 hurt, 2 dies meanwhile, 3 kills.
    match.players[victim].health = 100.0f;
    // Setting the health back is enough to start a second life here, as the death has already
    // emptied damaged_by. Player 1 is on the pan by now and must not land the next kill, or the
    // match would end.
    match.damage(victim, 1, 20.0f, {});
    match.damage(victim, 2, 20.0f, {});
    match.damage(victim, 2, 20.0f, {});  // each damager is listed once
    EXPECT_EQ(match.players[victim].damaged_by, (std::vector<std::uint32_t>{1, 2}));
    player(match, 2).health = 0.0f;
    // Three hits of 20 have left 40 health, so this one kills. Player 3 is still on its first
    // weapon, so the match goes on and the assists can be counted.
    match.damage(victim, 3, 100.0f, {});

    // This assist comes from the second life; the kill in the first gave player 1 none.
    EXPECT_EQ(player(match, 1).assists, 1u);
    EXPECT_EQ(player(match, 2).assists, 1u) << "dead, but it helped in this life";
    EXPECT_EQ(player(match, 3).assists, 0u) << "the killer is no assistant";
    EXPECT_EQ(player(match, 4).assists, 1u) << "nothing for the previous life";
    EXPECT_EQ(player(match, 3).kills, 1u);
    EXPECT_EQ(player(match, 10).deaths, 2u);
}

TEST(MatchDamage, APanKillWinsWithKillThenOverAndASecondOneInTheTickChangesNothing) {
    Match match = make_match({{1, Team::Red}, {2, Team::Blue}, {3, Team::Blue}, {4, Team::Red}});
    // One player from each team is on the pan, so a second win would name the other team and could
    // not go unnoticed.
    on_the_pan(match, 1);
    on_the_pan(match, 3);
    place(match, 2, {1.0f, 0.0f});
    place(match, 4, {-1.0f, 0.0f});
    player(match, 2).health = 50.0f;
    player(match, 4).health = 50.0f;

    match.damage(*match.index_of(2), 1, 60.0f, {1.0f, 0.0f});
    EXPECT_EQ(names(match.events), (std::vector<std::string>{"Hit", "Kill", "Over"}));
    EXPECT_EQ(all<MatchEvent::Over>(match.events)[0].result, MatchResult::won(Team::Red));
    EXPECT_EQ(match.result, MatchResult::won(Team::Red));
    // The pan is the last slot, so the winning kill moves the chain no further and there is no
    // NewWeapon event.
    EXPECT_EQ(player(match, 1).slot, 1u);
    EXPECT_EQ(player(match, 1).kills, 1u);

    // Once there is a result, damage does nothing at all: no event, no lost health and no credit,
    // even though 60 would kill a player with 50.
    match.damage(*match.index_of(4), 3, 60.0f, {-1.0f, 0.0f});
    EXPECT_EQ(match.events.size(), 3u);
    EXPECT_EQ(player(match, 4).health, 50.0f);
    EXPECT_EQ(player(match, 3).kills, 0u);
    EXPECT_EQ(match.result, MatchResult::won(Team::Red));
}

TEST(MatchDamage, TwoPanSwingsThatWouldKillInOneTickEndTheMatchOnce) {
    Match match = make_match({{1, Team::Red}, {2, Team::Blue}, {3, Team::Blue}, {4, Team::Red}});
    on_the_pan(match, 1);
    on_the_pan(match, 3);
    place(match, 1, {0.0f, 0.0f}, {1.0f, 0.0f});
    place(match, 2, {1.0f, 0.0f});
    // Six units away from the first pair, so neither swing can reach the other pair and the two
    // kills depend on nothing but their order.
    place(match, 3, {0.0f, 6.0f}, {-1.0f, 0.0f});
    place(match, 4, {-1.0f, 6.0f});
    player(match, 2).health = 50.0f;
    player(match, 4).health = 50.0f;
    // Both players fire in the same step. Player 1 comes first in the list and its kill decides
    // the match.
    match.step({{1, firing_at({1.0f, 0.0f})}, {3, firing_at({-1.0f, 6.0f})}}, frame);

    // There is one Swing and not two: the winning kill stops the tick before player 3 gets to act.
    EXPECT_EQ(names(match.events), (std::vector<std::string>{"Swing", "Hit", "Kill", "Over"}));
    EXPECT_EQ(match.result, MatchResult::won(Team::Red));
    EXPECT_EQ(player(match, 4).health, 50.0f);
    EXPECT_EQ(match.team_kills(Team::Red) + match.team_kills(Team::Blue), 1u);
}

// ---- The clock -----------------------------------------------------------------------------

TEST(MatchClock, RunningOutDecidesByTeamKillsAndEqualTotalsDraw) {
    struct Case {
        std::uint32_t red_kills;
        std::uint32_t blue_kills;
        MatchResult expected;
    };
    const Case cases[] = {
        {12, 12, MatchResult::draw()},
        {0, 0, MatchResult::draw()},
        {13, 12, MatchResult::won(Team::Red)},
        {3, 9, MatchResult::won(Team::Blue)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.red_kills) + " to " + std::to_string(c.blue_kills));
        Match match = make_match({{1, Team::Red}, {2, Team::Red}, {3, Team::Blue}}, {}, {auto_gun(), pan()}, 1.0f);
        // Red's kills are split over two players to show that the team total counts. In the 13 to
        // 12 row Red has 6 and 7, so Blue's single player has the most kills and still loses.
        player(match, 1).kills = c.red_kills / 2;
        player(match, 2).kills = c.red_kills - c.red_kills / 2;
        player(match, 3).kills = c.blue_kills;

        match.run_clock(0.6f);
        EXPECT_FALSE(match.result);
        EXPECT_NEAR(match.time_left, 0.4f, 1e-6f);
        // The clock would reach 0.4 - 0.6 = -0.2 but stops at exactly zero, which is why the next
        // check asks for equality.
        match.run_clock(0.6f);
        EXPECT_EQ(match.time_left, 0.0f);
        EXPECT_EQ(match.result, c.expected);
        EXPECT_EQ(names(match.events), (std::vector<std::string>{"Over"}));
        EXPECT_EQ(all<MatchEvent::Over>(match.events)[0].result, c.expected);

        match.run_clock(0.6f);
        // Index 0 is player 1, and 500 would kill it if damage still had an effect. The clock call
        // before it must not add a second Over either.
        match.damage(0, 3, 500.0f, {});
        EXPECT_EQ(match.events.size(), 1u) << "a decided match no longer changes";
        EXPECT_EQ(player(match, 1).health, 100.0f);
    }
}

// ---- The server tick -----------------------------------------------------------------------

TEST(MatchStep, FiresBulletsThatCarryTheirShooterAndTeam) {
    Match match = make_match({{1, Team::Red}, {2, Team::Blue}});
    place(match, 1, {0.0f, 0.0f});
    place(match, 2, {10.0f, 5.0f});
    // One long step holds several shots: at 0, 0.1, 0.2 and 0.3 seconds. The next is due at 0.4,
    // so 0.05 seconds of cooldown are left after 0.35.
    match.step({{1, firing_at({0.0f, -8.0f})}}, 0.35f);

    EXPECT_EQ(names(match.events), (std::vector<std::string>{"Shot", "Shot", "Shot", "Shot"}));
    // The Shot event is placed 0.8 ahead of the shooter, while the bullet itself starts at the
    // shooter's centre.
    EXPECT_EQ(all<MatchEvent::Shot>(match.events)[0],
              (MatchEvent::Shot{1, {0.0f, -0.8f}, {0.0f, -1.0f}, Category::Smg}));
    ASSERT_EQ(match.bullets.size(), 4u);
    for (const MatchBullet& bullet : match.bullets) {
        EXPECT_EQ(bullet.owner, 1u);
        EXPECT_EQ(bullet.team, Team::Red);
        // The bullets are still at their starting point because those fired in a step do not fly
        // until the next one.
        EXPECT_EQ(bullet.position, (Vec2{0.0f, 0.0f}));
    }
    EXPECT_NEAR(player(match, 1).cooldown, 0.05f, 1e-6f);
    EXPECT_NEAR(match.time_left, 300.0f - 0.35f, 1e-4f);

    // Hands the events over and leaves the match's own list empty, so each event is delivered
    // once.
    const std::vector<MatchEvent> taken = match.take_events();
    EXPECT_EQ(taken.size(), 4u);
    EXPECT_TRUE(match.events.empty());
}

TEST(MatchStep, TheLivingHealAfterFiveQuietSecondsAndTheDeadReturnAfterThree) {
    Match match = make_match({{1, Team::Red}, {2, Team::Blue}, {3, Team::Blue}});
    place(match, 1, {0.0f, 0.0f});
    place(match, 2, {5.0f, 0.0f});
    place(match, 3, {-5.0f, 0.0f});
    // Player 2 is left with 60 health to heal, and the next line kills player 3, so both timers
    // start at the same moment.
    match.damage(1, 1, 40.0f, {});
    match.damage(2, 1, 100.0f, {});
    Fighter& dead = player(match, 3);
    // Spoils the magazine and starts a reload on the dead player, so the checks at the end can
    // tell a renewed weapon from an untouched one.
    dead.ammo = 3;
    dead.reload_left = 1.0f;
    // Throws away the events of the two damage calls, because the loop below expects nothing but
    // the respawn.
    match.take_events();

    float elapsed = 0.0f;
    float returned_at = -1.0f;
    float healing_from = -1.0f;
    // At 60 steps a second this is nine seconds, which covers the return after three, the start of
    // healing after five, and time to heal the missing 40.
    for (int i = 0; i < 60 * 9; ++i) {
        match.step({}, frame);
        elapsed += frame;
        const auto events = match.take_events();
        if (!events.empty()) {
            EXPECT_EQ(names(events), (std::vector<std::string>{"Respawn"}));
            EXPECT_EQ(all<MatchEvent::Respawn>(events)[0].player, 3u);
            // Overwritten by each batch of events, so a second respawn later in the run would push
            // the time away from 3 and fail the check.
            returned_at = elapsed;
        }
        // A negative value means that healing has not been seen yet, so only the first step above
        // 60 health is noted.
        if (player(match, 2).health > 60.0f && healing_from < 0.0f) healing_from = elapsed;
    }
    // One frame of tolerance, since elapsed moves in whole steps and the change is seen at the end
    // of the step it happens in.
    EXPECT_NEAR(returned_at, 3.0f, frame);
    EXPECT_NEAR(healing_from, 5.0f, frame);
    EXPECT_EQ(player(match, 2).health, 100.0f);

    const Fighter& back = player(match, 3);
    EXPECT_EQ(back.health, 100.0f);
    EXPECT_EQ(back.ammo, back.weapon.magazine) << "back with a fresh magazine";
    EXPECT_FALSE(back.reload_left);
    EXPECT_LE(std::abs(back.position.x - 0.0f), 2.7f);
    EXPECT_LE(std::abs(back.position.z - 15.0f), 1.7f) << "in Blue's spawn area";
}

TEST(MatchStep, RespawnPointsAreFreeOfPlayersAndPieces) {
    // Blue's spawn area (6 x 4 around (0, 15)) half covered by a crate and crowded.
    const std::vector<Piece> crate{piece(PieceKind::Crate, {-1.5f, 15.0f}, {3.0f, 4.0f})};
    // Player 1 is the one Blue player. The six Red players are there to fill the half of the area
    // that the crate leaves open.
    std::vector<Entrant> entrants{{1, Team::Blue}};
    for (std::uint32_t id = 2; id < 8; ++id) entrants.push_back({id, Team::Red});
    // The point is drawn at random, so one draw could be free by luck. Many seeds make a missing
    // check show up, and the failing seed is printed so that it can be repeated.
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        rng::seed(seed);
        Match match = make_match(entrants, crate);
        const Vec2 standing[] = {{1.0f, 14.0f}, {2.0f, 16.0f}, {0.5f, 16.5f},
                                 {2.5f, 13.5f}, {1.5f, 15.0f}, {0.3f, 13.3f}};
        // Placed after creation because the match chooses its own starting positions. The spots
        // lie between x = 0.3 and 2.5, beside the crate, which covers x from -3 to 0.
        for (std::uint32_t id = 2; id < 8; ++id) place(match, id, standing[id - 2]);
        const Vec2 p = match.free_spawn_point(Team::Blue);
        ASSERT_LE(std::abs(p.x), 3.0f);
        ASSERT_LE(std::abs(p.z - 15.0f), 2.0f);
        // Two bodies of radius 0.3 touch at a distance of 0.6, so anything closer would be an
        // overlap.
        for (std::uint32_t id = 2; id < 8; ++id)
            ASSERT_GE(length(p - player(match, id).position), 0.6f) << "seed " << seed;
        // resolve pushes a body out of the pieces it overlaps. Getting the same point back means
        // that it touched none.
        ASSERT_EQ(resolve(p, body_radius, match.pieces), p) << "seed " << seed;
    }
}

TEST(MatchStep, ADecidedMatchNoLongerChanges) {
    // The clock holds less than one frame, so the first step runs it out, and with no kills on
    // either side that is a draw.
    Match match = make_match({{1, Team::Red}, {2, Team::Blue}}, {}, {auto_gun(), pan()}, 0.01f);
    match.step({}, frame);
    ASSERT_EQ(match.result, MatchResult::draw());
    // Removes the Over event, so that the check for no events below sees just the second step.
    match.take_events();
    const Vec2 before = player(match, 1).position;
    // Moving and firing together would change the position and add a shot in a running match. The
    // swap time is already cleared, so only the result can hold the shot back.
    InputState walk_and_fire = firing_at({5.0f, 5.0f});
    walk_and_fire.move_axis = {1, 0};
    match.step({{1, walk_and_fire}}, frame);
    EXPECT_TRUE(match.events.empty());
    EXPECT_TRUE(match.bullets.empty());
    EXPECT_EQ(player(match, 1).position, before);
}

// ---- A whole match -------------------------------------------------------------------------

// Red (id 1) hunts Blue (id 2) across the hangar with its whole chain, going round the
// pieces and waiting at Blue's spawn bay while Blue is dead; Blue stands where it spawns.
TEST(MatchScripted, OnePlayerRunsTheBuiltInChainToThePanWin) {
    const MapDef map = fixtures::hangar();
    // Fixes the random chain and spawn points, so that the run is the same each time.
    rng::seed(4);
    auto created = Match::create(map, fixtures::builtin_arsenal(), tuning(),
                                 std::vector<Entrant>{{1, Team::Red}, {2, Team::Blue}}, 900.0f);
    ASSERT_TRUE(created) << created.error();
    Match& match = *created;
    // The planner is given the pieces of the match itself, so its routes go round what movement
    // and sight are tested against.
    fixtures::Pilot pilot(fixtures::RoutePlanner(match.pieces, map.size));
    const Vec2 lookout{0.0f, 15.0f};

    std::vector<MatchEvent> events;
    int steps = 0;
    // The limit equals the 900 seconds on the clock at 60 steps a second, so the loop ends even if
    // nobody wins.
    for (; steps < 60 * 900 && !match.result; ++steps) {
        const Fighter& red = match.players[0];
        const Fighter& blue = match.players[1];
        // The default is to look straight on: a point one aim length ahead leaves the aim as it is
        // when there is no target.
        InputState hunt = aiming_at(red.position + red.aim);
        if (blue.alive()) {
            const bool melee = red.weapon.mode == FireMode::Melee;
            const bool seen = can_see(red.position, blue.position, match.pieces);
            const float distance = length(blue.position - red.position);
            // Aims at Blue even when a piece is in the way, so Red already faces it when the view
            // opens.
            hunt.aim_at = blue.position;
            // Red closes in to 1.1 with a melee weapon but strikes from 1.6, so it keeps walking
            // while it swings and does not halt at the edge of its reach. With a gun it stops at
            // 4.0, or goes on until it can see Blue.
            if (!seen || distance > (melee ? 1.1f : 4.0f))
                hunt.move_axis = pilot.towards(red.position, blue.position, {});
            // Both flags are set in each step that allows a shot, so Red needs no separate case
            // for weapons that fire while held and those that want a new press.
            hunt.fire_held = hunt.fire_pressed = seen && distance <= (melee ? 1.6f : red.weapon.range);
        } else if (length(lookout - red.position) > 0.5f) {
            // While Blue is dead, Red walks to the spawn bay and stops within 0.5 of the lookout,
            // which saves crossing the hangar again after each kill.
            hunt.move_axis = pilot.towards(red.position, lookout, {});
        }
        // Blue gets an input that turns it towards Red but never moves or fires, so Red can't be
        // hurt.
        match.step({{1, hunt}, {2, aiming_at(red.position)}}, frame);
        // Collected after each step, so the checks below see the events of the whole match in
        // order.
        for (MatchEvent& event : match.take_events()) events.push_back(std::move(event));
    }

    ASSERT_EQ(match.result, MatchResult::won(Team::Red))
        << "after " << steps << " steps, Red on slot " << match.players[0].slot;
    // Stops here if there are fewer than two events, as size() - 2 would wrap round to a huge
    // index.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(), (MatchEvent{MatchEvent::Over{MatchResult::won(Team::Red)}}));
    // The kill comes directly before Over, with no NewWeapon between them. Blue's current position
    // can be used because a dead player stays where it fell.
    EXPECT_EQ(events[events.size() - 2], (MatchEvent{MatchEvent::Kill{1, 2, match.players[1].position}}));

    const auto new_weapons = all<MatchEvent::NewWeapon>(events);
    // The chain has 15 weapons and the first is held from the start, so 14 are announced. Slot 1
    // is therefore the entry at index 0.
    ASSERT_EQ(new_weapons.size(), 14u);
    for (std::size_t slot = 1; slot < 15; ++slot) {
        EXPECT_EQ(new_weapons[slot - 1], (MatchEvent::NewWeapon{1, slot, match.players[0].chain[slot].name}));
    }
    EXPECT_EQ(all<MatchEvent::Kill>(events).size(), 15u);
    // One less than the kills: the last one ends the match before Blue can return.
    EXPECT_EQ(all<MatchEvent::Respawn>(events).size(), 14u);
    EXPECT_EQ(match.players[0].kills, 15u);
    // As many as the kills, which shows that no death of Red's broke the streak.
    EXPECT_EQ(match.players[0].best_streak, 15u);
    EXPECT_EQ(match.players[1].deaths, 15u);
    EXPECT_EQ(match.team_kills(Team::Red), 15u);
    EXPECT_TRUE(match.bullets.empty());
}

}  // namespace
}  // namespace vb
