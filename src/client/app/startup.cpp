// The program's start-up path.
#include "client/app/startup.hpp"

#include "client/app/app.hpp"
#include "client/draw/render.hpp"
#include "core/rng.hpp"
#include "core/utf8.hpp"
#include "platform/audio.hpp"
#include "platform/window.hpp"

namespace vb::app {

std::optional<Startup> prepare(std::span<const std::string_view> args, std::ostream& err) {
    auto options = LaunchOptions::parse(args);
    if (!options) {
        err << options.error() << '\n' << usage_text << '\n';
        return std::nullopt;
    }

    auto content = content::load(content::find(), options->map);
    if (!content) {
        err << "cannot load the game's data: " << content.error() << '\n';
        return std::nullopt;
    }
    return Startup{std::move(*options), std::move(*content)};
}

std::uint64_t clock_seed(std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

bool screenshot_due(const LaunchOptions& options, double time) {
    return options.screenshot.has_value() && time >= options.after;
}

namespace {

platform::WindowMode window_mode(const settings::Settings& chosen) {
    return {.fullscreen = chosen.fullscreen,
            .width = chosen.window_width,
            .height = chosen.window_height,
            .vsync = chosen.frame_limit == settings::FrameLimit::VSync,
            .frame_limit = settings::frames_per_second(chosen.frame_limit)};
}

// One frame after another until the window closes or the screenshot is written.
int run_frames(platform::Window& window, App& app, draw::Renderer& renderer, const LaunchOptions& options,
               std::ostream& out, std::ostream& err) {
    while (const std::optional<Input> input = window.next_frame()) {
        app.frame(renderer, window.canvas(), *input);
        if (app.quit) return 0;

        if (screenshot_due(options, input->time)) {
            // After the frame is drawn and before it is presented.
            const auto saved = window.save_screenshot(*options.screenshot);
            if (!saved) {
                err << "cannot save the screenshot: " << saved.error() << '\n';
                return 1;
            }
            out << "saved " << utf8::path_text(*options.screenshot) << " at " << window.fps() << " fps" << std::endl;
            return 0;
        }
        window.present();
    }
    return 0;
}

}  // namespace

int run_startup(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
    std::optional<Startup> started = prepare(args, err);
    if (!started) return 1;

    // The settings come before the window, which opens as they say.
    const std::optional<settings::Store> store = settings::Store::default_location();
    const settings::Settings chosen = store ? store->load(err) : settings::Settings{};
    auto window = platform::Window::open(window_mode(chosen));
    if (!window) {
        err << "cannot set up drawing: " << window.error() << '\n';
        return 1;
    }

    auto renderer = draw::Renderer::create((*window)->canvas());
    if (!renderer) {
        err << "cannot set up drawing: " << renderer.error() << '\n';
        return 1;
    }

    // The same generator later rolls the practice chain, the bullet spread and the camera shake.
    rng::seed(clock_seed(std::chrono::system_clock::now()));
    AppServices services;
    services.out = &out;
    services.err = &err;
    services.settings = chosen;
    services.settings_store = store;
    services.apply_display = [&shown = **window](const settings::Settings& next) { shown.apply(window_mode(next)); };
    App app(started->options, std::move(started->content), std::move(services));
    // Declared after the App, so it stops pulling the App's sound before the App goes.
    const std::unique_ptr<platform::AudioOutput> speaker = platform::AudioOutput::open(app.sound.output(), err);
    const int status = run_frames(**window, app, *renderer, started->options, out, err);

    // The window's size is remembered as the player left it.
    const platform::WindowMode last = (*window)->mode();
    if (store && (last.width != app.settings.window_width || last.height != app.settings.window_height)) {
        app.settings.window_width = last.width;
        app.settings.window_height = last.height;
        if (const auto saved = store->save(app.settings); !saved)
            err << "could not save the settings: " << saved.error() << '\n';
    }
    return status;
}

}  // namespace vb::app
