// Effects: how each cue starts its effects and how they age.
#include "client/view/effects.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/rng.hpp"

namespace vb::view {
namespace {

// Recoil of the local player's own shots.
struct Recoil {
    Category category;
    float kick;
    float shake;
};

// Categories not listed here get default_recoil.
constexpr Recoil recoil_table[] = {
    {Category::Dmr, 0.12f, 0.08f},
    {Category::Sniper, 0.25f, 0.25f},
    {Category::Shotgun, 0.2f, 0.18f},
};
constexpr Recoil default_recoil{Category::Smg, 0.07f, 0.03f};

Recoil recoil_of(Category category) {
    for (const Recoil& entry : recoil_table) {
        if (entry.category == category) return entry;
    }
    return default_recoil;
}

// Particles per cue and their speed factors.
constexpr int impact_sparks = 5;
// The top launch speed in metres per second; drag in update() slows the particle from there.
constexpr float spark_speed = 4.0f;
constexpr int hit_blood = 6;
constexpr float hit_blood_speed = 3.0f;
constexpr int kill_blood = 16;
constexpr float kill_blood_speed = 5.0f;

constexpr float hit_nudge = 0.06f;
constexpr float kill_shake = 0.12f;

// Uniform in [0, 1): the top 24 bits of one draw, so the float never rounds up to 1.
float unit_random() { return static_cast<float>(rng::next_u32() >> 8) * (1.0f / 16777216.0f); }

// A particle flying off in any direction at between half and all of `speed_factor`.
Particle burst_particle(Vec2 at, float speed_factor, bool blood) {
    // The two draws are separate statements so that the shared generator is read in a fixed order,
    // angle first and speed second.
    const float u1 = unit_random();
    const float u2 = unit_random();
    const float angle = (2.0f * u1 - 1.0f) * std::numbers::pi_v<float>;
    // Folding the draw gives 0 to 1, which is then squeezed into 0.5 to 1: u2 = 0.75 gives 0.75,
    // so a spark leaves at 3 metres per second.
    const float speed = (std::abs(2.0f * u2 - 1.0f) * 0.5f + 0.5f) * speed_factor;
    return {at, Vec2{std::cos(angle), std::sin(angle)} * speed, 0.0f, blood};
}

void burst(std::vector<Particle>& particles, Vec2 at, int count, float speed_factor, bool blood) {
    for (int i = 0; i < count; ++i) particles.push_back(burst_particle(at, speed_factor, blood));
}

// Ages every entry by dt and drops those that reached `life`, keeping the order.
template <typename Entry>
void age_all(std::vector<Entry>& entries, float dt, float life) {
    for (Entry& e : entries) e.age += dt;
    // The order has to survive, because react() takes the last number as the newest and
    // newest_own_swing() searches from the back.
    std::erase_if(entries, [life](const Entry& e) { return e.age >= life; });
}

// The share of a value left after dt at `rate` per second of decay.
float keep(float rate, float dt) { return 1.0f - std::min(rate * dt, 1.0f); }

}  // namespace

void Effects::react(std::span<const Cue> cues) {
    for (const Cue& c : cues) {
        if (const auto* shot = std::get_if<cue::Shot>(&c)) {
            flashes.push_back({shot->muzzle, shot->direction, 0.0f});
            if (shot->mine) {
                const Recoil recoil = recoil_of(shot->category);
                // The larger value wins instead of a sum, so several shots in one batch cannot
                // pile up, and a light gun never cuts short a stronger recoil still fading.
                kick = std::max(kick, recoil.kick);
                shake = std::max(shake, recoil.shake);
            }
        } else if (const auto* swing = std::get_if<cue::Swing>(&c)) {
            swings.push_back({swing->origin, swing->direction, swing->reach, 0.0f, swing->mine});
        } else if (const auto* impact = std::get_if<cue::Impact>(&c)) {
            burst(particles, impact->at, impact_sparks, spark_speed, false);
        } else if (const auto* hit = std::get_if<cue::Hit>(&c)) {
            burst(particles, hit->at, hit_blood, hit_blood_speed, true);
            // One jolt per figure: a new hit restarts it.
            std::erase_if(jolts, [victim = hit->victim](const Jolt& j) { return j.victim == victim; });
            jolts.push_back({hit->direction, hit->victim, 0.0f});
            if (hit->by_me) {
                hit_marker = hit_marker_time;
                // Replaces the earlier push, so of several hits in one batch the last one sets the
                // camera's direction.
                nudge = hit->direction * hit_nudge;
                // Hits close together share one number: 20 and then 15 shortly after show as 35.
                // Merging does not reset the age, so the window runs from the first hit and a
                // steady stream of hits still starts new numbers.
                const auto fresh = std::ranges::find_if(numbers, [hit](const DamageNumber& n) {
                    return n.victim == hit->victim && n.age < number_merge_age;
                });
                if (fresh != numbers.end()) {
                    fresh->amount += hit->damage;
                } else {
                    numbers.push_back({hit->at, hit->victim, hit->damage, 0.0f, false});
                }
            }
            // A hit's direction is the way it travels, so its negative points back at the source.
            if (hit->on_me) hurt = Hurt{-hit->direction, 0.0f};
        } else if (const auto* kill = std::get_if<cue::Kill>(&c)) {
            burst(particles, kill->at, kill_blood, kill_blood_speed, true);
            shake = std::max(shake, kill_shake);
            if (kill->by_me) {
                kill_marker = kill_marker_time;
                // Strengthens the push that a hit left behind, so the hit's cue has to come before
                // the kill's. With no push left it stays zero.
                nudge = nudge * 2.0f;
                // A kill may come when no number is showing, and back() needs a list that is not
                // empty.
                if (!numbers.empty()) numbers.back().kill = true;
            }
        } else if (const auto* banner = std::get_if<cue::Banner>(&c)) {
            headline = Headline{banner->text, banner_time};
        } else if (const auto* final_banner = std::get_if<cue::FinalBanner>(&c)) {
            // With no time remaining set, update() never removes this headline.
            headline = Headline{final_banner->text, std::nullopt};
        }
    }
}

void Effects::update(float dt) {
    age_all(flashes, dt, flash_life);

    for (Particle& p : particles) {
        p.age += dt;
        // Moves at the speed from before this step's drag; swapping the two lines would shorten
        // the flight.
        p.position += p.velocity * dt;
        // A frame of 1/60 s keeps 0.9 of the velocity. keep() stops at zero, so a long frame halts
        // the particle and cannot turn it round.
        p.velocity = p.velocity * keep(6.0f, dt);
    }
    std::erase_if(particles, [](const Particle& p) { return p.age >= particle_life; });

    age_all(swings, dt, swing_life);
    age_all(jolts, dt, jolt_life);
    age_all(numbers, dt, number_life);

    if (hurt) {
        hurt->age += dt;
        if (hurt->age >= hurt_life) hurt.reset();
    }

    hit_marker = std::max(hit_marker - dt, 0.0f);
    kill_marker = std::max(kill_marker - dt, 0.0f);

    // The camera push fades fastest and the shake slowest: a frame of 0.04 s clears the push, but
    // leaves about 0.28 of the kick and 0.6 of the shake.
    nudge = nudge * keep(25.0f, dt);
    kick *= keep(18.0f, dt);
    shake *= keep(10.0f, dt);

    if (headline && headline->remaining) {
        *headline->remaining -= dt;
        if (*headline->remaining <= 0.0f) headline.reset();
    }
}

// The pointer leads into `jolts` and is good only until react() or update() next changes that
// list.
const Jolt* Effects::jolt_of(std::uint32_t id) const {
    const auto found = std::ranges::find_if(jolts, [id](const Jolt& j) { return j.victim == id; });
    return found == jolts.end() ? nullptr : &*found;
}

// New swings are added at the back, so the search runs backwards. The pointer is subject to the
// same limit as that of jolt_of().
const SwingArc* Effects::newest_own_swing() const {
    const auto found = std::ranges::find_if(swings.rbegin(), swings.rend(), [](const SwingArc& s) { return s.mine; });
    return found == swings.rend() ? nullptr : &*found;
}

}  // namespace vb::view
