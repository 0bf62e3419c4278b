// The versus match. See versus.hpp; the mechanics it shares with the practice world are in
// combat.
#include "core/versus.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

#include "core/rng.hpp"
#include "core/text.hpp"

namespace vb {
namespace {

bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
    return std::ranges::find(ids, id) != ids.end();
}

// A uniform fraction in [0, 1) from the shared generator.
float fraction() { return static_cast<float>(rng::next_u32() / 4294967296.0); }

// The point of a spawn area at fractions (u, v) of its extent, kept a body's radius inside
// its edges where it is wide enough for that, on its middle line where it is not.
Vec2 point_in(const SpawnArea& area, float u, float v) {
    const float half_w = std::max(area.size.x / 2.0f - body_radius, 0.0f);
    const float half_h = std::max(area.size.z / 2.0f - body_radius, 0.0f);
    return {area.at.x + (2.0f * u - 1.0f) * half_w, area.at.z + (2.0f * v - 1.0f) * half_h};
}

}  // namespace

std::expected<Match, std::string> Match::create(const MapDef& map, const Arsenal& arsenal,
                                                const MovementParams& movement, std::span<const Entrant> entrants,
                                                float time_left) {
    if (!(time_left >= 0.0f)) return std::unexpected("the match clock must be zero or more seconds");
    for (std::size_t i = 0; i < entrants.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j)
            if (entrants[i].id == entrants[j].id)
                return std::unexpected(cat("player id ", entrants[i].id, " is used twice"));
        const Team team = entrants[i].team;
        if (std::ranges::find(map.spawns, team, &Spawn::team) == map.spawns.end())
            return std::unexpected(cat("team ", to_string(team), " has no spawn point"));
        if (std::ranges::find(map.spawn_areas, team, &SpawnArea::team) == map.spawn_areas.end())
            return std::unexpected(cat("team ", to_string(team), " has no spawn area"));
    }

    Match match;
    match.map = map;
    const auto shell = map.shell();
    match.pieces.assign(shell.begin(), shell.end());
    match.pieces.insert(match.pieces.end(), map.pieces.begin(), map.pieces.end());
    match.movement = movement;
    match.time_left = time_left;
    match.blockers_.track(match.pieces);

    match.players.reserve(entrants.size());
    std::size_t placed[2] = {0, 0};  // players placed so far, per team
    for (const Entrant& entrant : entrants) {
        Fighter fighter;
        fighter.id = entrant.id;
        fighter.team = entrant.team;
        fighter.chain = arsenal.build_chain();
        if (fighter.chain.empty()) return std::unexpected("the weapon chain is empty");
        fighter.equip(0);

        // The team's n-th spawn point, while there are enough of them.
        std::size_t& n = placed[static_cast<std::size_t>(entrant.team)];
        std::size_t seen = 0;
        bool on_spawn = false;
        for (const Spawn& spawn : map.spawns) {
            if (spawn.team != entrant.team) continue;
            if (seen++ == n) {
                fighter.position = spawn.at;
                on_spawn = true;
                break;
            }
        }
        if (!on_spawn) fighter.position = match.free_spawn_point(entrant.team);
        ++n;

        fighter.aim = unit_or(Vec2{} - fighter.position, {0.0f, 1.0f});
        match.players.push_back(std::move(fighter));
    }
    return match;
}

void Match::step(const MatchInputs& inputs, float dt) {
    if (result) return;
    move_players(inputs, dt);

    for (Fighter& fighter : players) {
        if (fighter.alive())
            heal(fighter.health, full_health, fighter.since_hit, dt);
        else if (respawn_due(fighter.respawn_in, dt))
            respawn(fighter);
    }

    fly_bullets(dt);

    const InputState idle{};
    for (std::size_t i = 0; i < players.size() && !result; ++i) {
        Fighter& fighter = players[i];
        if (!fighter.alive()) continue;
        const auto entry = inputs.find(fighter.id);
        fire(i, fighter.operate(entry != inputs.end() ? entry->second : idle, dt));
    }

    run_clock(dt);
}

void Match::respawn(Fighter& fighter) {
    fighter.position = free_spawn_point(fighter.team);
    fighter.health = full_health;
    fighter.since_hit = 0.0f;
    fighter.damaged_by.clear();
    fighter.equip(fighter.slot);  // a fresh magazine, drawn anew
    events.emplace_back(MatchEvent::Respawn{fighter.id});
}

void Match::fire(std::size_t index, std::uint32_t count) {
    Fighter& fighter = players[index];
    // A swing that kills may bring the next weapon into the hand or decide the match; the
    // rest of this step's discharges are then dropped.
    const std::size_t firing_slot = fighter.slot;
    for (std::uint32_t i = 0; i < count && fighter.slot == firing_slot && !result; ++i) {
        if (fighter.weapon.mode == FireMode::Melee) {
            events.emplace_back(MatchEvent::Swing{fighter.id, fighter.position, fighter.aim});
            swing(index, fighter.weapon);
        } else {
            events.emplace_back(MatchEvent::Shot{fighter.id, muzzle(fighter.position, fighter.aim), fighter.aim,
                                                 fighter.weapon.category});
            for (std::uint32_t p = 0; p < fighter.weapon.pellets; ++p) {
                bullets.push_back(
                    MatchBullet{pellet(fighter.weapon, fighter.position, fighter.aim), fighter.id, fighter.team});
            }
        }
    }
}

std::vector<MatchEvent> Match::take_events() { return std::exchange(events, {}); }

void Match::move_players(const MatchInputs& inputs, float dt) {
    for (std::size_t i = 0; i < players.size(); ++i) {
        Fighter& fighter = players[i];
        if (!fighter.alive()) continue;
        const auto entry = inputs.find(fighter.id);
        if (entry == inputs.end()) continue;

        // Players move one after another: a later one is pushed by the new positions of
        // the earlier ones.
        bodies_.clear();
        for (std::size_t j = 0; j < players.size(); ++j)
            if (j != i && players[j].alive()) bodies_.push_back(players[j].position);
        fighter.position = walk(fighter.position, entry->second, movement, dt, bodies_, pieces);
        fighter.aim = face(fighter.aim, fighter.position, entry->second.aim_at);
    }
}

void Match::fly_bullets(float dt) {
    blockers_.track(pieces);
    std::size_t kept = 0;
    // Once the match is decided (by a pan kill in this very call) the remaining bullets
    // are dropped unflown, so that `Over` stays the match's last event.
    for (std::size_t i = 0; i < bullets.size() && !result; ++i) {
        MatchBullet bullet = bullets[i];
        const Flight flight = flight_of(bullet, dt, blockers_);

        // No friendly fire and no self-hit: only living players of the other team count.
        SegmentHit body;
        std::size_t struck = 0;
        for (std::size_t p = 0; p < players.size(); ++p) {
            const Fighter& target = players[p];
            if (!target.alive() || target.team == bullet.team) continue;
            const SegmentHit entry = flight.enters(target.position);
            if (nearer(entry, body)) {
                body = entry;
                struck = p;
            }
        }

        switch (land(bullet, flight, body)) {
            case Landing::Flying:
                bullets[kept++] = bullet;
                break;
            case Landing::Spent:
                break;
            case Landing::Body:
                damage(struck, bullet.owner, bullet.damage, flight.point_at(body.t));
                break;
            case Landing::Wall:
                events.emplace_back(MatchEvent::Impact{flight.point_at(flight.wall.t)});
                break;
        }
    }
    if (result) kept = 0;
    bullets.resize(kept);
}

void Match::swing(std::size_t index, const WeaponDef& with) {
    blockers_.track(pieces);
    const Fighter& attacker = players[index];
    // Decide every strike before dealing any: a kill may change the weapon in hand.
    const float amount = with.damage;
    const float range = with.range;
    struck_.clear();
    for (std::size_t p = 0; p < players.size(); ++p) {
        const Fighter& target = players[p];
        if (!target.alive() || target.team == attacker.team) continue;
        if (in_swing(attacker.position, attacker.aim, range, target.position, blockers_)) struck_.push_back(p);
    }
    const std::uint32_t attacker_id = attacker.id;
    for (const std::size_t p : struck_) damage(p, attacker_id, amount, players[p].position);
}

void Match::damage(std::size_t index, std::uint32_t attacker_id, float amount, Vec2 at) {
    if (result) return;
    assert(index < players.size());
    Fighter& victim = players[index];
    const std::optional<std::size_t> attacker = index_of(attacker_id);

    const Vec2 from = attacker ? players[*attacker].position : at;
    events.emplace_back(
        MatchEvent::Hit{victim.id, attacker_id, at, amount, unit_or(victim.position - from, {1.0f, 0.0f})});
    if (!contains(victim.damaged_by, attacker_id)) victim.damaged_by.push_back(attacker_id);
    if (!victim.alive()) return;

    victim.since_hit = 0.0f;
    victim.health = std::max(victim.health - amount, 0.0f);
    if (victim.health != 0.0f) return;

    // The victim dies.
    victim.respawn_in = respawn_delay;
    ++victim.deaths;
    victim.streak = 0;
    const std::vector<std::uint32_t> damagers = std::exchange(victim.damaged_by, {});
    for (Fighter& other : players)
        if (other.id != attacker_id && contains(damagers, other.id)) ++other.assists;
    events.emplace_back(MatchEvent::Kill{attacker_id, victim.id, victim.position});

    // Credit goes to the attacker's id even if it has died since firing.
    if (!attacker) return;
    Fighter& killer = players[*attacker];
    ++killer.kills;
    ++killer.streak;
    killer.best_streak = std::max(killer.best_streak, killer.streak);
    if (killer.advance()) {
        events.emplace_back(MatchEvent::NewWeapon{killer.id, killer.slot, killer.weapon.name});
    } else {
        // The kill was made on the last slot, with the pan: the killer's team wins.
        result = MatchResult::won(killer.team);
        events.emplace_back(MatchEvent::Over{*result});
    }
}

void Match::run_clock(float dt) {
    if (result) return;
    time_left = std::max(time_left - dt, 0.0f);
    if (time_left > 0.0f) return;

    const std::uint32_t red = team_kills(Team::Red);
    const std::uint32_t blue = team_kills(Team::Blue);
    result = red > blue ? MatchResult::won(Team::Red) : blue > red ? MatchResult::won(Team::Blue) : MatchResult::draw();
    events.emplace_back(MatchEvent::Over{*result});
}

std::uint32_t Match::team_kills(Team team) const {
    std::uint32_t total = 0;
    for (const Fighter& fighter : players)
        if (fighter.team == team) total += fighter.kills;
    return total;
}

std::optional<std::size_t> Match::index_of(std::uint32_t id) const {
    for (std::size_t i = 0; i < players.size(); ++i)
        if (players[i].id == id) return i;
    return std::nullopt;
}

Vec2 Match::free_spawn_point(Team team) const {
    std::vector<const SpawnArea*> areas;
    for (const SpawnArea& area : map.spawn_areas)
        if (area.team == team) areas.push_back(&area);
    if (areas.empty()) {
        const auto spawn = std::ranges::find(map.spawns, team, &Spawn::team);
        return spawn != map.spawns.end() ? spawn->at : Vec2{};
    }

    // Free: at least two body radii from every living player, and out of every piece
    // (pushing it out would not move it).
    const auto is_free = [&](Vec2 p) {
        for (const Fighter& other : players)
            if (other.alive() && length(p - other.position) < body_spacing) return false;
        return resolve(p, body_radius, pieces) == p;
    };

    constexpr int random_tries = 16;
    for (int attempt = 0; attempt < random_tries; ++attempt) {
        const SpawnArea& area = *areas[rng::next_u32() % areas.size()];
        const float u = fraction();
        const float v = fraction();
        const Vec2 p = point_in(area, u, v);
        if (is_free(p)) return p;
    }

    // Crowded: walk every area in rows a body's width apart (at most a thousand a side).
    const auto steps_across = [](float extent) {
        const float steps = std::floor((extent - body_spacing) / body_spacing);
        return steps > 0.0f ? static_cast<int>(std::min(steps, 1000.0f)) : 0;
    };
    for (const SpawnArea* area : areas) {
        const int steps_x = steps_across(area->size.x);
        const int steps_z = steps_across(area->size.z);
        for (int row = 0; row <= steps_z; ++row) {
            for (int col = 0; col <= steps_x; ++col) {
                const float u = steps_x == 0 ? 0.5f : static_cast<float>(col) / static_cast<float>(steps_x);
                const float v = steps_z == 0 ? 0.5f : static_cast<float>(row) / static_cast<float>(steps_z);
                const Vec2 p = point_in(*area, u, v);
                if (is_free(p)) return p;
            }
        }
    }
    // Nowhere free: the middle of the first area; bodies there push each other apart.
    return areas.front()->at;
}

}  // namespace vb
