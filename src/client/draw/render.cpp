// The world renderer: one frame of shadow, floor, pieces, figures and effect overlays.
#include "client/draw/render.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "client/draw/palette.hpp"
#include "core/rng.hpp"
#include "core/sight.hpp"

namespace vb::draw {
namespace {

// The window always shows this many metres of world vertically.
constexpr float view_height = 26.0f;

constexpr Color enemy_red{0.88f, 0.26f, 0.32f, 1.0f};

// Indexed by Side: Me, Ally, Enemy. Name tags use the same colours.
constexpr std::array<Color, 3> side_colors{palette::orange, palette::mate_blue, enemy_red};

// Metres, indexed by Category: Smg, AssaultRifle, Dmr, Sniper, Shotgun, Pistol, Melee.
constexpr std::array<float, 7> gun_lengths{0.60f, 0.80f, 0.95f, 1.15f, 0.80f, 0.45f, 0.55f};

constexpr Color floor_color{0.17f, 0.27f, 0.43f, 1.0f};
constexpr Color bullet_color{1.0f, 0.92f, 0.55f, 1.0f};
constexpr Color blood_color{0.9f, 0.15f, 0.2f, 1.0f};
constexpr Color spark_color{1.0f, 0.85f, 0.45f, 1.0f};
constexpr Color flash_cone{1.0f, 0.95f, 0.6f, 1.0f};
constexpr Color flash_core{1.0f, 1.0f, 0.85f, 1.0f};
constexpr Color crosshair_color{1.0f, 1.0f, 1.0f, 0.8f};
constexpr Color kill_marker_color{1.0f, 0.25f, 0.25f, 1.0f};
constexpr Color kill_number_color{1.0f, 0.85f, 0.3f, 1.0f};
constexpr Color hurt_color{0.85f, 0.05f, 0.05f, 1.0f};
constexpr Color gun_color{0.12f, 0.12f, 0.14f, 1.0f};
constexpr Color pan_dark{0.15f, 0.15f, 0.17f, 1.0f};
constexpr Color pan_face{0.62f, 0.64f, 0.68f, 1.0f};
constexpr Color health_back{0.0f, 0.0f, 0.0f, 0.6f};
constexpr Color health_green{0.4f, 0.9f, 0.4f, 1.0f};
constexpr Color shadow_gloom{0.02f, 0.025f, 0.035f, 0.93f};
constexpr Color opaque_white{1.0f, 1.0f, 1.0f, 1.0f};

// Passed to the canvas as it stands, so name tags keep one size in every window, while damage
// numbers scale with the window's height.
constexpr float name_size = 20.0f;

// Uniform in [-1, 1): the top 24 bits of one draw, so the result never rounds up to 1.
float signed_unit_random() {
    // Shifting away 8 bits leaves 0 to 16777215, which a float holds exactly, and the factor is
    // 2^-24. A draw of 0 ends as -1, a draw of 0x80000000 as 0, and the largest draw as 1 - 2^-23.
    const float unit = static_cast<float>(rng::next_u32() >> 8) * (1.0f / 16777216.0f);
    return 2.0f * unit - 1.0f;
}

// `v` turned by `radians`; positive angles turn +x towards +z.
Vec2 turned(Vec2 v, float radians) {
    // A plain rotation that keeps the length: (1, 0) turned by 90 degrees becomes (0, 1).
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    return {v.x * c - v.z * s, v.x * s + v.z * c};
}

// The shadow layer is a quarter of the window per side: the blur spreads over more than a
// layer texel, and the window reads the layer through linear filtering, so a finer layer
// would only cost fill.
constexpr float layer_divisor = 4.0f;

// How far the blur reaches, in window pixels per tap step.
constexpr float blur_step_pixels = 3.2f;

// A quarter of the window, truncated to whole pixels, at least 1; huge values saturate.
unsigned layer_extent(float window) {
    // A side of 1083 pixels gives 270.75 and so 270 texels. A side of 0 gives 1, which also keeps
    // the division by the layer's extent in `draw` valid.
    const float part = std::max(window / layer_divisor, 1.0f);
    // Converting a float that does not fit in the integer type is undefined, so this test must
    // precede the cast. Written as a negated comparison, it catches NaN too.
    if (!(part < 4294967296.0f)) return 4294967295u;
    return static_cast<unsigned>(part);
}

// The pointer leads into the renderer's own map and is null when the body has no trail. It must
// not be kept across `update_trails`, which may erase the entry.
const HealthTrail* trail_of(const Renderer& renderer, std::uint32_t id) {
    const auto found = renderer.trails.find(id);
    return found == renderer.trails.end() ? nullptr : &found->second;
}

// `update_trails` has to run first in the frame, or the bar shows last frame's trail. Without a
// trail the 0 passed for its length goes unread.
void draw_with_trail(Canvas& canvas, const Renderer& renderer, const view::Body& body, const view::Effects& effects) {
    const HealthTrail* trail = trail_of(renderer, body.id);
    render::draw_body(canvas, body, effects, trail != nullptr, trail ? trail->shown : 0.0f);
}

void draw_swing_arcs(Canvas& canvas, const view::Effects& effects) {
    constexpr int segments = 12;
    for (const view::SwingArc& swing : effects.swings) {
        const float t = swing.age / view::Effects::swing_life;
        // The arc opens from -50 degrees towards +50 as the swing ages. At half its life the sweep
        // is 50 degrees, so the twelve segments span -50 to 0 and the alpha is 0.25.
        const float sweep = std::clamp(t, 0.0f, 1.0f) * 100.0f;
        const Color color = palette::white.with_alpha((1.0f - t) * 0.5f);
        for (int i = 0; i < segments; ++i) {
            const float from = (-50.0f + static_cast<float>(i) * sweep / segments) * deg_to_rad;
            const float to = (-50.0f + static_cast<float>(i + 1) * sweep / segments) * deg_to_rad;
            canvas.line(swing.origin + turned(swing.direction, from) * swing.reach,
                        swing.origin + turned(swing.direction, to) * swing.reach, 0.1f, color);
        }
    }
}

// Dashes of 15 degrees filling clockwise on screen from the top of the figure.
void draw_reload_ring(Canvas& canvas, Vec2 centre, float progress) {
    constexpr int dashes = 24;
    // Rounding up shows the first dash as soon as progress leaves 0: 0.01 gives 1 dash, 0.5 gives
    // 12. The clamp keeps progress beyond 1 from drawing a second lap.
    const int n = static_cast<int>(std::clamp(std::ceil(progress * dashes), 0.0f, static_cast<float>(dashes)));
    for (int k = 0; k < n; ++k) {
        // z grows downwards on screen, so -90 degrees is the top and growing angles run clockwise.
        // Dash 6 starts at 0 degrees, the right-hand side.
        const float a = (static_cast<float>(k) * 15.0f - 90.0f) * deg_to_rad;
        const float b = a + 15.0f * deg_to_rad;
        canvas.line(centre + Vec2{std::cos(a), std::sin(a)} * 0.5f, centre + Vec2{std::cos(b), std::sin(b)} * 0.5f,
                    0.07f, palette::white);
    }
}

void draw_flashes(Canvas& canvas, const view::Effects& effects) {
    for (const view::Flash& flash : effects.flashes) {
        const float alpha = 1.0f - flash.age / view::Effects::flash_life;
        const Vec2 m = flash.muzzle;
        const Vec2 d = flash.direction;
        // The first two corners lie 0.18 m to each side of the muzzle, across the line of fire,
        // and the third 0.55 m ahead. For direction (1, 0) they are (0, 0.18), (0, -0.18) and
        // (0.55, 0) from the muzzle. The direction is taken to have length 1.
        canvas.triangle({m.x - 0.18f * d.z, m.z + 0.18f * d.x}, {m.x + 0.18f * d.z, m.z - 0.18f * d.x},
                        {m.x + 0.55f * d.x, m.z + 0.55f * d.z}, flash_cone.with_alpha(alpha));
        // Painted after the cone so that the bright core covers its flat base.
        canvas.circle(m, 0.16f, flash_core.with_alpha(alpha));
    }
}

void draw_crosshair(Canvas& canvas, Vec2 aim) {
    canvas.line({aim.x - 0.35f, aim.z}, {aim.x + 0.35f, aim.z}, 0.05f, crosshair_color);
    canvas.line({aim.x, aim.z - 0.35f}, {aim.x, aim.z + 0.35f}, 0.05f, crosshair_color);
}

// Four diagonal ticks around the aim point; a kill outranks a hit.
void draw_marker(Canvas& canvas, const view::Effects& effects, Vec2 aim) {
    float s = 0.0f;
    float thickness = 0.0f;
    Color color;
    // The marker value is a share of its full time that shrinks the ticks as it falls: a kill's
    // reach goes from 0.64 m to 0.42 m. The square root holds the brightness up for longer, with
    // alpha still 0.5 when a quarter of the time is left.
    if (effects.kill_marker > 0.0f) {
        const float t = effects.kill_marker / view::Effects::kill_marker_time;
        s = 0.42f + 0.22f * t;
        thickness = 0.09f;
        color = kill_marker_color.with_alpha(std::sqrt(t));
    } else if (effects.hit_marker > 0.0f) {
        const float t = effects.hit_marker / view::Effects::hit_marker_time;
        s = 0.26f + 0.16f * t;
        thickness = 0.06f;
        color = palette::white.with_alpha(std::sqrt(t));
    } else {
        return;
    }
    for (const float sx : {-1.0f, 1.0f}) {
        for (const float sz : {-1.0f, 1.0f}) {
            // Each tick runs from the corner at distance s halfway in towards the aim point, which
            // leaves the middle open for the crosshair.
            canvas.line({aim.x + sx * s, aim.z + sz * s}, {aim.x + sx * s * 0.5f, aim.z + sz * s * 0.5f}, thickness,
                        color);
        }
    }
}

void draw_name_tag(Canvas& canvas, const view::Body& body, const Camera2D& camera, Vec2 window) {
    if (!body.name) return;
    // The anchor is projected from the world, 0.15 m above the top of the health bar, but the text
    // is laid out in pixels. The canvas must therefore already be in screen space.
    const Vec2 at = camera.world_to_screen({body.position.x, body.position.z - 0.75f}, window);
    const float width = canvas.measure_text(*body.name, name_size);
    // Two colours are enough because `draw` asks for tags only for allies and for enemies in
    // sight.
    const Color color = body.side == view::Side::Ally ? palette::mate_blue : enemy_red;
    canvas.text(*body.name, at.x - width / 2.0f, at.z, name_size, color);
}

void draw_damage_numbers(Canvas& canvas, const view::Effects& effects, const Camera2D& camera, Vec2 window) {
    for (const view::DamageNumber& number : effects.numbers) {
        const float t = number.age / view::Effects::number_life;
        // The square root makes the number rise fast and then slow down: a quarter of the way
        // through its life it has covered half of the 0.9 m.
        const Vec2 at = camera.world_to_screen({number.position.x, number.position.z - 0.9f * std::sqrt(t)}, window);
        // The number appears at 1.5 times its size and settles to normal within 0.08 s; at 0.04 s
        // the factor is 1.25.
        const float pop = 1.0f + 0.5f * (1.0f - std::min(number.age / 0.08f, 1.0f));
        const float base = number.kill ? 34.0f : 26.0f;
        const float unrounded = window.z * pop * base / 1080.0f;
        // Text is measured and drawn at a whole size, while the shadow offset follows the
        // unrounded one. In a window 1080 high an ordinary number aged 0.04 s comes to 32.5, so it
        // is drawn at 32 with an offset of about 2.3 pixels.
        const float size = std::trunc(std::clamp(unrounded, 0.0f, 65535.0f));
        const std::string text = std::to_string(std::lround(number.amount));
        const float alpha = 1.0f - t * t;
        const float offset = std::max(unrounded / 14.0f, 1.0f);
        const float left = at.x - canvas.measure_text(text, size) / 2.0f;
        canvas.text(text, left + offset, at.z + offset, size, palette::black.with_alpha(0.7f * alpha));
        canvas.text(text, left, at.z, size, (number.kill ? kill_number_color : palette::white).with_alpha(alpha));
    }
}

// A red glow on the window's edges, strongest on the side the damage came from.
void draw_hurt_edges(Canvas& canvas, const view::Effects& effects, Vec2 window) {
    if (!effects.hurt) return;
    // The glow weakens steadily from 0.32 at age 0 to nothing at age 0.5.
    const float base = (1.0f - 2.0f * effects.hurt->age) * 0.32f;
    // Ten strips together reach 12% of the window's height inwards. The side edges use the height
    // as well, so the glow is equally deep all round.
    const float strip = 0.12f * window.z / 10.0f;
    // Left, right, top, bottom: the `switch` below relies on this order.
    const std::array<Vec2, 4> outward{{{-1.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, -1.0f}, {0.0f, 1.0f}}};
    for (std::size_t edge = 0; edge < outward.size(); ++edge) {
        // Every edge gets the 0.15 share, and the one facing the source up to 0.6 more. With a
        // source straight to the left and age 0, the left edge starts at 0.24 and the others at
        // 0.048.
        const float intensity =
            (std::max(dot(outward[edge], effects.hurt->towards_source), 0.0f) * 0.6f + 0.15f) * base;
        for (int k = 0; k < 10; ++k) {
            const float fade = 1.0f - static_cast<float>(k) / 10.0f;
            const Color color = hurt_color.with_alpha(intensity * fade * fade);
            const float inner = static_cast<float>(k) * strip;
            const float outer = static_cast<float>(k + 1) * strip;
            switch (edge) {
                case 0:
                    canvas.rect(inner, 0.0f, strip, window.z, color);
                    break;
                case 1:
                    canvas.rect(window.x - outer, 0.0f, strip, window.z, color);
                    break;
                case 2:
                    canvas.rect(0.0f, inner, window.x, strip, color);
                    break;
                default:
                    canvas.rect(0.0f, window.z - outer, window.x, strip, color);
                    break;
            }
        }
    }
}

// The floor, and the background colour on what the window shows beyond the map's edges.
// Together they cover the whole window (with a margin past its edges), so the frame needs
// no clear below them, and the shadow shades the background as it does the floor.
void draw_ground(Canvas& canvas, Vec2 half_size, const Camera2D& camera, Vec2 window) {
    constexpr float margin = 1.0f;  // metres past the window's edges
    const Vec2 h = half_size;
    canvas.rect(-h.x, -h.z, 2.0f * h.x, 2.0f * h.z, floor_color);
    // An empty window shows no background to fill. The negated comparisons turn away NaN sizes as
    // well.
    if (!(window.x > 0.0f) || !(window.z > 0.0f)) return;
    const Vec2 a = camera.screen_to_world({0.0f, 0.0f}, window);
    const Vec2 b = camera.screen_to_world(window, window);
    // Taking the smaller and larger of the two corners makes the bands independent of which way
    // the camera's axes run.
    const float left = std::min(a.x, b.x) - margin, right = std::max(a.x, b.x) + margin;
    const float top = std::min(a.z, b.z) - margin, bottom = std::max(a.z, b.z) + margin;
    const Color back = palette::background;
    // The bands above and below the map take the full width, corners included. With a map half
    // size of (20, 10) and a view from -14 to 14 in z, the upper one covers z from -14 to -10.
    if (top < -h.z) canvas.rect(left, top, right - left, -h.z - top, back);
    if (bottom > h.z) canvas.rect(left, h.z, right - left, bottom - h.z, back);
    // The side bands are cut to the map's own rows, so they never overlap the two full-width
    // bands. The range is empty when the view lies wholly above or below the map, and then there
    // is nothing left to fill.
    const float band_top = std::max(top, -h.z), band_bottom = std::min(bottom, h.z);
    if (band_bottom > band_top) {
        if (left < -h.x) canvas.rect(left, band_top, -h.x - left, band_bottom - band_top, back);
        if (right > h.x) canvas.rect(h.x, band_top, right - h.x, band_bottom - band_top, back);
    }
}

}  // namespace

// `draw` depends on the shadow pass in every frame, so a failed setup is returned as an error here
// instead of a renderer.
std::expected<Renderer, std::string> Renderer::create(Canvas& canvas) {
    if (auto ready = canvas.setup_shadow_pass(); !ready) {
        return std::unexpected("shadow shader: " + ready.error());
    }
    return Renderer{};
}

void Renderer::draw_frame(Canvas& canvas, const view::Scene& scene, const view::Effects& effects,
                          const Camera2D& camera, Vec2 aim, const Input& input) {
    // The world goes first because the HUD lies over it. `draw` also leaves the canvas in screen
    // space, the HUD's own units.
    draw(canvas, scene, effects, camera, aim, input.frame_time);
    hud::draw(canvas, scene, effects, gun_swap, input);
}

void Renderer::update_trails(const view::Scene& scene, float dt) {
    // A body that leaves the scene loses its trail, so if the same id comes back it starts level
    // with its health instead of draining from an old value.
    std::erase_if(trails, [&](const auto& entry) {
        return std::none_of(scene.bodies.begin(), scene.bodies.end(),
                            [&](const view::Body& body) { return body.id == entry.first; });
    });
    for (const view::Body& body : scene.bodies) {
        const float h = body.health;
        // `try_emplace` leaves an existing entry alone, so the starting values count only for a
        // body seen for the first time. Its trail equals its health and needs no further step this
        // frame.
        auto [it, fresh] = trails.try_emplace(body.id, HealthTrail{body.id, h, h, 0.0f});
        HealthTrail& trail = it->second;
        if (fresh) continue;
        // Every new loss restarts the wait, even while the trail is already draining. The
        // comparison needs last frame's health, so it comes before `last` is overwritten.
        if (trail.last > h) trail.hold = trail_hold;
        trail.last = h;
        // Healing past the trail lifts it at once, so the trail is never shorter than the health.
        if (h >= trail.shown) {
            trail.shown = h;
        } else {
            // The frame's time pays off the wait first and only the rest drains, which keeps the
            // speed independent of the frame rate. With 0.1 s of waiting left and a frame of 0.15
            // s, the trail drains for 0.05 s.
            const float held = std::min(dt, trail.hold);
            trail.hold -= held;
            trail.shown = std::max(trail.shown - trail_drain * (dt - held), h);
        }
    }
}

// Order is what layers this picture: the shadow layer is finished before anything is shaded by it,
// the shaded part is closed before the figures that must stay bright, and pixel-sized text and
// edges come last.
void Renderer::draw(Canvas& canvas, const view::Scene& scene, const view::Effects& effects, const Camera2D& camera,
                    Vec2 aim, float dt) {
    update_trails(scene, dt);
    const Vec2 window = canvas.size();

    // The shadow first: hidden ground marked in the layer's alpha and blurred, so that what
    // lies under it is shaded as it is drawn. The tap step is a fixed share of the window,
    // whatever the layer's resolution.
    const unsigned layer_width = layer_extent(window.x);
    const unsigned layer_height = layer_extent(window.z);
    canvas.begin_shadow_layer(layer_width, layer_height, camera);
    for (const ShadowQuad& quad : shadows(scene.eye, scene.pieces)) {
        canvas.quad(quad, opaque_white);
    }
    // The step becomes a share of the layer. For a window 1600 wide the layer has 400 texels, and
    // 0.8 / 400 = 0.002 equals 3.2 pixels out of 1600.
    const float step = blur_step_pixels / layer_divisor;
    canvas.end_shadow_layer({step / static_cast<float>(layer_width), step / static_cast<float>(layer_height)});

    // Under the shadow: the ground, the pieces, and what only sight reveals.
    canvas.set_camera(camera);
    canvas.begin_shaded(shadow_gloom);
    draw_ground(canvas, scene.half_size, camera, window);
    // Two passes put the floor markings under all other pieces, whatever their order in the scene.
    for (const Piece& piece : scene.pieces) {
        if (is_floor_marking(piece.kind)) render::draw_piece(canvas, piece);
    }
    for (const Piece& piece : scene.pieces) {
        if (!is_floor_marking(piece.kind)) render::draw_piece(canvas, piece);
    }

    // Sight is tested once and the result kept for the name tags, so a figure and its tag always
    // agree. The pointers lead into `scene.bodies`, which stays unchanged for the whole call.
    std::vector<const view::Body*> seen_enemies;
    for (const view::Body& body : scene.bodies) {
        // Only the body's position is tested, so an enemy is drawn whole or not at all; the shadow
        // alone then darkens any part lying in hidden ground.
        if (body.side == view::Side::Enemy && can_see(scene.eye, body.position, scene.pieces)) {
            seen_enemies.push_back(&body);
            draw_with_trail(canvas, *this, body, effects);
        }
    }

    for (const view::Tracer& bullet : scene.bullets) {
        // The streak trails 1.2 m behind the bullet, whose position is the leading end.
        canvas.line(bullet.position - bullet.direction * 1.2f, bullet.position, 0.06f, bullet_color);
    }

    for (const view::Particle& particle : effects.particles) {
        const float life = 1.0f - particle.age / view::Effects::particle_life;
        canvas.circle(particle.position, 0.05f + 0.04f * life,
                      (particle.blood ? blood_color : spark_color).with_alpha(life));
    }
    canvas.end_shaded();

    // Above the shadow, under the same camera: what the viewer always knows about.
    draw_swing_arcs(canvas, effects);
    // No sight test here: allies show at full brightness even behind walls.
    for (const view::Body& body : scene.bodies) {
        if (body.side == view::Side::Ally) draw_with_trail(canvas, *this, body, effects);
    }
    // The player's own figure comes after the allies, so it stays on top where they overlap, and
    // it takes no trail because `draw_body` gives it no health bar.
    if (scene.me) render::draw_body(canvas, *scene.me, effects, false, 0.0f);
    if (scene.me && scene.reload_progress) {
        draw_reload_ring(canvas, scene.me->position, *scene.reload_progress);
    }
    draw_flashes(canvas, effects);
    draw_crosshair(canvas, aim);
    draw_marker(canvas, effects, aim);

    // From here on coordinates are window pixels, so world positions have to go through the camera
    // by hand.
    canvas.set_screen_space();
    for (const view::Body* enemy : seen_enemies) draw_name_tag(canvas, *enemy, camera, window);
    for (const view::Body& body : scene.bodies) {
        if (body.side == view::Side::Ally) draw_name_tag(canvas, body, camera, window);
    }
    draw_damage_numbers(canvas, effects, camera, window);
    draw_hurt_edges(canvas, effects, window);
}

namespace render {

Camera2D camera(float target_x, float target_y, const view::Effects& effects, Vec2 window_size) {
    // Both numbers are drawn even when the shake is 0, so each call advances the shared generator
    // by two and shifts whatever is rolled from it next.
    const float r1 = signed_unit_random();
    const float r2 = signed_unit_random();
    // The shake is the largest offset in metres along each axis, added to the nudge.
    return view(Vec2{target_x, target_y} + effects.nudge + Vec2{r1, r2} * effects.shake, window_size);
}

Camera2D view(Vec2 centre, Vec2 window_size) {
    const float aspect = window_size.x / window_size.z;
    Camera2D camera;
    // The zoom maps the visible span onto a range 2 units wide. A 1600 by 900 window shows 26 m by
    // about 46.2 m, giving about 0.077 and 0.043; a wider window shows more to the sides. Both
    // window sides must be above 0 for a finite result.
    camera.zoom = {2.0f / (view_height * aspect), 2.0f / view_height};
    camera.target = centre;
    return camera;
}

void draw_piece(Canvas& canvas, const Piece& piece) {
    const auto [p0, p1, p2, p3] = piece.footprint();
    // The table is indexed by the kind's number, so a new or reordered PieceKind needs the same
    // change in `piece_colors`.
    const palette::PieceColors& colors = palette::piece_colors[static_cast<std::size_t>(piece.kind)];
    // The corners run in order around the outline, so the diagonal from p0 to p2 splits the shape
    // into two triangles. The edges follow the fill so that it does not cover them.
    canvas.triangle(p0, p1, p2, colors.fill);
    canvas.triangle(p0, p2, p3, colors.fill);
    canvas.line(p0, p1, 0.06f, colors.outline);
    canvas.line(p1, p2, 0.06f, colors.outline);
    canvas.line(p2, p3, 0.06f, colors.outline);
    canvas.line(p3, p0, 0.06f, colors.outline);
}

void draw_body(Canvas& canvas, const view::Body& body, const view::Effects& effects, bool has_trail,
               float trail_shown) {
    float f = 0.0f;
    Vec2 offset;
    if (const view::Jolt* jolt = effects.jolt_of(body.id)) {
        // f runs from 1 at the hit to 0 at the end of the jolt. A fresh hit shifts the figure 0.09
        // m, swells its radius from 0.3 to 0.336 and whitens it at 0.85 alpha.
        f = 1.0f - jolt->age / view::Effects::jolt_life;
        offset = jolt->direction * (0.09f * f);
    }
    const Vec2 centre = body.position + offset;
    const float radius = 0.3f * (1.0f + 0.12f * f);

    canvas.circle(centre, radius, side_colors[static_cast<std::size_t>(body.side)]);
    if (f > 0.0f) canvas.circle(centre, radius, palette::white.with_alpha(0.85f * f));

    if (body.side != view::Side::Me) {
        canvas.circle_lines(centre, radius, 0.04f, palette::black);
        // The bar hangs on the body's true position, not the jolted centre, so it stays steady
        // while the figure shakes.
        const float x = body.position.x - 0.4f;
        const float y = body.position.z - 0.6f;
        canvas.rect(x, y, 0.8f, 0.1f, health_back);
        if (has_trail) {
            // The trail lies between the backing and the green bar, so only the part lost lately
            // shows white. With health 0.5 and a trail of 0.8, green covers 0.4 m and white the
            // next 0.24 m.
            canvas.rect(x, y, 0.8f * std::clamp(trail_shown, 0.0f, 1.0f), 0.1f, palette::white);
        }
        canvas.rect(x, y, 0.8f * std::clamp(body.health, 0.0f, 1.0f), 0.1f, health_green);
    }

    if (!body.gun) return;
    const float lowered = body.swapping ? 0.4f : 1.0f;
    const Vec2 base = centre + body.aim * 0.18f;

    if (body.gun->mode == FireMode::Melee) {
        // The pan follows the leading edge of the local player's newest swing.
        Vec2 direction = body.aim;
        if (body.side == view::Side::Me) {
            if (const view::SwingArc* swing = effects.newest_own_swing()) {
                const float t = std::clamp(swing->age / view::Effects::swing_life, 0.0f, 1.0f);
                // The same sweep as in `draw_swing_arcs`, from -50 to +50 degrees, so the two must
                // change together. Here it turns about the current aim, not the direction stored
                // with the swing.
                direction = turned(direction, (t * 100.0f - 50.0f) * deg_to_rad);
            }
        }
        const float handle = 0.35f * lowered;
        canvas.line(base, base + direction * handle, 0.09f, pan_dark);
        // The head's centre lies 0.26 m past the handle and its radius is 0.28 m, so the two
        // overlap without a gap. Swapping shortens only the handle, from 0.35 m to 0.14 m.
        const Vec2 head = base + direction * (handle + 0.26f);
        canvas.circle(head, 0.28f, pan_dark);
        canvas.circle(head, 0.23f, pan_face);
        return;
    }

    const float kick = body.side == view::Side::Me ? effects.kick : 0.0f;
    // The near end stays fixed at `base`, so recoil pulls the muzzle in. An assault rifle is 0.80
    // m long, or 0.32 m while swapping, and the kick is taken off after that scaling.
    const float length = lowered * gun_lengths[static_cast<std::size_t>(body.gun->category)] - kick;
    canvas.line(base, base + body.aim * length, 0.12f, gun_color);
}

}  // namespace render
}  // namespace vb::draw
