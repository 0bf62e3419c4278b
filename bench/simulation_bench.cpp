// The simulation's hot paths on the built-in hangar: one practice step with all ten dummies
// standing and 60 bullets in flight, one server tick of an eight-player match with 100
// bullets, and the bullet-against-pieces query that both spend most of their time in,
// pruned and plain.
//
// Every iteration first puts the bullets, bodies and weapons back as they were, so that each
// step sees the same load; `BM_*Reset` measures that restoring alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/builtin.hpp"
#include "core/combat.hpp"
#include "core/rng.hpp"
#include "core/versus.hpp"
#include "core/world.hpp"

namespace {

// Length of one simulated step in seconds, about 0.0167, passed to both the practice and the match
// step.
constexpr float frame = 1.0f / 60.0f;

struct Content {
    vb::MapDef map;
    vb::Arsenal arsenal;
    vb::MovementParams movement;
    // Set only after all three parts have been copied in, so false means that the other fields
    // hold defaults and must not be used.
    bool ok = false;
};

const Content& content() {
    // Loaded once, on the first call, and shared by every benchmark, so the loading cost stays out
    // of the timed loops. A failed load is kept as well and is not tried again.
    static const Content loaded = [] {
        Content c;
        auto map = vb::builtin::map("hangar");
        auto arsenal = vb::builtin::weapons();
        auto movement = vb::builtin::movement();
        if (!map || !arsenal || !movement) return c;
        c.map = *map;
        c.arsenal = *arsenal;
        c.movement = *movement;
        c.ok = true;
        return c;
    }();
    return loaded;
}

// Call this before building a scene, because the scene constructors read content() at once. On
// false the benchmark has already been marked as skipped and has to return without entering its
// loop.
bool ready(benchmark::State& state) {
    if (content().ok) return true;
    state.SkipWithError("the built-in content did not load");
    return false;
}

// Whether a point lies inside a piece that stops bullets.
bool in_a_blocker(const std::vector<vb::Piece>& pieces, vb::Vec2 p) {
    // The kind is tested first, so a point inside a piece that lets bullets through still counts
    // as open floor. An empty list gives false.
    for (const vb::Piece& piece : pieces)
        if (vb::blocks_bullets(piece.kind) && piece.contains(p)) return true;
    return false;
}

// `count` bullets at random open points of the floor, flying in random directions.
std::vector<vb::Bullet> bullets_in_flight(const std::vector<vb::Piece>& pieces, vb::Vec2 size, int count,
                                          unsigned seed) {
    // A generator of its own with a fixed seed repeats the same bullets on each call with the same
    // arguments, whatever state vb::rng is in.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> x(-size.x / 2.0f, size.x / 2.0f);
    std::uniform_real_distribution<float> z(-size.z / 2.0f, size.z / 2.0f);
    std::uniform_real_distribution<float> turn(0.0f, 6.2831853f);
    std::vector<vb::Bullet> bullets;
    // Points inside a blocker are thrown away and drawn again, so the result has exactly `count`
    // bullets. This needs a map with some open floor, since the loop ends only once enough points
    // are found.
    while (static_cast<int>(bullets.size()) < count) {
        const vb::Vec2 p{x(gen), z(gen)};
        if (in_a_blocker(pieces, p)) continue;
        const float a = turn(gen);
        // Cosine and sine of one angle make a direction of length one: an angle of 0 gives {1, 0}.
        // BM_BulletWallQuery relies on this for the length of its segments.
        bullets.push_back({p, {std::cos(a), std::sin(a)}, 0.01f, 60.0f});
    }
    return bullets;
}

// ---- Practice ------------------------------------------------------------------------------

struct PracticeScene {
    // Must stay declared before `bullets` and `start`: members are initialised in declaration
    // order, and both are built from it.
    vb::World world;
    std::vector<vb::Bullet> bullets;
    vb::World start;
    vb::InputState input;

    PracticeScene()
            : world(content().map, content().arsenal, content().movement),
              bullets(bullets_in_flight(world.pieces, content().map.size, 60, 17)),
              start(world) {
        // Walking out of the bay with the trigger held, aimed at a dummy.
        start.swap_left = 0.0f;
        input.move_axis = {0.3f, -1.0f};
        input.aim_at = start.dummies[0].position;
        input.fire_held = true;
        input.fire_pressed = true;
    }

    // Run this before the first step too: the bullets and the zeroed swap_left reach `world` only
    // here. Fields not listed carry over from one iteration to the next.
    void reset() {
        world.bullets = bullets;
        world.dummies = start.dummies;
        world.position = start.position;
        world.ammo = start.ammo;
        world.cooldown = start.cooldown;
        world.reload_left = start.reload_left;
        world.swap_left = start.swap_left;
    }
};

void BM_PracticeStep(benchmark::State& state) {
    if (!ready(state)) return;
    // Seeded before the scene is built, so random draws start from the same point in each run. The
    // sequence is not rewound between iterations.
    vb::rng::seed(1);
    PracticeScene scene;
    for (auto _ : state) {
        // The reset is timed together with the step; subtract the BM_PracticeReset time to get the
        // step alone.
        scene.reset();
        scene.world.step(scene.input, frame);
        benchmark::DoNotOptimize(scene.world.events.data());
    }
    state.counters["dummies"] = static_cast<double>(scene.world.dummies.size());
    // Counted from the saved list, which stays at 60, because the step may change the world's own
    // list.
    state.counters["bullets"] = static_cast<double>(scene.bullets.size());
}
BENCHMARK(BM_PracticeStep);

void BM_PracticeReset(benchmark::State& state) {
    if (!ready(state)) return;
    vb::rng::seed(1);
    PracticeScene scene;
    for (auto _ : state) {
        scene.reset();
        benchmark::DoNotOptimize(scene.world.bullets.data());
    }
}
BENCHMARK(BM_PracticeReset);

// ---- Match ---------------------------------------------------------------------------------

struct MatchScene {
    vb::Match match;
    vb::Match start;
    std::vector<vb::MatchBullet> bullets;
    vb::MatchInputs inputs;

    // Ids run from 1 to 8, odd ones Red and even ones Blue, so neighbouring entrants are
    // opponents.
    static vb::Match create() {
        std::vector<vb::Entrant> entrants;
        for (std::uint32_t id = 1; id <= 8; ++id)
            entrants.push_back({id, id % 2 == 1 ? vb::Team::Red : vb::Team::Blue});
        return *vb::Match::create(content().map, content().arsenal, content().movement, entrants, 600.0f);
    }

    MatchScene() : match(create()), start(match) {
        // Spread the players over the arena, each walking, aiming at an enemy and firing.
        const vb::Vec2 spots[] = {{-6.0f, -6.0f}, {6.0f, 6.0f}, {3.0f, -10.0f}, {-3.0f, 10.0f},
                                  {-9.0f, 0.0f},  {9.0f, 0.5f}, {0.0f, -15.0f}, {0.5f, 15.0f}};
        // The edits go into `start`, which reset() copies from. `spots` has eight entries, so
        // there can be no more players than that.
        for (std::size_t i = 0; i < start.players.size(); ++i) {
            vb::Fighter& fighter = start.players[i];
            fighter.position = spots[i];
            fighter.swap_left = 0.0f;
            vb::InputState input;
            input.move_axis = {i % 2 == 0 ? 1.0f : -1.0f, i % 3 == 0 ? 1.0f : 0.0f};
            // The next player along is on the other team as long as the match keeps the entrants'
            // order; the last one, 7, wraps round to spot 0.
            input.aim_at = spots[(i + 1) % 8];
            input.fire_held = true;
            input.fire_pressed = true;
            inputs[fighter.id] = input;
        }
        const auto flying = bullets_in_flight(start.pieces, content().map.size, 100, 23);
        for (std::size_t i = 0; i < flying.size(); ++i) {
            // Owners are dealt out in turn: with 100 bullets and eight players, the first four own
            // 13 each and the others 12.
            const vb::Fighter& owner = start.players[i % start.players.size()];
            bullets.push_back({flying[i], owner.id, owner.team});
        }
        // Gives `match` the edited players; the bullets in flight arrive only with reset().
        match = start;
    }

    void reset() {
        match.bullets = bullets;
        match.events.clear();
        match.time_left = start.time_left;  // the clock never runs out, whatever the iterations
        match.result.reset();
        // Players are paired by index, so this relies on the step keeping their number and order.
        for (std::size_t i = 0; i < match.players.size(); ++i) {
            vb::Fighter& fighter = match.players[i];
            const vb::Fighter& fresh = start.players[i];
            fighter.position = fresh.position;
            fighter.health = fresh.health;
            fighter.ammo = fresh.ammo;
            fighter.cooldown = fresh.cooldown;
            fighter.reload_left = fresh.reload_left;
            fighter.swap_left = fresh.swap_left;
        }
    }
};

void BM_MatchTick(benchmark::State& state) {
    if (!ready(state)) return;
    vb::rng::seed(1);
    MatchScene scene;
    for (auto _ : state) {
        scene.reset();
        scene.match.step(scene.inputs, frame);
        benchmark::DoNotOptimize(scene.match.events.data());
    }
    state.counters["players"] = static_cast<double>(scene.match.players.size());
    state.counters["bullets"] = static_cast<double>(scene.bullets.size());
}
BENCHMARK(BM_MatchTick);

void BM_MatchReset(benchmark::State& state) {
    if (!ready(state)) return;
    vb::rng::seed(1);
    MatchScene scene;
    for (auto _ : state) {
        scene.reset();
        benchmark::DoNotOptimize(scene.match.bullets.data());
    }
}
BENCHMARK(BM_MatchReset);

// ---- One bullet step against the pieces ----------------------------------------------------

void BM_BulletWallQuery(benchmark::State& state) {
    if (!ready(state)) return;
    const bool pruned = state.range(0) == 1;
    std::vector<vb::Piece> pieces;
    // Held in a variable so that begin() and end() below come from the same object.
    const auto shell = content().map.shell();
    pieces.assign(shell.begin(), shell.end());
    pieces.insert(pieces.end(), content().map.pieces.begin(), content().map.pieces.end());
    const auto bullets = bullets_in_flight(pieces, content().map.size, 100, 5);
    vb::Blockers blockers;
    // Done before the timed loop, so only the queries are measured.
    blockers.track(pieces);

    for (auto _ : state) {
        for (const vb::Bullet& bullet : bullets) {
            // The direction has length one, so each query covers 1.5 units: from {2, 0} along {1,
            // 0} it ends at {3.5, 0}.
            const vb::Vec2 end = bullet.position + bullet.direction * 1.5f;
            vb::SegmentHit best;
            if (pruned) {
                best = blockers.first_hit(bullet.position, end);
            } else {
                for (const vb::Piece& piece : pieces) {
                    if (!vb::blocks_bullets(piece.kind)) continue;
                    const vb::SegmentHit hit = vb::segment_entry(piece, bullet.position, end);
                    // Keeps the hit nearest the start of the segment: hits at t 0.6, 0.2 and 0.4
                    // leave 0.2. On a tie the earlier piece stays.
                    if (hit.hit && (!best.hit || hit.t < best.t)) best = hit;
                }
            }
            benchmark::DoNotOptimize(best);
        }
    }
    // One item is one bullet query, so 1000 iterations count as 100000 items.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(bullets.size()));
    state.SetLabel(pruned ? "pruned, 100 bullets" : "plain, 100 bullets");
}
// Argument 0 runs the plain scan and 1 the pruned query, over the same pieces and bullets.
BENCHMARK(BM_BulletWallQuery)->Arg(0)->Arg(1);

}  // namespace
