// The world renderer on a real SFML canvas (run under a virtual display): the shadow lands
// behind a wall, on the far side from the eye, in every direction, and open floor keeps its
// colour. The display hold for the run comes from the canvas tests in the same binary.
#include "client/draw/render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/System/Err.hpp>

#include "platform/sfml_canvas.hpp"

namespace vb {
namespace {

constexpr unsigned width = 1280;
constexpr unsigned height = 800;

int distance(sf::Color a, Color b) {
    const auto channel = [](float v) { return static_cast<int>(std::lround(v * 255.0f)); };
    return std::max({std::abs(a.r - channel(b.r)), std::abs(a.g - channel(b.g)), std::abs(a.b - channel(b.b))});
}

TEST(RenderOnSfml, ShadowFallsBehindTheWallFromTheEye) {
    struct Case {
        std::string name;
        Piece wall;
        Vec2 behind;    // world point hidden by the wall
        Vec2 in_front;  // world point in the open
    };
    const std::vector<Case> cases{
        {"east", {PieceKind::Wall, {3.0f, 0.0f}, {0.5f, 6.0f}}, {8.0f, 0.0f}, {-8.0f, 0.0f}},
        {"west", {PieceKind::Wall, {-3.0f, 0.0f}, {0.5f, 6.0f}}, {-8.0f, 0.0f}, {8.0f, 0.0f}},
        {"north", {PieceKind::Wall, {0.0f, -3.0f}, {6.0f, 0.5f}}, {0.0f, -8.0f}, {0.0f, 8.0f}},
        {"south", {PieceKind::Wall, {0.0f, 3.0f}, {6.0f, 0.5f}}, {0.0f, 8.0f}, {0.0f, -8.0f}},
    };
    constexpr Color floor_fill{0.17f, 0.27f, 0.43f, 1.0f};
    constexpr Color gloom{0.02f, 0.025f, 0.035f, 1.0f};

    sf::err().rdbuf(nullptr);
    sf::RenderTexture target;
    ASSERT_TRUE(target.create(width, height));
    auto canvas = SfmlCanvas::create(target);
    ASSERT_TRUE(canvas) << canvas.error();
    auto renderer = draw::Renderer::create(**canvas);
    ASSERT_TRUE(renderer) << renderer.error();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Piece> pieces{c.wall};
        view::Scene scene;
        scene.pieces = pieces;
        scene.half_size = {20.0f, 20.0f};
        scene.eye = {0.0f, 0.0f};

        (*canvas)->begin_frame();
        const Vec2 window{static_cast<float>(width), static_cast<float>(height)};
        const Camera2D camera = draw::render::camera(0.0f, 0.0f, {}, window);
        renderer->draw(**canvas, scene, {}, camera, {100.0f, 100.0f}, 0.016f);
        (*canvas)->flush();
        target.display();
        const sf::Image image = target.getTexture().copyToImage();

        const auto pixel = [&](Vec2 world) {
            const Vec2 at = camera.world_to_screen(world, window);
            return image.getPixel(static_cast<unsigned>(at.x), static_cast<unsigned>(at.z));
        };
        // Deep in the shadow: the floor under 93 % gloom.
        const Color shaded{floor_fill.r * 0.07f + gloom.r * 0.93f, floor_fill.g * 0.07f + gloom.g * 0.93f,
                           floor_fill.b * 0.07f + gloom.b * 0.93f, 1.0f};
        EXPECT_LE(distance(pixel(c.behind), shaded), 3);
        EXPECT_LE(distance(pixel(c.in_front), floor_fill), 2);
    }
}

}  // namespace
}  // namespace vb
