// The online match view: snapshots in, cues, scenes and the results table out.
#include "client/view/online.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <variant>

#include "core/combat.hpp"
#include "core/text.hpp"

namespace vb::view {

namespace {

// Ids of a player list, sorted, each with its position in the list. A repeated id keeps its
// earliest position first, so lookups find the player that comes first in the list. The
// server is not trusted to keep ids unique or the list short: the lookup stays logarithmic.
using IdIndex = std::vector<std::pair<std::uint32_t, std::size_t>>;

// Pairs sort by id and then by position, which is what puts the earliest of a repeated id first.
IdIndex index_ids(const std::vector<PlayerState>& players) {
    IdIndex index;
    index.reserve(players.size());
    for (std::size_t i = 0; i < players.size(); ++i) index.emplace_back(players[i].id, i);
    std::sort(index.begin(), index.end());
    return index;
}

const PlayerState* find(const IdIndex& index, const std::vector<PlayerState>& players, std::uint32_t id) {
    // Position 0 is the lowest possible, so the search lands on the first entry of this id and not
    // past it.
    const auto it = std::lower_bound(index.begin(), index.end(), std::pair<std::uint32_t, std::size_t>{id, 0});
    if (it == index.end() || it->first != id) return nullptr;
    // The positions fit only the list the index was built from, so `players` must be that list,
    // unchanged.
    return &players[it->second];
}

// For a single lookup, where building an index would cost more than one pass. It picks the same
// player as find() when an id repeats.
const PlayerState* find_linear(const std::vector<PlayerState>& players, std::uint32_t id) {
    for (const PlayerState& p : players) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

Vec2 half(Vec2 size) { return size * 0.5f; }

}  // namespace

OnlineMatch::OnlineMatch(std::uint32_t you_id, MapDef played, const Arsenal& arsenal)
        : map(std::move(played)), chain(arsenal.chain), you(you_id) {
    // Asks the member and not `played`, which has been moved from by now.
    const auto shell = map.shell();
    pieces.assign(shell.begin(), shell.end());
    pieces.insert(pieces.end(), map.pieces.begin(), map.pieces.end());
    // Swing events carry no reach of their own, so receive() fills in the one found here, from the
    // first melee weapon.
    for (const WeaponDef& weapon : arsenal.weapons) {
        if (weapon.mode == FireMode::Melee) {
            reach = weapon.range;
            break;
        }
    }
}

// Copies the snapshot's values as they are; scene() then blends the position for other players,
// and place_me() replaces it for the local one.
Body OnlineMatch::body(const PlayerState& player, Side side) {
    Body b;
    b.name = player.name;
    b.position = player.position;
    b.aim = player.aim;
    b.id = player.id;
    b.health = player.health;
    b.gun = HeldGun{player.category, player.mode};
    b.swapping = player.swapping;
    b.side = side;
    return b;
}

// Events become cues and feed lines first, and only then does the snapshot move into `current`.
// The lookups point into its player list, so the move has to stay behind them.
std::vector<Cue> OnlineMatch::receive(Snapshot snapshot, double now) {
    const IdIndex ids = index_ids(snapshot.players);
    const PlayerState* local = find(ids, snapshot.players, you);
    const std::optional<Team> local_team = local != nullptr ? std::optional<Team>(local->team) : std::nullopt;

    // The name and side of a player id, for the kill feed.
    const auto named = [&](std::uint32_t id) -> std::pair<std::string, Side> {
        // The lookup can fail, for a player who is no longer in the list; the feed then shows
        // "someone".
        const PlayerState* p = find(ids, snapshot.players, id);
        const Team team = p != nullptr ? p->team : Team::Red;
        std::string name = p != nullptr ? p->name : "someone";
        // Tested before the team, as the local player would otherwise count as an ally.
        if (id == you) return {std::move(name), Side::Me};
        if (!local_team) return {std::move(name), Side::Enemy};
        return {std::move(name), team == *local_team ? Side::Ally : Side::Enemy};
    };

    std::vector<Cue> cues;
    cues.reserve(snapshot.events.size());
    for (const MatchEvent& event : snapshot.events) {
        // The branches are chosen at compile time for each event type. The last one takes whatever
        // is not named above it and reads its result, so a new event type needs a branch of its
        // own.
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, MatchEvent::Shot>) {
                    cues.emplace_back(cue::Shot{e.category, e.player == you, e.muzzle, e.direction});
                } else if constexpr (std::is_same_v<E, MatchEvent::Swing>) {
                    cues.emplace_back(cue::Swing{e.player == you, e.origin, e.direction, reach});
                } else if constexpr (std::is_same_v<E, MatchEvent::Impact>) {
                    cues.emplace_back(cue::Impact{e.at});
                } else if constexpr (std::is_same_v<E, MatchEvent::Hit>) {
                    cues.emplace_back(cue::Hit{e.by == you, e.victim == you, e.at, e.victim, e.direction, e.damage});
                } else if constexpr (std::is_same_v<E, MatchEvent::Kill>) {
                    cues.emplace_back(cue::Kill{e.killer == you, e.at});
                    auto [killer, killer_side] = named(e.killer);
                    auto [victim, victim_side] = named(e.victim);
                    // The line owns its names, because it outlives the snapshot they came from.
                    feed.push_back({FeedLine{std::move(killer), std::move(victim), killer_side, victim_side}, now});
                } else if constexpr (std::is_same_v<E, MatchEvent::NewWeapon>) {
                    if (e.player == you) {
                        // Slots count from zero and the banner from one: slot 2 in a chain of 10
                        // reads (3/10).
                        cues.emplace_back(
                            cue::Banner{cat("Kill!  Next: ", e.name, "  (", e.slot + 1, "/", chain.size(), ")")});
                    }
                } else if constexpr (std::is_same_v<E, MatchEvent::Respawn>) {
                    // Nothing to show: the figure reappears in the scene.
                } else {
                    const auto* won = std::get_if<MatchResult::Won>(&e.result.detail);
                    // With the local player not listed there is no own team to compare, and a won
                    // match reads as the enemy's.
                    std::string text = won == nullptr                           ? "Draw"
                                       : local_team && won->team == *local_team ? "Your team wins"
                                                                                : "Enemy team wins";
                    cues.emplace_back(cue::FinalBanner{std::move(text)});
                }
            },
            event.detail);
    }

    // Players whose connection dropped, and those who came back.
    const auto tell = [&](const std::optional<std::vector<std::string>>& names, std::string_view what) {
        if (!names) return;
        for (const std::string& name : *names) {
            // These lists carry names and not ids, so the side comes from the first player with
            // that name.
            const auto player = std::ranges::find(snapshot.players, name, &PlayerState::name);
            // The test for the end comes first and guards the branches below, which read through
            // the iterator.
            const Side side = player == snapshot.players.end() || !local_team ? Side::Enemy
                              : player->id == you                             ? Side::Me
                              : player->team == *local_team                   ? Side::Ally
                                                                              : Side::Enemy;
            // The second name stays empty, as only one player is concerned; `what` takes the place
            // of a victim.
            feed.push_back({FeedLine{name, {}, side, side, std::string(what)}, now});
        }
    };
    tell(snapshot.left, "left");
    tell(snapshot.back, "is back");

    // Forget the lines no scene can show any more: those past their life, and those behind
    // the newest few (a line behind them is older, so it leaves the shown window first).
    const auto stale =
        std::find_if(feed.begin(), feed.end(), [&](const TimedLine& l) { return now - l.at < feed_life; });
    // Lines are added in order of time, so the stale ones sit together at the front. If all are
    // stale, the whole feed goes.
    feed.erase(feed.begin(), stale);
    if (feed.size() > Scene::feed_limit) {
        feed.erase(feed.begin(), feed.end() - static_cast<std::ptrdiff_t>(Scene::feed_limit));
    }

    // The old current has to be moved here before the next line overwrites it; scene() blends
    // between the two.
    previous = std::move(current);
    current = Arrival{std::move(snapshot), now};
    // Built anew with each snapshot, because its positions refer to the list now held in
    // `previous`.
    previous_ids_ = previous ? index_ids(previous->snapshot.players) : IdIndex{};
    // Comes last because it reads the new `current`.
    if (prediction) follow_server();
    return cues;
}

void OnlineMatch::follow_server() {
    const Snapshot& snap = current->snapshot;
    const PlayerState* local = find_linear(snap.players, you);
    // Rebuilt even when the prediction is about to be reset. sent() and frame() go on using these
    // positions until the next snapshot.
    others_.clear();
    for (const PlayerState& p : snap.players) {
        // Compares addresses and not ids, so just the one entry taken as the local player is left
        // out.
        if (&p != local && p.alive) others_.push_back(p.position);
    }
    // A player who is unlisted, dead or in a decided match has no movement to predict, so the
    // prediction starts afresh afterwards.
    if (local == nullptr || !local->alive || snap.result) {
        prediction->reset();
        return;
    }
    // A snapshot without an input_seq is reconciled as sequence 0.
    prediction->reconcile(local->position, local->input_seq.value_or(0), others_, pieces);
}

// Between snapshots the prediction works against the other players' last known positions. Without
// a prediction this does nothing, and the same goes for frame().
void OnlineMatch::sent(const InputState& controls, std::uint32_t seq) {
    if (prediction) prediction->sent(controls, seq, others_, pieces);
}

void OnlineMatch::frame(const InputState& controls, float elapsed, float dt) {
    if (prediction) prediction->frame(controls, elapsed, dt, others_, pieces);
}

// Overrides what scene() has filled in from the snapshot, so it has to run after both the body and
// the eye are set. If it returns early, the snapshot's position stands.
void OnlineMatch::place_me(Scene& scene) const {
    if (!prediction || !scene.me) return;
    const std::optional<Vec2> at = prediction->position();
    if (!at) return;
    scene.me->position = *at;
    // The eye moves along with the body, or the camera would stay at the server's older position.
    scene.eye = *at;
    // The aim is worked out again from the predicted position, since the snapshot's aim belongs to
    // another spot.
    if (const std::optional<Vec2> aim_at = prediction->aim_at()) scene.me->aim = face(scene.me->aim, *at, *aim_at);
}

std::optional<Scene> OnlineMatch::scene(double now) const {
    if (!current) return std::nullopt;
    const Snapshot& snap = current->snapshot;
    const PlayerState* local = find_linear(snap.players, you);
    if (local == nullptr) return std::nullopt;

    // How far the others have come from the previous snapshot towards the current one.
    float t = 1.0f;
    // With a single snapshot there is nothing to blend, and t stays at 1.
    if (previous) {
        double d = current->at - previous->at;
        // Written as a negation so that a NaN gap is caught too, along with snapshots that arrive
        // together or with times running backwards. The division below then never sees zero.
        if (!(d >= 0.001)) {
            d = 0.001;
        } else if (std::isinf(d)) {
            // An infinite gap would make the division below meaningless, so an ordinary interval
            // stands in.
            d = 1.0 / 30.0;
        }
        // The others are drawn one snapshot interval late, so that there are two known positions
        // to move between. With snapshots at 10.0 and 10.1, a frame at 10.15 gives 0.5, halfway.
        // From 10.2 on they stand still until the next snapshot.
        const double raw = (now - d - previous->at) / d;
        // NaN is tested apart because clamp would pass it through.
        t = static_cast<float>(std::isnan(raw) ? 0.0 : std::clamp(raw, 0.0, 1.0));
    }

    Scene scene;
    scene.bodies.reserve(snap.players.size());
    for (const PlayerState& p : snap.players) {
        if (&p == local || !p.alive) continue;
        Body b = body(p, p.team == local->team ? Side::Ally : Side::Enemy);
        if (previous) {
            // A player missing from the previous snapshot has no point to start from and appears
            // at the current position.
            if (const PlayerState* before = find(previous_ids_, previous->snapshot.players, p.id)) {
                b.position = before->position + (p.position - before->position) * t;
            }
        }
        scene.bodies.push_back(std::move(b));
    }

    scene.bullets.reserve(snap.bullets.size());
    for (const BulletState& bullet : snap.bullets) {
        scene.bullets.push_back({bullet.position, bullet.direction});
    }

    scene.weapon = local->weapon;
    scene.reload_progress = local->reload_progress;
    scene.ammo = local->ammo;
    scene.magazine = local->magazine;
    scene.swapping = local->swapping;
    scene.mode = local->mode;
    scene.category = local->category;
    scene.slot = local->slot;
    // The match ends on the pan kill: a decided match in which this player has as many kills
    // as the chain has slots was won by this player's last slot.
    scene.chain_done = snap.result.has_value() && !chain.empty() && local->kills >= chain.size();
    scene.eye = local->position;

    scene.chain = chain;
    // The first comparison looks redundant, but keeps slot + 1 from wrapping to zero at the type's
    // largest value. In a chain of 10, slot 8 announces entry 9 and slot 9 announces nothing.
    if (local->next_weapon && local->slot < chain.size() && local->slot + 1 < chain.size()) {
        scene.next_weapon = NextWeapon{*local->next_weapon, chain[local->slot + 1]};
    }

    // The newest few lines that are still young, oldest first.
    std::size_t first = feed.size();
    // Walks back from the newest line and stops at the first one too old. Age is tested here as
    // well as in receive(), because lines go on ageing between snapshots.
    while (first > 0 && feed.size() - first < Scene::feed_limit && now - feed[first - 1].at < feed_life) {
        --first;
    }
    for (std::size_t i = first; i < feed.size(); ++i) scene.feed.push_back(feed[i].line);

    // The result goes first, so a player who is dead when the match ends sees no respawn
    // countdown.
    if (snap.result) {
        scene.banner = std::string(online::result_banner);
    } else if (!local->alive) {
        scene.banner = online::respawn_banner(local->respawn_in);
    }

    // A dead player gets no body, and place_me() then leaves the eye at the snapshot's position.
    if (local->alive) scene.me = body(*local, Side::Me);
    place_me(scene);

    Scoreboard score;
    score.first_to = chain.size();
    score.time_left = snap.time_left;
    score.team_kills = {snap.red_kills, snap.blue_kills};
    for (const PlayerState& p : snap.players) {
        // Holds the highest kill count of one player in each team, with the team's enum value as
        // the index.
        std::uint32_t& top = score.top_kills[static_cast<std::size_t>(p.team)];
        top = std::max(top, p.kills);
    }
    score.team = local->team;
    scene.score = score;

    scene.pieces = pieces;
    scene.half_size = half(map.size);
    return scene;
}

// Nothing until a snapshot carries a result and lists the local player, without whom neither
// victory nor defeat could be told.
std::optional<MatchReport> OnlineMatch::report() const {
    if (!current || !current->snapshot.result) return std::nullopt;
    const Snapshot& snap = current->snapshot;
    const PlayerState* local = find_linear(snap.players, you);
    if (local == nullptr) return std::nullopt;

    MatchReport report;
    const auto* won = std::get_if<MatchResult::Won>(&snap.result->detail);
    report.title = won == nullptr ? "DRAW" : won->team == local->team ? "VICTORY" : "DEFEAT";
    report.rows = rows();
    return report;
}

// Needs no result, so the table can also be made during a match.
std::vector<StatRow> OnlineMatch::rows() const {
    if (!current) return {};
    const Snapshot& snap = current->snapshot;
    const PlayerState* local = find_linear(snap.players, you);
    if (local == nullptr) return {};

    // Sorts pointers to spare copying the players; they stay valid here because `current` does not
    // change meanwhile.
    std::vector<const PlayerState*> order;
    order.reserve(snap.players.size());
    for (const PlayerState& p : snap.players) order.push_back(&p);
    std::stable_sort(order.begin(), order.end(), [&](const PlayerState* a, const PlayerState* b) {
        const bool a_mine = a->team == local->team;
        const bool b_mine = b->team == local->team;
        // The player's own team goes first whatever its kills; within a team more kills go first,
        // then the name decides. Players equal in all three keep the snapshot's order.
        if (a_mine != b_mine) return a_mine;
        if (a->kills != b->kills) return a->kills > b->kills;
        return a->name < b->name;  // std::string compares bytes as unsigned char
    });

    std::vector<StatRow> rows;
    rows.reserve(order.size());
    for (const PlayerState* p : order) {
        StatRow row;
        row.name = p->name;
        row.ratio = online::ratio_text(p->kills, p->deaths);
        // A streak below 3 leaves the field unset.
        if (p->best_streak >= 3) row.streak = p->best_streak;
        row.kills = p->kills;
        row.deaths = p->deaths;
        row.assists = p->assists;
        row.side = p->id == you ? Side::Me : p->team == local->team ? Side::Ally : Side::Enemy;
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace online {

// A wait of 2.1 shows 3. Zero, a negative wait and NaN all fail the comparison below and show 0.
std::string respawn_banner(float respawn_in) {
    // Rounded up to whole seconds; a wait past any clock's reach is shown as the largest
    // 32-bit count rather than converted out of range.
    double seconds = respawn_in > 0.0f ? std::ceil(static_cast<double>(respawn_in)) : 0.0;
    if (seconds > 4294967295.0) seconds = 4294967295.0;
    return cat("Respawning in ", static_cast<std::uint64_t>(seconds));
}

std::string ratio_text(std::uint32_t kills, std::uint32_t deaths) {
    // No deaths count as one, which avoids a division by zero: 5 kills without a death give 5.00,
    // and 7 kills with 3 deaths give 2.33.
    const double ratio = static_cast<double>(kills) / static_cast<double>(std::max<std::uint32_t>(deaths, 1));
    char text[32];
    // The largest 32-bit count prints as 13 characters, so the buffer has room to spare.
    std::snprintf(text, sizeof text, "%.2f", ratio);
    return text;
}

}  // namespace online
}  // namespace vb::view
