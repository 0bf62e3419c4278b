// Effects: the client's short-lived visual memory of what just happened. Both game modes
// turn their events into cues; `react` starts flashes, particles, markers and camera
// nudges, `update` ages and decays them, and the renderer and HUD draw what is left.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/vec2.hpp"
#include "core/weapons.hpp"

namespace vb::view {

// One effect trigger. Points and vectors are world metres.
namespace cue {

// A shot left a muzzle; `mine` when the local player fired.
struct Shot {
    Category category = Category::Smg;
    bool mine = false;
    Vec2 muzzle;
    Vec2 direction;
};

// A melee swing.
struct Swing {
    bool mine = false;
    Vec2 origin;
    Vec2 direction;
    float reach = 0.0f;  // metres
};

// A bullet struck a piece.
struct Impact {
    Vec2 at;
};

// A figure took damage. `direction` is the travel direction of the hit.
struct Hit {
    bool by_me = false;
    bool on_me = false;
    Vec2 at;
    std::uint32_t victim = 0;
    Vec2 direction;
    float damage = 0.0f;
};

// A figure died.
struct Kill {
    bool by_me = false;
    Vec2 at;
};

// A headline shown for a while.
struct Banner {
    std::string text;
};

// A headline shown until another replaces it.
struct FinalBanner {
    std::string text;
};

}  // namespace cue

using Cue = std::variant<cue::Shot, cue::Swing, cue::Impact, cue::Hit, cue::Kill, cue::Banner, cue::FinalBanner>;

struct Flash {
    Vec2 muzzle;
    Vec2 direction;
    float age = 0.0f;
};

struct Particle {
    Vec2 position;
    Vec2 velocity;
    float age = 0.0f;
    bool blood = false;
};

struct SwingArc {
    Vec2 origin;
    Vec2 direction;
    float reach = 0.0f;
    float age = 0.0f;
    bool mine = false;
};

// A hit figure's short push away from the shot.
struct Jolt {
    Vec2 direction;
    std::uint32_t victim = 0;
    float age = 0.0f;
};

struct DamageNumber {
    Vec2 position;
    std::uint32_t victim = 0;
    float amount = 0.0f;
    float age = 0.0f;
    bool kill = false;
};

struct Headline {
    std::string text;
    std::optional<float> remaining;  // seconds; absent: shown until replaced
};

// The red edge flash when the local player is hurt.
struct Hurt {
    Vec2 towards_source;
    float age = 0.0f;
};

struct Effects {
    // Lifetimes in seconds.
    static constexpr float flash_life = 0.06f;
    static constexpr float particle_life = 0.3f;
    static constexpr float swing_life = 0.22f;
    static constexpr float jolt_life = 0.14f;
    static constexpr float number_life = 0.7f;
    static constexpr float hurt_life = 0.5f;
    static constexpr float banner_time = 1.6f;
    // A hit on the same victim this soon after a number appeared adds to that number.
    static constexpr float number_merge_age = 0.08f;
    static constexpr float hit_marker_time = 0.15f;
    static constexpr float kill_marker_time = 0.35f;

    std::vector<Flash> flashes;
    std::vector<Particle> particles;
    std::vector<SwingArc> swings;
    std::vector<Jolt> jolts;
    std::vector<DamageNumber> numbers;
    std::optional<Headline> headline;
    std::optional<Hurt> hurt;
    Vec2 nudge;                // camera offset, metres
    float hit_marker = 0.0f;   // seconds left
    float kill_marker = 0.0f;  // seconds left
    float kick = 0.0f;         // how far the held gun is pulled back, metres
    float shake = 0.0f;        // camera shake amplitude, metres

    // Applies every cue in order. Particle directions and speeds come from the shared
    // generator.
    void react(std::span<const Cue> cues);
    // Ages everything by the frame time.
    void update(float dt);

    // The first jolt of figure `id`, if any.
    const Jolt* jolt_of(std::uint32_t id) const;
    // The newest swing of the local player, if any.
    const SwingArc* newest_own_swing() const;
};

}  // namespace vb::view
