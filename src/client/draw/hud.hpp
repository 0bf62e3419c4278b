// The in-match HUD: the screen-space layer over the world in every match and practice frame
// (minimap, score strip or practice tag, top buttons, kill feed, health and weapon panels,
// chain progress, ping, headline and banner), the two top-button hit tests the frame loop
// uses, and the hazard stripes shared with the pause menu and the results screen.
//
// Every length scales with the window through `ui_scale`. The only state is the `GunSwap`,
// which the caller keeps across frames; everything else is recomputed from the scene.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "client/view/effects.hpp"
#include "client/view/scene.hpp"
#include "core/vec2.hpp"
#include "core/weapons.hpp"
#include "platform/canvas.hpp"
#include "platform/input.hpp"

namespace vb::draw::hud {

// A weapon as the weapon panel shows it.
struct ShownGun {
    std::string name;
    Category category = Category::Smg;

    friend bool operator==(const ShownGun&, const ShownGun&) = default;
};

// The weapon panel's memory of weapon changes. A fresh value shows the first weapon it sees
// without animation; every later change restarts the animation from the new pair.
struct GunSwap {
    // Seconds a weapon change animates.
    static constexpr double duration = 0.45;

    std::optional<ShownGun> current;   // the weapon the panel shows
    std::optional<ShownGun> previous;  // the one shown before the last change
    double started = 0.0;              // clock (seconds since start) at the last change

    // Notes the held weapon at time `now`, starting the animation when it changed.
    void track(const ShownGun& held, double now);
    // How far the change animation has run: 0 at the change, 1 when done (not clamped above).
    double progress(double now) const;
    // Whether the change animation is running at `now`.
    bool animating(double now) const;
};

// The frames-per-second figure the player may ask to see: the frames that started within the
// last second, kept as their start times (at most a second's worth).
class FrameRate {
public:
    // A frame starts at `now`, seconds since start (never earlier than the last).
    void tick(double now);
    // Frames per second over the last second, a whole number; 0 until two frames have started.
    int fps() const;

private:
    std::deque<double> starts_;
};

// "N fps" in white with a shadow in the window's top-left corner, above the minimap.
void frame_rate(Canvas& canvas, int fps);

// The UI scale s: min(height / 1080, width / 1600) clamped to 0.5..1.6. Every HUD length
// is a multiple of it.
float ui_scale(Vec2 window);

enum class TopButton : std::uint8_t { Pause, Exit };

// Whether the mouse is inside either top button (edges included); the frame loop uses it so
// that clicking a button does not also fire.
bool over_top_buttons(const Input& input);

// The top button the left mouse button went down in this frame, if any.
std::optional<TopButton> top_button_clicked(const Input& input);

// Fills the rectangle gold and lays ink stripes leaning right across it, one every 2h,
// stopping before a stripe would pass the right edge.
void hazard_stripes(Canvas& canvas, float x, float y, float w, float h);

// Draws the whole HUD in window pixels and updates `gun_swap`. The clock and the mouse come
// from `input` (time, mouse position).
void draw(Canvas& canvas, const view::Scene& scene, const view::Effects& effects, GunSwap& gun_swap,
          const Input& input);

}  // namespace vb::draw::hud
