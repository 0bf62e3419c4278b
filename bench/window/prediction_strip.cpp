// The local player's figure starting to move, frame by frame, through a 150 ms round trip:
// the game (the App, drawing for real into an offscreen target at 60 frames a second)
// against a real server behind a delaying proxy, once as the client was (drawing the newest
// snapshot) and once predicting its own movement. Writes one PNG: a row of crops per run,
// from the frame before the key to 11 after (a white line marks the key's first frame); the
// camera follows the figure, so movement shows as the map sliding under it. Prints the frame
// on which each run first moved and the real time from the key's frame to it.
//
//   xvfb-run -a build/prediction_strip [strip.png]
#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/System/Err.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "client/app/app.hpp"
#include "client/draw/render.hpp"
#include "client_server/server_harness.hpp"
#include "core/builtin.hpp"
#include "platform/png.hpp"
#include "platform/sfml_canvas.hpp"
#include "support/delay_proxy.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vb;

constexpr unsigned width = 960;
constexpr unsigned height = 600;
constexpr unsigned crop_w = 150;
constexpr unsigned crop_h = 110;
constexpr int before_key = 1;
constexpr int after_key = 11;
constexpr int shown = before_key + after_key + 1;

struct Row {
    std::vector<std::uint8_t> pixels;  // shown crops side by side, RGBA
    int first_moved = -1;              // frames after the key
    double waited_ms = -1.0;           // real time from the key's frame to that frame
};

Row play(bool predicted, sf::RenderTexture& target, SfmlCanvas& canvas, draw::Renderer& renderer) {
    auto server = test::start_server();
    test::Client stander(server->url(), test::signed_in(*server, "stander"));
    test::DelayProxy proxy(server->port(), 75ms);

    app::AppServices services;
    services.sessions = [] { return std::optional<account::SessionStore>(); };
    app::LaunchOptions options;
    options.server = "http://127.0.0.1:" + std::to_string(proxy.port());
    app::App app(options,
                 app::Content{builtin::map("hangar").value(), builtin::weapons().value(), builtin::movement().value()},
                 std::move(services));
    app.user.player = account::Player{"u1", "mover"};
    app.user.token = test::signed_in(*server, "mover");
    app.show(app::screen::Menu{});

    double time = 0.0;
    const auto began = std::chrono::steady_clock::now();
    const auto frame = [&](const Input& base) {
        Input input = base;
        input.time = time;
        input.frame_time = 1.0f / 60.0f;
        input.window = {static_cast<float>(width), static_cast<float>(height)};
        input.mouse = {width * 0.75f, height * 0.5f};
        canvas.begin_frame();
        app.frame(renderer, canvas, input);
        canvas.flush();
        target.display();
        stander.pump();
        time += 1.0 / 60.0;
        std::this_thread::sleep_until(began + std::chrono::duration<double>(time));
    };
    const auto until = [&](auto done) {
        for (int i = 0; i < 600 && !done(); ++i) frame(Input{});
        return done();
    };

    app.send({ClientMessage::CreateRoom{1}});
    if (!until([&] { return app.shows<app::screen::Room>(); })) return {};
    stander.send({ClientMessage::JoinRoom{app.current<app::screen::Room>().state.code}});
    if (!until([&] { return app.current<app::screen::Room>().state.players.size() == 2; })) return {};
    if (!predicted) app.link.counted_tick_hz.reset();
    app.send({ClientMessage::StartMatch{}});
    if (!until([&] { return app.shows<app::screen::Playing>(); })) return {};
    for (int i = 0; i < 60; ++i) frame(Input{});  // a second of standing still

    Row row;
    row.pixels.assign(std::size_t{crop_w} * shown * crop_h * 4, 0);
    std::optional<Vec2> start;
    std::chrono::steady_clock::time_point pressed;
    for (int f = -before_key; f <= after_key; ++f) {
        Input input;
        if (f >= 0) input.hold(Key::D);
        if (f == 0) pressed = std::chrono::steady_clock::now();
        frame(input);
        const sf::Image image = target.getTexture().copyToImage();
        const unsigned x0 = width / 2 - crop_w / 2;
        const unsigned y0 = height / 2 - crop_h / 2;
        const unsigned column = static_cast<unsigned>(f + before_key);
        for (unsigned y = 0; y < crop_h; ++y) {
            for (unsigned x = 0; x < crop_w; ++x) {
                sf::Color c = image.getPixel(x0 + x, y0 + y);
                // A white line before the key's first frame.
                if (f == 0 && x < 3) c = sf::Color::White;
                const std::size_t at = (std::size_t{y} * crop_w * shown + std::size_t{column} * crop_w + x) * 4;
                row.pixels[at] = c.r;
                row.pixels[at + 1] = c.g;
                row.pixels[at + 2] = c.b;
                row.pixels[at + 3] = 255;
            }
        }
        const auto scene = app.current<app::screen::Playing>().match.scene(time);
        if (scene && scene->me) {
            if (!start) start = scene->eye;
            if (f >= 0 && row.first_moved < 0 && scene->eye != *start) {
                row.first_moved = f;
                row.waited_ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed).count();
            }
        }
    }
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string out = argc > 1 ? argv[1] : "prediction_strip.png";
    sf::err().rdbuf(nullptr);
    sf::RenderTexture target;
    if (!target.create(width, height)) {
        std::fprintf(stderr, "no drawing context: run under a display (xvfb-run -a)\n");
        return 1;
    }
    auto canvas = SfmlCanvas::create(target);
    if (!canvas) return std::fprintf(stderr, "%s\n", canvas.error().c_str()), 1;
    auto renderer = draw::Renderer::create(**canvas);
    if (!renderer) return std::fprintf(stderr, "%s\n", renderer.error().c_str()), 1;

    const Row written = play(false, target, **canvas, *renderer);
    const Row predicted = play(true, target, **canvas, *renderer);
    if (written.pixels.empty() || predicted.pixels.empty()) {
        std::fprintf(stderr, "the match did not start\n");
        return 1;
    }
    std::vector<std::uint8_t> strip = written.pixels;
    strip.insert(strip.end(), predicted.pixels.begin(), predicted.pixels.end());
    const auto saved = png::write(out, crop_w * shown, crop_h * 2, strip);
    if (!saved) return std::fprintf(stderr, "%s\n", saved.error().c_str()), 1;
    std::printf(
        "150 ms round trip, 60 frames a second: the figure first moved %d frames (%.0f ms) after the key's "
        "frame as the client was (top row), %d frames (%.0f ms) with prediction (bottom row); saved %s\n",
        written.first_moved, written.waited_ms, predicted.first_moved, predicted.waited_ms, out.c_str());
    return 0;
}
