// The game's window over SFML: opening it, the frame loop's steps, one Input per frame, the
// clock and the frames-per-second figure, and saving the window's pixels as a PNG file.
//
// A frame runs as: next_frame() (events in, Input out), draw through canvas(), then
// optionally save_screenshot(), then present().
//
// On a renderer that draws on the processor, with no frame cap, a frame's draws are kept by
// the canvas and handed to the driver at present(); the frame is shown at the next present(),
// once the next frame has been worked out. The driver's threads fill one frame while the game
// works out the next: more frames a second, each shown one frame later. (Such renderers show
// frames as they come, whatever the VSync setting asks.)
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/System/Clock.hpp>
#include <SFML/Window/Event.hpp>

#include "platform/canvas.hpp"
#include "platform/display.hpp"
#include "platform/input.hpp"
#include "platform/sfml_canvas.hpp"

namespace vb::platform {

// The window's fixed configuration.
inline constexpr const char* window_title = "Volbrand 2D";
inline constexpr unsigned window_width = 1280;
inline constexpr unsigned window_height = 800;
// The smallest the player may make it; every screen fits at this size.
inline constexpr unsigned min_window_width = 800;
inline constexpr unsigned min_window_height = 600;
inline constexpr unsigned max_window_side = 16384;
inline constexpr unsigned window_samples = 4;

// How the window is shown and how its frames are paced.
struct WindowMode {
    bool fullscreen = false;
    // The windowed size, also kept while the window is fullscreen; raised to the least.
    unsigned width = window_width;
    unsigned height = window_height;
    bool vsync = true;         // wait for the display's refresh
    unsigned frame_limit = 0;  // otherwise at most this many frames per second; 0: no cap

    friend bool operator==(const WindowMode&, const WindowMode&) = default;
};

// The game's key for an SFML key, or nothing for keys the game does not use.
std::optional<Key> key_from_sfml(sf::Keyboard::Key key);

// Turns the window's events into one Input per frame. Keys and the mouse button stay held
// from their press to their release (or until the window loses the focus); "pressed" and the
// typed characters cover one frame only.
class InputTracker {
public:
    // Starts a frame: forgets last frame's presses and typing, sets the clock and the size.
    void begin_frame(double time, float frame_time, Vec2 window);
    void take(const sf::Event& event);
    const Input& input() const { return input_; }
    // Where the mouse is before any event has said so.
    void place_mouse(Vec2 at) { input_.mouse = at; }

private:
    Input input_;
};

// Frame timing: the time since start, the last frame's duration and the frames-per-second
// figure over the last second.
class FrameClock {
public:
    // A frame starts at `now` seconds since start.
    void tick(double now);
    double time() const { return time_; }
    float frame_time() const { return frame_time_; }
    // Frames per second over the frames that started within the last second, as a whole
    // number; 0 until two frames have started.
    int fps() const;

private:
    double time_ = 0.0;
    float frame_time_ = 0.0f;
    std::deque<double> starts_;  // starts within the last second, oldest first
};

class Window {
public:
    // Opens the window. SFML's own warnings are silenced for the whole run. Fails when there
    // is no display to open it on or the built-in font cannot be read.
    static std::expected<std::unique_ptr<Window>, std::string> open(const WindowMode& mode = {});

    // Puts `mode` into effect at once: the frame pacing always, and the window is made anew
    // only when it goes between windowed and fullscreen (at the windowed size, or the
    // desktop's size when fullscreen). Failing to go fullscreen leaves it windowed.
    void apply(const WindowMode& mode);
    // The mode in effect, with the windowed size as the player last left it.
    WindowMode mode() const;

    // Takes the events since the last frame and returns this frame's Input, or nothing once
    // the window has been closed. Starts the canvas's frame.
    std::optional<Input> next_frame();
    Canvas& canvas() { return *canvas_; }
    // The canvas with its draw-call count.
    SfmlCanvas& sfml_canvas() { return *canvas_; }
    // Writes the frame drawn so far (before it is presented) as a PNG file.
    std::expected<void, std::string> save_screenshot(const std::filesystem::path& path);
    // Shows the frame and waits for the next one; on a renderer that draws on the processor
    // with no frame cap, shows the frame before and hands this one to the driver.
    void present();

    // The window as the system knows it (an X11 window, a Win32 HWND), for reading what it
    // shows.
    sf::WindowHandle system_handle() const { return window_.getSystemHandle(); }
    double time() const { return clock_.time(); }
    int fps() const { return clock_.fps(); }

private:
    Window() = default;
    // (Re)creates the SFML window for the mode's fullscreen flag and size; false on failure.
    bool create(const WindowMode& mode);
    void pace(const WindowMode& mode);
    // Shows the frame handed over at the last present(), if it has not been shown.
    void show_held();

    std::unique_ptr<DisplayHold> display_;  // first in, last out: outlives the window
    sf::RenderWindow window_;
    std::unique_ptr<SfmlCanvas> canvas_;
    InputTracker input_;
    sf::Clock since_start_;
    FrameClock clock_;
    WindowMode mode_;
    bool held_ = false;  // a frame handed to the driver and not shown yet
};

}  // namespace vb::platform
