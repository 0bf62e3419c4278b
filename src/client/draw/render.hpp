// The world renderer: turns one Scene plus the Effects into the world part of a frame —
// floor, pieces, figures, bullets, particles, the soft line-of-sight shadow, effect
// overlays, name tags, damage numbers and the hurt-edge flash.
//
// `draw` paints the world only; `draw_frame` paints the world and then the HUD above it,
// keeping the HUD's weapon-panel animation state here between frames.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>

#include "client/view/effects.hpp"
#include "client/draw/hud.hpp"
#include "client/view/scene.hpp"
#include "core/map.hpp"
#include "core/vec2.hpp"
#include "platform/canvas.hpp"
#include "platform/input.hpp"

namespace vb::draw {

// The white bar behind a figure's health bar that shows recently lost health.
struct HealthTrail {
    std::uint32_t id = 0;  // the body's player id
    float shown = 1.0f;    // health fraction the white bar shows
    float last = 1.0f;     // health fraction seen in the previous frame
    float hold = 0.0f;     // seconds left before the bar starts to drain
};

struct Renderer {
    // After a drop, the lost part stays for this long, then drains at `trail_drain` per second.
    static constexpr float trail_hold = 0.3f;
    static constexpr float trail_drain = 1.5f;

    // The HUD weapon panel's change animation; only the HUD reads or writes it.
    hud::GunSwap gun_swap;
    // One trail per body id of the last scene.
    std::unordered_map<std::uint32_t, HealthTrail> trails;

    // Prepares the canvas's shadow pass. Error: "shadow shader: " and the canvas's reason.
    static std::expected<Renderer, std::string> create(Canvas& canvas);

    // Draws one frame of the world seen through `camera` (from render::camera). `aim` is the
    // mouse position in world metres; `dt` is the frame time in seconds. Call once per frame
    // after Effects::react and Effects::update. Leaves the canvas in screen space; the caller
    // then draws the HUD.
    void draw(Canvas& canvas, const view::Scene& scene, const view::Effects& effects, const Camera2D& camera, Vec2 aim,
              float dt);

    // One whole frame: the world as `draw` paints it with the input's frame time, then the
    // HUD over it.
    void draw_frame(Canvas& canvas, const view::Scene& scene, const view::Effects& effects, const Camera2D& camera,
                    Vec2 aim, const Input& input);

    // Brings every trail up to this frame's bodies (draw does this first).
    void update_trails(const view::Scene& scene, float dt);
};

namespace render {

// The world camera for this frame: 26 m of world vertically whatever the window's shape,
// centred on the target moved by the effects' nudge and a fresh random shake.
Camera2D camera(float target_x, float target_y, const view::Effects& effects, Vec2 window_size);

// The world camera centred exactly on `centre`, with neither nudge nor shake.
Camera2D view(Vec2 centre, Vec2 window_size);

// Fills and outlines one map piece in world metres.
void draw_piece(Canvas& canvas, const Piece& piece);

// Draws one figure in world metres; `trail_shown` counts only when `has_trail`.
void draw_body(Canvas& canvas, const view::Body& body, const view::Effects& effects, bool has_trail, float trail_shown);

}  // namespace render
}  // namespace vb::draw
