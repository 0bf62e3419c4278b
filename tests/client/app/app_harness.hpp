// The App driven frame by frame with scripted input into a recording canvas, for the App's
// test suites: a harness with a renderer, and inputs for clicks, keys and the top buttons.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "client/app/app.hpp"
#include "client/draw/hud.hpp"
#include "core/builtin.hpp"
#include "platform/recording_canvas.hpp"

namespace vb::app {
namespace {

constexpr float frame_time = 1.0f / 60.0f;
constexpr Vec2 window{1280.0f, 800.0f};

Content builtin_content() {
    return Content{builtin::map("hangar").value(), builtin::weapons().value(), builtin::movement().value()};
}

// An output stream that keeps what is written and counts its flushes.
class RecordedStream : public std::ostream {
public:
    RecordedStream() : std::ostream(nullptr) { rdbuf(&buffer_); }
    std::string str() const { return buffer_.str(); }
    int flushes() const { return buffer_.flushes; }

private:
    struct Buffer : std::stringbuf {
        int flushes = 0;
        int sync() override {
            ++flushes;
            return 0;
        }
    };
    Buffer buffer_;
};

// An App with a recording canvas and a renderer, run one frame of 1/60 s per call.
struct Harness {
    RecordingCanvas canvas{window};
    draw::Renderer renderer;
    RecordedStream out;
    RecordedStream err;
    App app;
    double time = 0.0;

    // Services a test leaves out are the real ones, except that no session is saved, no
    // browser is opened unless the test asks for it, and the provider's sign-in is offered.
    explicit Harness(const LaunchOptions& options, AppServices services = {})
            : renderer(draw::Renderer::create(canvas).value()),
              app(options, builtin_content(), for_tests(std::move(services), out, err)) {}

    static AppServices for_tests(AppServices services, std::ostream& out, std::ostream& err) {
        services.out = &out;
        services.err = &err;
        if (!services.sessions) services.sessions = [] { return std::optional<account::SessionStore>(); };
        // A build that carries the sign-in provider's configuration, unless a test says not.
        if (!services.provider_sign_in) services.provider_sign_in = true;
        if (!services.open_browser) {
            services.open_browser = [](const std::string&) -> std::expected<void, std::string> {
                return std::unexpected("no browser in tests");
            };
        }
        return services;
    }

    // Runs frames with no input until `done` holds, at most two seconds of real time: the
    // loopback server's answers arrive on the connection's thread.
    template <typename Done>
    bool frames_until(Done done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until) {
            frame(Input{});
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    void frame(Input input) {
        input.time = time;
        input.frame_time = step;
        input.window = window;
        canvas.forget();
        app.frame(renderer, canvas, input);
        time += step;
    }

    // The frame interval, 1/60 s unless a test plays a faster display.
    float step = frame_time;

    World& world() { return app.current<screen::Practice>().world; }

    bool shows(std::string_view text) const {
        const auto texts = canvas.texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    // Where to click to hit the menu button labelled `label` in the last frame.
    std::optional<Vec2> button(std::string_view label) const {
        for (const Drawn& d : canvas.drawn()) {
            if (d.shape == Shape::Text && d.text == label) return Vec2{d.at.x + 4.0f, d.at.z - 8.0f};
        }
        return std::nullopt;
    }
};

inline Input click_at(Vec2 at) {
    Input input;
    input.mouse = at;
    input.mouse_held = true;
    input.mouse_pressed = true;
    return input;
}

// Launch options for the game server at `server`.
inline LaunchOptions at(const std::string& server) {
    LaunchOptions options;
    options.server = server;
    return options;
}

// A frame in which `text` is typed.
inline Input typing(std::u32string text) {
    Input input;
    input.typed = std::move(text);
    return input;
}

inline Input key(Key k) {
    Input input;
    input.mouse = {640.0f, 600.0f};
    input.press(k);
    return input;
}

// A point inside the top button `which`, found by the HUD's own hit test.
inline Vec2 top_button(draw::hud::TopButton which) {
    for (float y = 0.0f; y < 200.0f; y += 2.0f) {
        for (float x = 0.0f; x < window.x; x += 2.0f) {
            Input probe;
            probe.window = window;
            probe.mouse = {x, y};
            probe.mouse_pressed = true;
            if (draw::hud::top_button_clicked(probe) == which) return {x, y};
        }
    }
    ADD_FAILURE() << "no top button found";
    return {};
}

}  // namespace
}  // namespace vb::app
