// The world renderer, painted through the recording canvas: the camera's view and shake,
// the order of a frame's layers, what sight hides, piece colours, the shadow layer's quads
// and the health trail's hold and drain.
#include "client/draw/render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/rng.hpp"
#include "core/sight.hpp"
#include "platform/recording_canvas.hpp"

namespace vb::draw {
namespace {

// The palette the renderer is expected to paint with. Orange marks the viewer, blue an ally and
// red an enemy. The tests pick records out of the canvas by comparing these values exactly, so a
// colour changed in the renderer has to be changed here as well.
constexpr Color wall_fill{0.55f, 0.57f, 0.60f, 1.0f};
constexpr Color pad_fill{0.27f, 0.52f, 0.86f, 1.0f};
constexpr Color floor_fill{0.17f, 0.27f, 0.43f, 1.0f};
constexpr Color orange{0.97f, 0.52f, 0.16f, 1.0f};
constexpr Color blue{0.35f, 0.72f, 0.98f, 1.0f};
constexpr Color red{0.88f, 0.26f, 0.32f, 1.0f};
constexpr Color white{1.0f, 1.0f, 1.0f, 1.0f};

// Alpha is left out, so a layer is found by its colour whatever its opacity. Tests that care about
// opacity compare whole colours with == instead.
bool same_rgb(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Fields not passed in keep their defaults. The sight test relies on that for health: its trail
// starts at 1.0 without health being set. The id matters beyond identity, since health trails are
// kept per id between frames.
view::Body figure(std::uint32_t id, view::Side side, Vec2 at, std::optional<std::string> name = {}) {
    view::Body body;
    body.id = id;
    body.side = side;
    body.position = at;
    body.name = std::move(name);
    return body;
}

// Default effects carry neither nudge nor shake, so the view centres exactly on the target and
// tests can compare positions without allowing for jitter.
Camera2D plain_camera(Vec2 target, Vec2 window) {
    view::Effects calm;
    return render::camera(target.x, target.z, calm, window);
}

// --- camera ---

TEST(RenderCamera, ShowsTwentySixMetresVerticallyInAnyWindow) {
    // Landscape, square, wide and upright windows. The upright one shows that the height stays
    // fixed, not the shorter side of the window.
    const std::array<Vec2, 4> windows{{{1280, 800}, {800, 800}, {1920, 1080}, {640, 1000}}};
    for (const Vec2 window : windows) {
        SCOPED_TRACE(window.x);
        const Camera2D cam = plain_camera({3.0f, -2.0f}, window);
        // Clip space spans 2 units, so 26 metres of height give 2/26 = 1/13. The comparison is
        // exact, which is why the quotient is taken in double and then narrowed.
        EXPECT_EQ(cam.zoom.z, static_cast<float>(1.0 / 13.0));
        const Vec2 top_left = cam.screen_to_world({0.0f, 0.0f}, window);
        const Vec2 bottom_right = cam.screen_to_world(window, window);
        EXPECT_NEAR(bottom_right.z - top_left.z, 26.0f, 1e-4f);
        // The width follows the aspect ratio: 1280 by 800 shows 26 * 1.6 = 41.6 m across, 640 by
        // 1000 only 16.64 m.
        EXPECT_NEAR(bottom_right.x - top_left.x, 26.0f * window.x / window.z, 1e-4f);
        // The target sits at the window's centre.
        const Vec2 centre = cam.world_to_screen({3.0f, -2.0f}, window);
        EXPECT_NEAR(centre.x, window.x / 2.0f, 1e-3f);
        EXPECT_NEAR(centre.z, window.z / 2.0f, 1e-3f);
    }
}

TEST(RenderCamera, TargetMovesByNudgeAndAFreshShakeEachFrame) {
    view::Effects fx;
    fx.nudge = {0.25f, -0.5f};
    fx.shake = 0.4f;
    const Vec2 window{1280, 800};

    // The same two draws from the shared generator, x first, mapped to [-1, 1).
    rng::seed(99);
    // Dropping the low 8 bits leaves 24, which a float holds exactly, so the quotient stays below
    // 1 and the result never rounds up to 1. A draw of 0 gives -1, and 0x80000000 gives 0.5 * 2 -
    // 1 = 0.
    const auto to_signed = [](std::uint32_t u) { return static_cast<float>(u >> 8) / 16777216.0f * 2.0f - 1.0f; };
    const float r1 = to_signed(rng::next_u32());
    const float r2 = to_signed(rng::next_u32());
    // Seeding again rewinds the generator, so the camera call consumes the two values just read.
    // Any other draw in between would shift the sequence and break the expected target.
    rng::seed(99);
    const Camera2D cam = render::camera(10.0f, 20.0f, fx, window);
    EXPECT_FLOAT_EQ(cam.target.x, 10.0f + 0.25f + 0.4f * r1);
    EXPECT_FLOAT_EQ(cam.target.z, 20.0f - 0.5f + 0.4f * r2);

    // Over many frames the shake stays within its amplitude and reaches both sides.
    bool left = false;
    bool right = false;
    for (int frame = 0; frame < 200; ++frame) {
        // Each call draws a new shake, and taking the nudge off leaves that alone. The bounds
        // below are half open like the draw itself: -0.4 can occur, +0.4 cannot.
        const Vec2 off = render::camera(0.0f, 0.0f, fx, window).target - fx.nudge;
        ASSERT_GE(off.x, -0.4f);
        ASSERT_LT(off.x, 0.4f);
        ASSERT_GE(off.z, -0.4f);
        ASSERT_LT(off.z, 0.4f);
        // Half the amplitude is the mark for having reached a side. About a quarter of the draws
        // pass it on each side, and the fixed seed makes the 200 frames the same on every run.
        left = left || off.x < -0.2f;
        right = right || off.x > 0.2f;
    }
    EXPECT_TRUE(left && right);

    // Without shake, only the nudge moves the view.
    fx.shake = 0.0f;
    // The sums 1 + 0.25 and 2 - 0.5 are exact in binary, so the target can be compared with ==.
    const Camera2D still = render::camera(1.0f, 2.0f, fx, window);
    EXPECT_EQ(still.target, (Vec2{1.25f, 1.5f}));
}

// --- frame order ---

// The layers of one frame, each found by a record only it makes, must come in this order.
TEST(RenderFrame, DrawsLayersInOrder) {
    // The scene refers to these pieces without owning them, so the vector has to outlive the draw.
    // Both stand clear of the line from the eye to the enemy, which would otherwise be hidden and
    // leave its layer empty.
    const std::vector<Piece> pieces{
        {PieceKind::Wall, {8.0f, 8.0f}, {1.0f, 1.0f}},
        {PieceKind::Pad, {-8.0f, -8.0f}, {1.0f, 1.0f}},  // listed last, drawn first
    };
    view::Scene scene;
    scene.pieces = pieces;
    scene.half_size = {20.0f, 15.0f};
    scene.eye = {0.0f, 0.0f};
    scene.bodies = {figure(1, view::Side::Enemy, {3.0f, 0.0f}, "Foe"),
                    figure(2, view::Side::Ally, {-3.0f, 0.0f}, "Mate")};
    view::Body me = figure(9, view::Side::Me, {0.0f, 0.0f});
    me.gun = view::HeldGun{Category::Smg, FireMode::Auto};
    scene.me = me;
    scene.reload_progress = 0.5f;
    scene.bullets = {{{1.0f, 1.0f}, {1.0f, 0.0f}}};

    view::Effects fx;
    // One entry of each effect, so that every effect layer in the list below has a record to find.
    // The damage of 12.4 is painted as a whole number, hence the text "12" the list looks for.
    fx.particles = {{{2.0f, 2.0f}, {}, 0.0f, true}};
    fx.swings = {{{0.0f, 0.0f}, {1.0f, 0.0f}, 1.0f, 0.0f, true}};
    fx.flashes = {{{0.5f, 0.0f}, {1.0f, 0.0f}, 0.0f}};
    fx.hit_marker = view::Effects::hit_marker_time;
    fx.numbers = {{{3.0f, 0.0f}, 1, 12.4f, 0.0f, false}};
    fx.hurt = view::Hurt{{1.0f, 0.0f}, 0.0f};

    RecordingCanvas canvas;
    Renderer renderer;
    const Vec2 aim{4.0f, 4.0f};
    renderer.draw(canvas, scene, fx, plain_camera(scene.eye, canvas.size()), aim, 0.016f);

    using Pred = std::function<bool(const Drawn&)>;
    // The predicate outlives this call inside the layer list, so shape and colour are captured by
    // value.
    const auto shape_rgb = [](Shape shape, Color color) -> Pred {
        return [=](const Drawn& d) { return d.shape == shape && same_rgb(d.color, color); };
    };
    struct Layer {
        std::string name;
        Pred is;
    };
    // Listed in the required paint order. The first matching record stands for the layer, so a
    // predicate must not match anything else painted earlier. Several layers are white lines and
    // need a second trait: the swing arc has alpha 0.5, the crosshair 0.8, the reload ring
    // thickness 0.07 and the hit marker 0.06. Piece outlines are 0.06 thick too, but dark.
    const std::vector<Layer> layers{
        {"shadow layer", [](const Drawn& d) { return d.shape == Shape::ShadowBegin; }},
        {"shadow blurred", [](const Drawn& d) { return d.shape == Shape::ShadowEnd; }},
        {"shading begins", [](const Drawn& d) { return d.shape == Shape::ShadeBegin; }},
        {"floor", shape_rgb(Shape::Rect, floor_fill)},
        {"pad", shape_rgb(Shape::Triangle, pad_fill)},
        {"wall", shape_rgb(Shape::Triangle, wall_fill)},
        {"enemy", shape_rgb(Shape::Circle, red)},
        {"bullet", shape_rgb(Shape::Line, {1.0f, 0.92f, 0.55f, 1.0f})},
        {"particle", shape_rgb(Shape::Circle, {0.9f, 0.15f, 0.2f, 1.0f})},
        {"shading ends", [](const Drawn& d) { return d.shape == Shape::ShadeEnd; }},
        {"swing arc", [](const Drawn& d) { return d.shape == Shape::Line && d.color == white.with_alpha(0.5f); }},
        {"ally", shape_rgb(Shape::Circle, blue)},
        {"me", shape_rgb(Shape::Circle, orange)},
        {"reload ring",
         [](const Drawn& d) { return d.shape == Shape::Line && d.thickness == 0.07f && d.color == white; }},
        {"muzzle flash", shape_rgb(Shape::Triangle, {1.0f, 0.95f, 0.6f, 1.0f})},
        {"crosshair", [](const Drawn& d) { return d.shape == Shape::Line && d.color == white.with_alpha(0.8f); }},
        {"hit marker",
         [](const Drawn& d) { return d.shape == Shape::Line && d.thickness == 0.06f && d.color == white; }},
        {"enemy tag", [](const Drawn& d) { return d.shape == Shape::Text && d.text == "Foe"; }},
        {"ally tag", [](const Drawn& d) { return d.shape == Shape::Text && d.text == "Mate"; }},
        {"damage number", [](const Drawn& d) { return d.shape == Shape::Text && d.text == "12"; }},
        {"hurt edge", shape_rgb(Shape::Rect, {0.85f, 0.05f, 0.05f, 1.0f})},
    };

    const std::vector<Drawn>& drawn = canvas.drawn();
    std::size_t previous = 0;
    for (const Layer& layer : layers) {
        SCOPED_TRACE(layer.name);
        // The search restarts at the first record for each layer. Continuing from the previous
        // match would report a layer painted too early as missing, instead of as out of order.
        std::size_t at = 0;
        while (at < drawn.size() && !layer.is(drawn[at])) ++at;
        // Fatal on purpose: the lookups further down index the records by these positions, and a
        // layer that was not found would give an index one past the end.
        ASSERT_LT(at, drawn.size()) << "not drawn";
        EXPECT_GE(at, previous);
        previous = at;
    }
    // What only sight reveals is shaded by the shadow; what the viewer always knows about is
    // drawn over it, unshaded.
    const auto named = [&](const std::string& name) -> const Pred& {
        // The search result is dereferenced unchecked, so the name has to match an entry of the
        // layer list exactly. The declared return type keeps this a reference into that list.
        return std::find_if(layers.begin(), layers.end(), [&](const Layer& l) { return l.name == name; })->is;
    };
    const auto index_of = [&](const std::string& name) {
        return static_cast<std::size_t>(std::find_if(drawn.begin(), drawn.end(), named(name)) - drawn.begin());
    };
    // This list and the next cover all the layers except the four records that open and close the
    // shadow and the shading. A new layer belongs in the ordered list and in one of these two.
    for (const char* name : {"floor", "pad", "wall", "enemy", "bullet", "particle"}) {
        EXPECT_TRUE(drawn[index_of(name)].shaded) << name;
    }
    for (const char* name : {"swing arc", "ally", "me", "reload ring", "muzzle flash", "crosshair", "hit marker",
                             "enemy tag", "ally tag", "damage number", "hurt edge"}) {
        EXPECT_FALSE(drawn[index_of(name)].shaded) << name;
    }

    // The ground covers the window: no clear under it. World layers under the camera, tags
    // and overlays in window pixels; the HUD is the caller's, so the frame ends in screen
    // space.
    EXPECT_EQ(canvas.count(Shape::Clear), 0u);
    EXPECT_EQ(drawn[index_of("floor")].space, Space::World);
    for (const Drawn& d : canvas.of(Shape::Text)) EXPECT_EQ(d.space, Space::Screen);
    EXPECT_EQ(canvas.space(), Space::Screen);
    // Half a reload is twelve dashes; one hurt band is forty strips.
    EXPECT_EQ(std::count_if(drawn.begin(), drawn.end(), named("reload ring")), 12);
    EXPECT_EQ(std::count_if(drawn.begin(), drawn.end(), named("hurt edge")), 40);
}

// --- ground ---

// The floor and the background beyond it cover the window exactly once, wherever the view
// is: there is no clear below them.
TEST(RenderGround, FloorAndBackgroundCoverTheWindowOnce) {
    const Vec2 window{1280.0f, 800.0f};
    const Vec2 half{20.0f, 15.0f};
    // With 41.6 by 26 m in view, the centre shows 0.8 m of background left and right of the 40 m
    // floor. The next three views run over a corner or an edge, and from x = 60 the view starts at
    // 39.2, so no floor is in sight at all.
    const Vec2 eyes[] = {{0.0f, 0.0f}, {18.0f, -14.0f}, {-19.5f, 14.0f}, {0.0f, 14.5f}, {60.0f, 0.0f}};
    for (const Vec2 eye : eyes) {
        SCOPED_TRACE(testing::Message() << eye.x << "," << eye.z);
        view::Scene scene;
        scene.half_size = half;
        scene.eye = eye;
        RecordingCanvas canvas(window);
        Renderer renderer;
        const Camera2D camera = plain_camera(eye, window);
        renderer.draw(canvas, scene, {}, camera, {}, 0.016f);
        std::vector<Drawn> ground;
        for (const Drawn& d : canvas.of(Shape::Rect)) {
            // The scene has no bodies, pieces or effects, so the shaded rectangles in world space
            // are just the floor and its background.
            if (d.space == Space::World && d.shaded) ground.push_back(d);
        }
        ASSERT_FALSE(ground.empty());
        // The floor comes first among them even for the view that lies wholly outside it.
        EXPECT_TRUE(same_rgb(ground[0].color, floor_fill));
        int gaps = 0, overlaps = 0;
        // Samples sit half a pixel in, which keeps them off the window's borders. Steps of 37 and
        // 23 pixels give 35 columns and 35 rows, 1225 points for each eye.
        for (float sx = 0.5f; sx < window.x; sx += 37.0f) {
            for (float sy = 0.5f; sy < window.z; sy += 23.0f) {
                const Vec2 p = camera.screen_to_world({sx, sy}, window);
                int covering = 0;
                for (const Drawn& r : ground) {
                    // The rectangles are half open, so a point on an edge shared by two neighbours
                    // counts for one of them and not as an overlap.
                    covering +=
                        p.x >= r.at.x && p.x < r.at.x + r.extent.x && p.z >= r.at.z && p.z < r.at.z + r.extent.z;
                }
                gaps += covering == 0;
                overlaps += covering > 1;
            }
        }
        EXPECT_EQ(gaps, 0);
        EXPECT_EQ(overlaps, 0);
    }
}

// --- sight ---

TEST(RenderFrame, EnemyBehindAWallIsNotDrawnWhileAnAllyIs) {
    // The wall crosses the lines from the eye to "Hidden" at (6, 0) and to "Mate" at (6, 0.5), so
    // only their sides can make the difference between them. Nothing stands between the eye and
    // "Seen" at (0, 6).
    const std::vector<Piece> pieces{{PieceKind::Wall, {3.0f, 0.0f}, {0.5f, 4.0f}}};
    view::Scene scene;
    scene.pieces = pieces;
    scene.half_size = {20.0f, 20.0f};
    scene.eye = {0.0f, 0.0f};
    scene.bodies = {figure(1, view::Side::Enemy, {6.0f, 0.0f}, "Hidden"),
                    figure(2, view::Side::Enemy, {0.0f, 6.0f}, "Seen"),
                    figure(3, view::Side::Ally, {6.0f, 0.5f}, "Mate")};

    RecordingCanvas canvas;
    Renderer renderer;
    const Camera2D cam = plain_camera(scene.eye, canvas.size());
    renderer.draw(canvas, scene, {}, cam, {}, 0.016f);

    std::vector<Vec2> reds;
    std::vector<Vec2> blues;
    for (const Drawn& d : canvas.of(Shape::Circle)) {
        if (d.color == red) reds.push_back(d.at);
        if (d.color == blue) blues.push_back(d.at);
    }
    EXPECT_EQ(reds, (std::vector<Vec2>{{0.0f, 6.0f}}));
    EXPECT_EQ(blues, (std::vector<Vec2>{{6.0f, 0.5f}}));
    // Tags have to obey sight like the discs do, since a name floating over the wall would give
    // the hidden enemy away.
    EXPECT_EQ(canvas.texts(), (std::vector<std::string>{"Seen", "Mate"}));

    // The hidden enemy's trail still follows its health.
    scene.bodies[0].health = 0.25f;
    // Only the records are dropped, so the text check below sees the second frame alone. The
    // renderer is kept because the trail has to remember the health of the first frame.
    canvas.forget();
    renderer.draw(canvas, scene, {}, cam, {}, 0.016f);
    ASSERT_TRUE(renderer.trails.contains(1));
    EXPECT_EQ(renderer.trails.at(1).last, 0.25f);
    // The first frame started the trail at full health. The drop to 0.25 starts a hold of 0.3 s,
    // of which 0.016 s has passed, so nothing has drained yet.
    EXPECT_EQ(renderer.trails.at(1).shown, 1.0f);
    EXPECT_EQ(canvas.texts(), (std::vector<std::string>{"Seen", "Mate"}));
}

// --- pieces ---

TEST(RenderPiece, FillAndOutlineByKind) {
    struct Case {
        PieceKind kind;
        Color fill;
        Color outline;
    };
    // The outline of every kind except the cabin, whose fill is see-through at alpha 0.22 and
    // whose outline is the same colour at full opacity.
    constexpr Color dark{0.0f, 0.0f, 0.0f, 0.35f};
    const std::array<Case, 8> cases{{
        {PieceKind::Wall, {0.55f, 0.57f, 0.60f, 1.0f}, dark},
        {PieceKind::Container, {0.12f, 0.55f, 0.55f, 1.0f}, dark},
        {PieceKind::Crate, {0.76f, 0.62f, 0.40f, 1.0f}, dark},
        {PieceKind::Helicopter, {0.90f, 0.90f, 0.86f, 1.0f}, dark},
        {PieceKind::Cabin, {0.90f, 0.90f, 0.86f, 0.22f}, {0.90f, 0.90f, 0.86f, 1.0f}},
        {PieceKind::Rack, {0.27f, 0.28f, 0.30f, 1.0f}, dark},
        {PieceKind::Pad, {0.27f, 0.52f, 0.86f, 1.0f}, dark},
        {PieceKind::Step, {0.42f, 0.45f, 0.50f, 1.0f}, dark},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const Piece piece{c.kind, {1.0f, -2.0f}, {3.0f, 1.0f}, 30.0f};
        // The expected corners come from the piece itself, and their order matters: fill and
        // outline are both checked against these indices.
        const auto p = piece.footprint();
        RecordingCanvas canvas;
        render::draw_piece(canvas, piece);

        const auto fills = canvas.of(Shape::Triangle);
        ASSERT_EQ(fills.size(), 2u);
        EXPECT_EQ(fills[0].color, c.fill);
        EXPECT_EQ(fills[1].color, c.fill);
        // The last points of the two triangles tell them apart: the first ends at corner 2, the
        // second at corner 3, which together fill the four-cornered footprint.
        EXPECT_EQ(fills[0].points[2], p[2]);
        EXPECT_EQ(fills[1].points[2], p[3]);

        const auto edges = canvas.of(Shape::Line);
        ASSERT_EQ(edges.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(edges[i].color, c.outline);
            EXPECT_EQ(edges[i].thickness, 0.06f);
            EXPECT_EQ(edges[i].points[0], p[i]);
            // The remainder closes the outline: the edge with i = 3 runs from corner 3 back to
            // corner 0.
            EXPECT_EQ(edges[i].points[1], p[(i + 1) % 4]);
        }
        // Two triangles and four lines are the whole piece, so a stray extra primitive fails here.
        EXPECT_EQ(canvas.drawn().size(), 6u);
    }
}

// --- shadow layer ---

TEST(RenderShadow, LayerGetsOneWhiteQuadPerCastingEdge) {
    struct Case {
        std::string name;
        Vec2 window;
        Vec2 eye;
        // A quarter of the window, rounded down and at least 1: 1001 by 601 gives 250 by 150, and
        // an empty window still gets a layer of 1 by 1.
        unsigned layer_w;
        unsigned layer_h;
        std::size_t edges;  // back edges of the two walls as seen from the eye
    };
    const std::vector<Case> cases{
        // Level with the first wall's centre: its far side and both flanks; the second wall,
        // seen from a corner, shows two back edges.
        {"level with a wall", {1280, 800}, {0.0f, 0.0f}, 320, 200, 5},
        // Diagonal to both walls: two back edges each.
        {"diagonal to both", {1001, 601}, {-5.0f, -5.0f}, 250, 150, 4},
        {"empty window", {0, 0}, {0.0f, 0.0f}, 1, 1, 5},
    };
    const std::vector<Piece> pieces{
        {PieceKind::Wall, {5.0f, 0.0f}, {1.0f, 2.0f}},
        {PieceKind::Crate, {4.0f, 6.0f}, {1.0f, 1.0f}},
        {PieceKind::Cabin, {-4.0f, 3.0f}, {2.0f, 2.0f}},  // see-through: no shadow
        {PieceKind::Pad, {-4.0f, -2.0f}, {2.0f, 2.0f}},   // floor marking: no shadow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view::Scene scene;
        scene.pieces = pieces;
        scene.half_size = {20.0f, 20.0f};
        scene.eye = c.eye;
        RecordingCanvas canvas(c.window);
        Renderer renderer;
        // The camera is built for the same window in every case, because the empty one has no
        // aspect ratio to build it from.
        const Camera2D cam = plain_camera(c.eye, {1280, 800});
        renderer.draw(canvas, scene, {}, cam, {}, 0.016f);

        const auto begins = canvas.of(Shape::ShadowBegin);
        ASSERT_EQ(begins.size(), 1u);
        EXPECT_EQ(begins[0].extent, (Vec2{static_cast<float>(c.layer_w), static_cast<float>(c.layer_h)}));
        // The layer is painted with the camera of the world, which is what makes the shadows line
        // up with their walls despite the lower resolution.
        EXPECT_EQ(begins[0].camera.target, cam.target);
        EXPECT_EQ(begins[0].camera.zoom, cam.zoom);

        std::vector<Drawn> in_layer;
        for (const Drawn& d : canvas.drawn()) {
            // The record that opens the layer belongs to it but is no quad, so it is left out of
            // the count.
            if (d.space == Space::ShadowLayer && d.shape != Shape::ShadowBegin) {
                in_layer.push_back(d);
            }
        }
        const std::vector<ShadowQuad> expected = shadows(c.eye, pieces);
        // The quads are compared with what shadows() returns, so the count in the table is the
        // independent check. Without it, an empty result on both sides would pass.
        ASSERT_EQ(expected.size(), c.edges);
        ASSERT_EQ(in_layer.size(), c.edges);
        for (std::size_t i = 0; i < c.edges; ++i) {
            EXPECT_EQ(in_layer[i].shape, Shape::Quad);
            EXPECT_EQ(in_layer[i].color, white);
            EXPECT_EQ(in_layer[i].points, expected[i]);
        }

        const auto ends = canvas.of(Shape::ShadowEnd);
        ASSERT_EQ(ends.size(), 1u);
        // The blur step is 0.8 of a layer pixel in texture coordinates: 0.0025 by 0.004 for the
        // 320 by 200 layer. The minimum layer size of 1 also keeps this division from meeting a
        // zero.
        EXPECT_EQ(ends[0].at, (Vec2{0.8f / static_cast<float>(c.layer_w), 0.8f / static_cast<float>(c.layer_h)}));
        const auto shading = canvas.of(Shape::ShadeBegin);
        ASSERT_EQ(shading.size(), 1u);
        EXPECT_EQ(shading[0].color, (Color{0.02f, 0.025f, 0.035f, 0.93f}));
    }
}

TEST(RenderShadow, CreateReportsTheCanvasReason) {
    RecordingCanvas canvas;
    // The success has to be tried first, since the same canvas is told to fail afterwards.
    EXPECT_TRUE(Renderer::create(canvas).has_value());
    canvas.fail_shadow_setup("no shaders here");
    const auto failed = Renderer::create(canvas);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "shadow shader: no shaders here");
}

// --- health trails ---

TEST(RenderTrail, HoldsThenDrainsAndRisesAtOnce) {
    // Health and dt go into one update; shown and hold are the trail's state after it.
    struct Step {
        float health;
        float dt;
        float shown;
        float hold;
    };
    // The rows form a single run, each starting from the state the previous one left. The step
    // that brings a drop already counts against its hold: 0.3 - 0.1 = 0.2. In the fourth row 0.1 s
    // of draining takes 0.1 * 1.5 = 0.15 off, leaving 0.85. In the last row the rise leaves the
    // remaining hold at 0.2 and does not run it down.
    const std::vector<Step> steps{
        {1.0f, 0.1f, 1.0f, 0.0f},                              // first sight: trail = health
        {0.5f, 0.1f, 1.0f, 0.2f},                              // drop: held for 0.3 s
        {0.5f, 0.1f, 1.0f, 0.1f},  {0.5f, 0.2f, 0.85f, 0.0f},  // 0.1 s of hold left, then 0.1 s of drain at 1.5/s
        {0.4f, 0.2f, 0.85f, 0.1f},                             // a second drop restarts the hold
        {0.4f, 0.3f, 0.55f, 0.0f},                             // 0.1 held, 0.2 drained
        {0.4f, 1.0f, 0.4f, 0.0f},                              // drains no lower than the health
        {0.2f, 0.1f, 0.4f, 0.2f},  {0.9f, 0.1f, 0.9f, 0.2f},   // a rise shows at once
    };
    Renderer renderer;
    view::Scene scene;
    scene.bodies = {figure(7, view::Side::Enemy, {})};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        scene.bodies[0].health = steps[i].health;
        renderer.update_trails(scene, steps[i].dt);
        const HealthTrail& trail = renderer.trails.at(7);
        EXPECT_NEAR(trail.shown, steps[i].shown, 1e-5f);
        EXPECT_NEAR(trail.hold, steps[i].hold, 1e-5f);
        // The last health is stored as given, so it is compared exactly, while shown and hold are
        // computed and need a tolerance.
        EXPECT_EQ(trail.last, steps[i].health);
    }

    // A body that leaves the scene takes its trail with it.
    scene.bodies = {figure(8, view::Side::Ally, {})};
    // The scene now holds id 8 alone. Dropping id 7 keeps the map from growing with bodies long
    // gone, and a body that returns under that id starts from its current health.
    renderer.update_trails(scene, 0.1f);
    EXPECT_FALSE(renderer.trails.contains(7));
    EXPECT_TRUE(renderer.trails.contains(8));
}

TEST(RenderBody, TrailBarSitsBetweenBackingAndHealth) {
    view::Body body = figure(4, view::Side::Ally, {2.0f, 3.0f});
    body.health = 0.5f;
    RecordingCanvas canvas;
    // Later bars cover earlier ones, so the order of these records is what makes the trail
    // visible. The full width is 0.8: the trail takes 0.75 * 0.8 = 0.6 and the health 0.5 * 0.8 =
    // 0.4, which leaves white showing only between them. All three start at the same left edge, 2
    // - 0.4 = 1.6.
    render::draw_body(canvas, body, {}, true, 0.75f);
    const auto bars = canvas.of(Shape::Rect);
    ASSERT_EQ(bars.size(), 3u);
    const std::array<std::pair<float, Color>, 3> expected{{
        {0.8f, {0.0f, 0.0f, 0.0f, 0.6f}},
        {0.6f, white},
        {0.4f, {0.4f, 0.9f, 0.4f, 1.0f}},
    }};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(bars[i].at.x, 1.6f, 1e-6f);
        EXPECT_NEAR(bars[i].at.z, 2.4f, 1e-6f);
        EXPECT_NEAR(bars[i].extent.x, expected[i].first, 1e-6f);
        EXPECT_EQ(bars[i].color, expected[i].second);
    }
}

}  // namespace
}  // namespace vb::draw

namespace vb::draw {
namespace {

// Unlike draw(), which stops after the overlays of the world, draw_frame() adds the HUD as well.
// It takes the frame time from the input and updates the weapon panel's state inside the renderer,
// where it carries over to the next frame.
TEST(RenderFrame, WholeFramePaintsTheHudOverTheWorldAndKeepsTheWeaponPanelState) {
    RecordingCanvas canvas({1280.0f, 800.0f});
    auto renderer = Renderer::create(canvas);
    ASSERT_TRUE(renderer);
    const std::array<Piece, 1> pieces{Piece{PieceKind::Crate, {4.0f, 0.0f}, {1.0f, 1.0f}}};
    view::Scene scene;
    scene.pieces = pieces;
    scene.half_size = {12.0f, 22.0f};
    scene.weapon = "UMP45";
    scene.ammo = 30;
    scene.magazine = 30;
    scene.chain = {Category::Smg, Category::Melee};
    view::Body me;
    me.id = view::Body::practice_player_id;
    me.side = view::Side::Me;
    me.health = 1.0f;
    scene.me = me;
    Input input;
    input.frame_time = 0.016f;
    input.time = 1.0;

    // A default camera is enough here: the checks look at the order and space of the records, not
    // at their positions.
    renderer->draw_frame(canvas, scene, {}, Camera2D{}, {}, input);

    const auto texts = canvas.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "PRACTICE"), texts.end());
    ASSERT_TRUE(renderer->gun_swap.current.has_value());
    // The last primitive in world space comes before the first one of the HUD's texts.
    const auto& drawn = canvas.drawn();
    // The record count stands for "not found yet". It lets the loop keep the first PRACTICE text
    // only, while the world index is overwritten until the last match.
    std::size_t last_world = 0, first_practice = drawn.size();
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        if (drawn[i].space == Space::World) last_world = i;
        if (drawn[i].text == "PRACTICE" && first_practice == drawn.size()) first_practice = i;
    }
    EXPECT_LT(last_world, first_practice);
}

}  // namespace
}  // namespace vb::draw
