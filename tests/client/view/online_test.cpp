// The online match view: snapshots to cues and kill-feed lines, the interpolated scene, the
// banners and the results table.
#include "client/view/online.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/builtin.hpp"

namespace vb::view {
namespace {

// Makes a living player with full health and a full magazine, so each test sets only the fields it
// is about. Slot, kills, deaths and respawn time keep the defaults of PlayerState.
PlayerState player(std::uint32_t id, std::string name, Team team, Vec2 position = {}) {
    PlayerState p;
    p.id = id;
    p.name = std::move(name);
    p.team = team;
    p.position = position;
    p.aim = {1.0f, 0.0f};
    p.health = 1.0f;
    p.alive = true;
    p.weapon = "Viper";
    p.category = Category::Smg;
    p.mode = FireMode::Auto;
    p.ammo = 30;
    p.magazine = 30;
    return p;
}

// Me (id 1, Red) with a team-mate (2, Red) and two opponents (3, 4, Blue).
Snapshot four_players() {
    // The order counts: tests reach players by index, so players[2] is the foe. A scene leaves out
    // the local player, so for id 1 the foe is bodies[1] and the rival bodies[2].
    Snapshot s;
    s.time_left = 120.0f;
    s.players = {player(1, "me", Team::Red, {0, 0}), player(2, "mate", Team::Red, {1, 1}),
                 player(3, "foe", Team::Blue, {4, 4}), player(4, "rival", Team::Blue, {8, 8})};
    return s;
}

// `you` is the local player's id. Tests pass an id that four_players() does not list, such as 9 or
// 77, to get a viewer with no team of its own.
OnlineMatch new_match(std::uint32_t you = 1) {
    return OnlineMatch(you, builtin::map("hangar").value(), builtin::weapons().value());
}

// The place of the kill is fixed because no test here looks at it; only the two ids matter. The
// killer comes first, unlike in MatchEvent::Hit, which names the victim first.
MatchEvent kill(std::uint32_t killer, std::uint32_t victim) { return {MatchEvent::Kill{killer, victim, {2.0f, 3.0f}}}; }

TEST(OnlineMatch, StartsEmptyWithTheMapTheChainAndThePanReach) {
    const OnlineMatch match = new_match(5);
    const Arsenal arsenal = builtin::weapons().value();
    EXPECT_EQ(match.you, 5u);
    EXPECT_EQ(match.chain, arsenal.chain);
    // The four extra pieces are the map's shell. They come first, so the map's own pieces start at
    // index 4.
    ASSERT_EQ(match.pieces.size(), match.map.pieces.size() + 4);
    EXPECT_EQ(match.pieces[0].at, match.map.shell()[0].at);
    EXPECT_EQ(match.pieces[0].size, match.map.shell()[0].size);
    EXPECT_EQ(match.pieces[4].at, match.map.pieces[0].at);
    EXPECT_EQ(match.pieces[4].kind, match.map.pieces[0].kind);
    // Only the first melee weapon of the arsenal sets the reach, hence the break: a later one with
    // another range must not be compared.
    for (const WeaponDef& w : arsenal.weapons) {
        if (w.mode == FireMode::Melee) {
            EXPECT_EQ(match.reach, w.range);
            break;
        }
    }
    // Without a melee weapon the reach is 1.4 m.
    Arsenal no_melee = arsenal;
    std::erase_if(no_melee.weapons, [](const WeaponDef& w) { return w.mode == FireMode::Melee; });
    EXPECT_EQ(OnlineMatch(1, builtin::map("hangar").value(), no_melee).reach, 1.4f);
}

TEST(OnlineMatch, NoSceneOrReportWithoutASnapshotListingThePlayer) {
    OnlineMatch match = new_match(9);
    EXPECT_FALSE(match.scene(0.0).has_value());
    EXPECT_FALSE(match.report().has_value());
    Snapshot s = four_players();
    // The match is decided here so that a missing result cannot be what holds the report back: the
    // only thing lacking is player 9 in the list.
    s.result = MatchResult::draw();
    match.receive(s, 1.0);
    EXPECT_FALSE(match.scene(1.0).has_value());
    EXPECT_FALSE(match.report().has_value());
}

TEST(OnlineMatch, EventsBecomeCuesInOrder) {
    OnlineMatch match = new_match();
    Snapshot s = four_players();
    // Eleven events give nine cues. The banner of player 3 and the respawn produce none, so the
    // final banner, the eleventh event, lands at index 8.
    s.events = {
        {MatchEvent::Shot{1, {1, 2}, {0, 1}, Category::Sniper}},
        {MatchEvent::Shot{3, {1, 2}, {0, 1}, Category::Pistol}},
        {MatchEvent::Swing{3, {5, 6}, {1, 0}}},
        {MatchEvent::Impact{{7, 8}}},
        {MatchEvent::Hit{1, 3, {9, 9}, 20.0f, {0, -1}}},
        {MatchEvent::Hit{3, 1, {4, 4}, 35.0f, {1, 0}}},
        kill(1, 3),
        {MatchEvent::NewWeapon{1, 1, "Kestrel"}},
        {MatchEvent::NewWeapon{3, 5, "Nope"}},  // someone else's: no banner
        {MatchEvent::Respawn{3}},               // nothing
        {MatchEvent::Over{MatchResult::won(Team::Red)}},
    };
    const std::vector<Cue> cues = match.receive(s, 2.0);
    ASSERT_EQ(cues.size(), 9u);

    const auto& mine = std::get<cue::Shot>(cues[0]);
    EXPECT_TRUE(mine.mine);
    EXPECT_EQ(mine.category, Category::Sniper);
    EXPECT_FALSE(std::get<cue::Shot>(cues[1]).mine);
    const auto& swing = std::get<cue::Swing>(cues[2]);
    EXPECT_FALSE(swing.mine);
    EXPECT_EQ(swing.origin, (Vec2{5, 6}));
    // The swing event carries only the player, origin and direction; the reach is filled in from
    // the match, which took it from the arsenal.
    EXPECT_EQ(swing.reach, match.reach);
    EXPECT_EQ(std::get<cue::Impact>(cues[3]).at, (Vec2{7, 8}));
    // In a Hit event the first id is the victim and the second the shooter. Hit{1, 3} is therefore
    // foe hitting me, and Hit{3, 1} the reverse.
    const auto& on_me = std::get<cue::Hit>(cues[4]);
    EXPECT_TRUE(on_me.on_me);
    EXPECT_FALSE(on_me.by_me);
    EXPECT_EQ(on_me.victim, 1u);
    EXPECT_EQ(on_me.damage, 20.0f);
    const auto& by_me = std::get<cue::Hit>(cues[5]);
    EXPECT_TRUE(by_me.by_me);
    EXPECT_FALSE(by_me.on_me);
    EXPECT_EQ(by_me.direction, (Vec2{1, 0}));
    EXPECT_TRUE(std::get<cue::Kill>(cues[6]).by_me);
    // The slot in the event counts from 0 and the banner from 1, so slot 1 reads as 2 of the 15
    // weapons in the chain.
    EXPECT_EQ(std::get<cue::Banner>(cues[7]).text, "Kill!  Next: Kestrel  (2/15)");
    EXPECT_EQ(std::get<cue::FinalBanner>(cues[8]).text, "Your team wins");
}

TEST(OnlineMatch, TheFinalBannerSeenFromEachSide) {
    struct Case {
        std::uint32_t you;
        MatchResult result;
        const char* banner;
    };
    // The winner is compared with the local player's own team, which is looked up in the
    // snapshot's player list. The same Blue win is thus a defeat for player 1 and a win for player
    // 3.
    const Case cases[] = {
        {1, MatchResult::won(Team::Red), "Your team wins"},   {1, MatchResult::won(Team::Blue), "Enemy team wins"},
        {3, MatchResult::won(Team::Blue), "Your team wins"},  {1, MatchResult::draw(), "Draw"},
        {77, MatchResult::won(Team::Red), "Enemy team wins"},  // not in the match: no team
    };
    for (const Case& c : cases) {
        OnlineMatch match = new_match(c.you);
        Snapshot s = four_players();
        s.events = {{MatchEvent::Over{c.result}}};
        const auto cues = match.receive(s, 0.0);
        ASSERT_EQ(cues.size(), 1u);
        EXPECT_EQ(std::get<cue::FinalBanner>(cues[0]).text, c.banner) << "you " << c.you;
    }
}

TEST(OnlineMatch, KillFeedNamesAndSides) {
    struct Case {
        std::uint32_t you, killer, victim;
        FeedLine line;
    };
    // Sides are relative to the viewer. Id 42 is not listed and counts as Red, so player 1 sees an
    // ally and player 3 an enemy. Viewer 77 has no team at all, and even Red players are enemies
    // to it.
    const Case cases[] = {
        {1, 1, 3, {"me", "foe", Side::Me, Side::Enemy}},
        {1, 3, 2, {"foe", "mate", Side::Enemy, Side::Ally}},
        {1, 42, 1, {"someone", "me", Side::Ally, Side::Me}},  // unknown ids count as Red
        {3, 42, 4, {"someone", "rival", Side::Enemy, Side::Ally}},
        {1, 2, 42, {"mate", "someone", Side::Ally, Side::Ally}},
        {77, 1, 3, {"me", "foe", Side::Enemy, Side::Enemy}},  // no local team: all enemies
    };
    for (const Case& c : cases) {
        OnlineMatch match = new_match(c.you);
        Snapshot s = four_players();
        s.events = {kill(c.killer, c.victim)};
        match.receive(s, 10.0);
        ASSERT_EQ(match.feed.size(), 1u);
        EXPECT_EQ(match.feed[0].line, c.line) << c.killer << " kills " << c.victim;
        EXPECT_EQ(match.feed[0].at, 10.0);
    }
}

// Players whose connection dropped, and who came back, are lines of the feed, after the
// snapshot's kills, each name in its side's colour.
TEST(OnlineMatch, LeftAndBackAreFeedLines) {
    OnlineMatch match = new_match(1);
    Snapshot s = four_players();
    // This kill takes feed[0], which is why the connection lines are checked from index 1: first
    // those who left, in their given order, then those who are back.
    s.events = {kill(3, 2)};
    s.left = std::vector<std::string>{"rival", "mate"};
    s.back = std::vector<std::string>{"gone"};  // no longer listed: an enemy by default
    match.receive(s, 4.0);
    ASSERT_EQ(match.feed.size(), 4u);
    // A connection line has one name, so the victim is empty, both sides hold the same value and
    // the last field gives the words to show.
    EXPECT_EQ(match.feed[1].line, (FeedLine{"rival", "", Side::Enemy, Side::Enemy, "left"}));
    EXPECT_EQ(match.feed[2].line, (FeedLine{"mate", "", Side::Ally, Side::Ally, "left"}));
    EXPECT_EQ(match.feed[3].line, (FeedLine{"gone", "", Side::Enemy, Side::Enemy, "is back"}));
}

TEST(OnlineMatch, TheFeedShowsTheNewestFourForFiveSeconds) {
    OnlineMatch match = new_match();
    // Six kills, one snapshot a second: the scene shows the newest four, oldest first.
    const std::uint32_t victims[] = {2, 3, 4, 3, 4, 3};
    // The loop counter is also the arrival time: the kill of victims[i] arrives at t = i. At 5.0
    // the newest four are those of t = 2 to 5, which are rival, foe, rival, foe.
    for (int i = 0; i < 6; ++i) {
        Snapshot s = four_players();
        s.events = {kill(1, victims[i])};
        match.receive(s, static_cast<double>(i));
    }
    // The scene is kept in a named variable because the loop walks its feed; looping over the feed
    // of a temporary scene would leave the reference dangling. The arrow needs a scene to exist,
    // so call this only after a snapshot that lists player 1.
    const auto victims_at = [&](double now) {
        std::vector<std::string> names;
        const auto scene = match.scene(now);
        for (const FeedLine& line : scene->feed) names.push_back(line.victim);
        return names;
    };
    EXPECT_EQ(victims_at(5.0), (std::vector<std::string>{"rival", "foe", "rival", "foe"}));
    // Lines go once they are 5 s old: the one of t = 2 is gone at 7.0.
    EXPECT_EQ(victims_at(6.99), (std::vector<std::string>{"rival", "foe", "rival", "foe"}));
    // The limit is exclusive: at 6.99 the line of t = 2 is 4.99 s old and still shown, at 7.0 it
    // is exactly 5 s old and dropped.
    EXPECT_EQ(victims_at(7.0), (std::vector<std::string>{"foe", "rival", "foe"}));
    EXPECT_TRUE(victims_at(10.0).empty());
    // What no scene can show again is not kept.
    EXPECT_LE(match.feed.size(), Scene::feed_limit);

    // Many kills in one snapshot: the newest four of them.
    Snapshot burst = four_players();
    // Fifty-one kills share one arrival time, so age cannot tell them apart and their order in the
    // snapshot must. The kill of rival is added last to show that the end of the list survives the
    // cut.
    for (int i = 0; i < 50; ++i) burst.events.push_back(kill(i % 2 == 0 ? 3 : 4, 2));
    burst.events.push_back(kill(1, 4));
    match.receive(burst, 20.0);
    // This copies the feed out of the temporary scene; binding a reference to it instead would
    // dangle after this line.
    const auto feed = match.scene(20.0)->feed;
    ASSERT_EQ(feed.size(), 4u);
    EXPECT_EQ(feed.back().victim, "rival");
    EXPECT_EQ(match.feed.size(), 4u);
}

TEST(OnlineMatch, OthersMoveBetweenTheLastTwoSnapshots) {
    OnlineMatch match = new_match();
    Snapshot first = four_players();
    Snapshot second = four_players();
    second.players[2].position = {6.0f, 2.0f};  // foe: from (4, 4)
    second.players[2].aim = {0.0f, -1.0f};
    second.players.push_back(player(5, "late", Team::Blue, {3, 3}));  // new in `current`

    // One snapshot: everyone where it says.
    match.receive(first, 1.0);
    // With a single snapshot there is nothing to interpolate from. The local player is not among
    // the bodies, so four players give three.
    Scene one = match.scene(1.02).value();
    ASSERT_EQ(one.bodies.size(), 3u);
    EXPECT_EQ(one.bodies[1].position, (Vec2{4, 4}));

    match.receive(second, 1.1);  // d = 0.1 s
    struct Case {
        double now;
        Vec2 foe;
    };
    // The scene is drawn one interval d behind: t = (now - d - previous arrival) / d, held within
    // 0 and 1. At 1.15 that is (1.15 - 0.1 - 1.0) / 0.1 = 0.5, so the foe is halfway from (4, 4)
    // to (6, 2), at (5, 3).
    const Case cases[] = {
        {1.1, {4.0f, 4.0f}},   // just arrived: t = 0, one interval behind
        {1.15, {5.0f, 3.0f}},  // halfway
        {1.2, {6.0f, 2.0f}},   // one interval later: t = 1
        {3.0, {6.0f, 2.0f}},   // clamped
        {0.5, {4.0f, 4.0f}},   // clamped below
    };
    for (const Case& c : cases) {
        const Scene scene = match.scene(c.now).value();
        ASSERT_EQ(scene.bodies.size(), 4u);
        // Bodies follow the order of the newest snapshot without the local player: mate, foe,
        // rival, late.
        const Body& foe = scene.bodies[1];
        EXPECT_EQ(foe.name, "foe");
        EXPECT_NEAR(foe.position.x, c.foe.x, 1e-4) << c.now;
        EXPECT_NEAR(foe.position.z, c.foe.z, 1e-4) << c.now;
        EXPECT_EQ(foe.aim, (Vec2{0.0f, -1.0f}));            // only positions are interpolated
        EXPECT_EQ(scene.bodies[3].position, (Vec2{3, 3}));  // not in `previous`
    }
}

TEST(OnlineMatch, TheInterpolationIntervalIsKeptSane) {
    struct Case {
        double previous_at, current_at, now;
        float x;  // the foe goes from x 0 to x 10
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The same formula, t = (now - d - previous arrival) / d, explains each row. With d = 0.001
    // and now = 2.0015, t is (0.0015 - 0.001) / 0.001 = 0.5, so x is 5. With a previous arrival of
    // minus infinity the numerator is infinite and t ends at 1, so x is 10.
    const Case cases[] = {
        {2.0, 2.0, 2.0, 0.0f},                              // same instant: d = 0.001, no division by zero
        {2.0, 2.0, 2.0015, 5.0f},                           // ... so halfway is 0.0015 s later
        {2.0, 1.0, 2.0, 0.0f},                              // "arrived before": d = 0.001 again
        {2.0, 1.0, 2.0015, 5.0f}, {-inf, 0.0, 0.0, 10.0f},  // an infinite interval: 1/30, and t clamps to 1
    };
    for (const Case& c : cases) {
        OnlineMatch match = new_match();
        Snapshot a = four_players();
        a.players[2].position = {0, 0};
        Snapshot b = a;
        b.players[2].position = {10, 0};
        match.receive(a, c.previous_at);
        match.receive(b, c.current_at);
        const Scene scene = match.scene(c.now).value();
        const float x = scene.bodies[1].position.x;
        EXPECT_NEAR(x, c.x, 1e-3) << c.previous_at << " " << c.current_at << " " << c.now;
    }
}

TEST(OnlineMatch, TheSceneShowsTheLocalPlayer) {
    OnlineMatch match = new_match();
    Snapshot s = four_players();
    // A reference into the snapshot, used again near the end to change the slot. It stays valid
    // because the list is only shrunk after this, never grown, and element 0 is kept.
    PlayerState& me = s.players[0];
    me.position = {2.5f, -3.0f};
    me.slot = 4;
    me.weapon = "Longbow";
    me.category = Category::Dmr;
    me.mode = FireMode::Semi;
    me.ammo = 3;
    me.magazine = 10;
    me.reload_progress = 0.25f;
    me.swapping = true;
    me.next_weapon = "Hammer";
    me.kills = 4;
    s.players[1].kills = 6;  // mate
    s.players[2].kills = 2;
    s.players[3].alive = false;  // rival: dead, not drawn
    s.red_kills = 10;
    s.blue_kills = 2;
    s.time_left = 95.5f;
    s.bullets = {{{1, 1}, {0, 1}}};
    match.receive(s, 0.0);

    const Scene scene = match.scene(0.0).value();
    ASSERT_EQ(scene.bodies.size(), 2u);
    EXPECT_EQ(scene.bodies[0].side, Side::Ally);
    EXPECT_EQ(scene.bodies[1].side, Side::Enemy);
    // Comparing whole bodies works because only one snapshot has arrived, so the position is the
    // one received and not an interpolated one.
    EXPECT_EQ(scene.bodies[1], OnlineMatch::body(s.players[2], Side::Enemy));
    ASSERT_TRUE(scene.me.has_value());
    EXPECT_EQ(*scene.me, OnlineMatch::body(me, Side::Me));
    EXPECT_EQ(scene.me->name, "me");
    EXPECT_EQ(scene.me->gun, (HeldGun{Category::Dmr, FireMode::Semi}));
    EXPECT_EQ(scene.eye, (Vec2{2.5f, -3.0f}));
    EXPECT_EQ(scene.weapon, "Longbow");
    EXPECT_EQ(scene.slot, 4u);
    EXPECT_EQ(scene.ammo, 3u);
    EXPECT_EQ(scene.magazine, 10u);
    EXPECT_EQ(scene.reload_progress, 0.25f);
    EXPECT_TRUE(scene.swapping);
    EXPECT_EQ(scene.chain, match.chain);
    ASSERT_TRUE(scene.next_weapon.has_value());
    // The name comes from the snapshot, the chain entry from the slot after the current one: slot
    // 4 gives chain[5].
    EXPECT_EQ(*scene.next_weapon, (NextWeapon{"Hammer", match.chain[5]}));
    EXPECT_EQ(scene.bullets, (std::vector<Tracer>{{{1, 1}, {0, 1}}}));
    EXPECT_FALSE(scene.banner.has_value());
    EXPECT_FALSE(scene.ping_ms.has_value());
    ASSERT_TRUE(scene.score.has_value());
    // Top kills are the best single player of each team: Red has 4 and 6, so 6; Blue has 2 from
    // the foe and none from the rival, so 2.
    EXPECT_EQ(*scene.score, (Scoreboard{15, 95.5f, {10, 2}, {6, 2}, Team::Red}));
    // Equal addresses mean the scene refers to the match's pieces and does not copy them, so the
    // match must outlive its scenes.
    EXPECT_EQ(scene.pieces.data(), match.pieces.data());
    EXPECT_EQ(scene.half_size, match.map.size * 0.5f);

    // On the last slot there is no next weapon, whatever the server says; a team without
    // players has no top kills.
    me.slot = 14;
    // Only me and mate remain, both Red, so Blue has no player to take a maximum from and its top
    // kills are 0.
    s.players.resize(2);
    match.receive(s, 1.0);
    const Scene last = match.scene(1.0).value();
    EXPECT_FALSE(last.next_weapon.has_value());
    EXPECT_EQ(last.score->top_kills, (std::array<std::uint32_t, 2>{6, 0}));
}

TEST(OnlineMatch, Banners) {
    struct Case {
        bool alive;
        float respawn_in;
        bool decided;
        std::optional<std::string> banner;
    };
    // The wait is rounded up to whole seconds: 2.2 gives 3, 3.0 stays 3 and 0.01 gives 1. Negative
    // waits show 0 and huge ones stop at the largest 32-bit value, since converting an
    // out-of-range float to an integer is undefined. A decided match replaces the countdown, and
    // shows its banner to living players too.
    const Case cases[] = {
        {true, 0.0f, false, std::nullopt},
        {false, 2.2f, false, "Respawning in 3"},
        {false, 3.0f, false, "Respawning in 3"},
        {false, 0.01f, false, "Respawning in 1"},
        {false, -1.0f, false, "Respawning in 0"},
        {false, 1e30f, false, "Respawning in 4294967295"},
        {false, 2.2f, true, "Back to the room in a moment"},
        {true, 0.0f, true, "Back to the room in a moment"},
    };
    for (const Case& c : cases) {
        OnlineMatch match = new_match();
        Snapshot s = four_players();
        s.players[0].alive = c.alive;
        s.players[0].respawn_in = c.respawn_in;
        // A position away from the origin, so the check of the eye cannot pass on a default value.
        s.players[0].position = {7, 7};
        if (c.decided) s.result = MatchResult::draw();
        match.receive(s, 0.0);
        const Scene scene = match.scene(0.0).value();
        EXPECT_EQ(scene.banner, c.banner) << c.respawn_in;
        // A dead player has no figure, but the camera still follows it.
        EXPECT_EQ(scene.me.has_value(), c.alive);
        EXPECT_EQ(scene.eye, (Vec2{7, 7}));
    }
}

TEST(OnlineMatch, ReportTitlesRowsAndRatios) {
    Snapshot s = four_players();
    // Red: me 1/3 with a best streak of 2, mate 7/0 with a streak of 3.
    // Blue: foe and rival with more kills than anyone on Red, rival named with a capital.
    auto stats = [](PlayerState& p, std::uint32_t k, std::uint32_t d, std::uint32_t a, std::uint32_t streak) {
        p.kills = k;
        p.deaths = d;
        p.assists = a;
        p.best_streak = streak;
    };
    stats(s.players[0], 1, 3, 2, 2);
    stats(s.players[1], 7, 0, 1, 3);
    stats(s.players[2], 9, 2, 0, 5);
    stats(s.players[3], 9, 4, 0, 0);
    s.players[3].name = "Rival";                       // "R" sorts before "f" by bytes
    // Added after the calls to stats() so that the indices above stay as they are; zed keeps zero
    // kills and ranks last on Red.
    s.players.push_back(player(6, "zed", Team::Red));  // 0 kills, 0 deaths

    struct Case {
        std::uint32_t you;
        MatchResult result;
        const char* title;
    };
    const Case cases[] = {
        {1, MatchResult::won(Team::Red), "VICTORY"},
        {1, MatchResult::won(Team::Blue), "DEFEAT"},
        {1, MatchResult::draw(), "DRAW"},
        {3, MatchResult::won(Team::Blue), "VICTORY"},
    };
    for (const Case& c : cases) {
        OnlineMatch match = new_match(c.you);
        // A copy is decided for each case, so `s` stays undecided for the next one.
        Snapshot decided = s;
        decided.result = c.result;
        match.receive(decided, 0.0);
        const MatchReport report = match.report().value();
        EXPECT_EQ(report.title, c.title);
        std::vector<std::string> names;
        for (const StatRow& row : report.rows) names.push_back(row.name);
        if (c.you == 1) {
            // The viewer's team comes first, then kills in falling order, then the name. Rival and
            // foe tie at 9 kills, so the capital letter decides; they stay below Red despite
            // having more kills.
            EXPECT_EQ(names, (std::vector<std::string>{"mate", "me", "zed", "Rival", "foe"}));
        } else {
            EXPECT_EQ(names, (std::vector<std::string>{"Rival", "foe", "mate", "me", "zed"}));
        }
    }

    OnlineMatch match = new_match(1);
    s.result = MatchResult::draw();
    match.receive(s, 0.0);
    const auto rows = match.report().value().rows;
    // The third field is the best streak, filled only in the row that holds the team's highest.
    // Mate's 3 beats my 2, so my row has none; on Blue the foe's 5 is shown and Rival's 0 is not.
    EXPECT_EQ(rows[0], (StatRow{"mate", "7.00", 3u, 7, 0, 1, Side::Ally}));
    EXPECT_EQ(rows[1], (StatRow{"me", "0.33", std::nullopt, 1, 3, 2, Side::Me}));
    EXPECT_EQ(rows[2].ratio, "0.00");
    EXPECT_EQ(rows[3], (StatRow{"Rival", "2.25", std::nullopt, 9, 4, 0, Side::Enemy}));
    EXPECT_EQ(rows[4], (StatRow{"foe", "4.50", 5u, 9, 2, 0, Side::Enemy}));
}

TEST(OnlineMatch, RatioText) {
    struct Case {
        std::uint32_t kills, deaths;
        const char* text;
    };
    // Zero deaths count as one, so 7 and 0 give 7.00 without a division by zero. 2 / 3 shows that
    // the text is rounded, not cut. The largest count needs double precision, as a float would
    // turn 4294967295 into 4294967296.
    const Case cases[] = {{7, 0, "7.00"}, {1, 3, "0.33"}, {2, 3, "0.67"},
                          {0, 0, "0.00"}, {1, 2, "0.50"}, {4294967295u, 1, "4294967295.00"}};
    for (const Case& c : cases) EXPECT_EQ(online::ratio_text(c.kills, c.deaths), c.text);
}

}  // namespace
}  // namespace vb::view
