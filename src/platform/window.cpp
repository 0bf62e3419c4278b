// The window, its events and its clock.
#include "platform/window.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <SFML/System/Err.hpp>
#include <SFML/Window/Mouse.hpp>

#include "core/utf8.hpp"
#include "platform/display.hpp"
#include "platform/png.hpp"

namespace vb::platform {
namespace {

using SfKey = sf::Keyboard::Key;

// One row of key_table: key_from_sfml compares the first member and hands back the second.
struct KeyPair {
    SfKey sfml;
    Key game;
};

// Every key the game reads, with its SFML name.
constexpr std::array key_table = {
    KeyPair{SfKey::A, Key::A},
    KeyPair{SfKey::B, Key::B},
    KeyPair{SfKey::C, Key::C},
    KeyPair{SfKey::D, Key::D},
    KeyPair{SfKey::E, Key::E},
    KeyPair{SfKey::F, Key::F},
    KeyPair{SfKey::G, Key::G},
    KeyPair{SfKey::H, Key::H},
    KeyPair{SfKey::I, Key::I},
    KeyPair{SfKey::J, Key::J},
    KeyPair{SfKey::K, Key::K},
    KeyPair{SfKey::L, Key::L},
    KeyPair{SfKey::M, Key::M},
    KeyPair{SfKey::N, Key::N},
    KeyPair{SfKey::O, Key::O},
    KeyPair{SfKey::P, Key::P},
    KeyPair{SfKey::Q, Key::Q},
    KeyPair{SfKey::R, Key::R},
    KeyPair{SfKey::S, Key::S},
    KeyPair{SfKey::T, Key::T},
    KeyPair{SfKey::U, Key::U},
    KeyPair{SfKey::V, Key::V},
    KeyPair{SfKey::W, Key::W},
    KeyPair{SfKey::X, Key::X},
    KeyPair{SfKey::Y, Key::Y},
    KeyPair{SfKey::Z, Key::Z},
    KeyPair{SfKey::Num0, Key::Num0},
    KeyPair{SfKey::Num1, Key::Num1},
    KeyPair{SfKey::Num2, Key::Num2},
    KeyPair{SfKey::Num3, Key::Num3},
    KeyPair{SfKey::Num4, Key::Num4},
    KeyPair{SfKey::Num5, Key::Num5},
    KeyPair{SfKey::Num6, Key::Num6},
    KeyPair{SfKey::Num7, Key::Num7},
    KeyPair{SfKey::Num8, Key::Num8},
    KeyPair{SfKey::Num9, Key::Num9},
    KeyPair{SfKey::Escape, Key::Escape},
    KeyPair{SfKey::Enter, Key::Enter},
    KeyPair{SfKey::Backspace, Key::Backspace},
    KeyPair{SfKey::Tab, Key::Tab},
    KeyPair{SfKey::Space, Key::Space},
    KeyPair{SfKey::LShift, Key::LeftShift},
    KeyPair{SfKey::RShift, Key::RightShift},
    KeyPair{SfKey::LControl, Key::LeftControl},
    KeyPair{SfKey::RControl, Key::RightControl},
    KeyPair{SfKey::Left, Key::Left},
    KeyPair{SfKey::Right, Key::Right},
    KeyPair{SfKey::Up, Key::Up},
    KeyPair{SfKey::Down, Key::Down},
    KeyPair{SfKey::F1, Key::F1},
    KeyPair{SfKey::F2, Key::F2},
    KeyPair{SfKey::F3, Key::F3},
    KeyPair{SfKey::F4, Key::F4},
    KeyPair{SfKey::F5, Key::F5},
    KeyPair{SfKey::F6, Key::F6},
    KeyPair{SfKey::F7, Key::F7},
    KeyPair{SfKey::F8, Key::F8},
    KeyPair{SfKey::F9, Key::F9},
    KeyPair{SfKey::F10, Key::F10},
    KeyPair{SfKey::F11, Key::F11},
    KeyPair{SfKey::F12, Key::F12},
};

// Typed text keeps printable characters only: Backspace, Enter, Tab and Escape reach the
// game as key presses, so one press of Backspace removes exactly one character.
bool printable(sf::Uint32 code) {
    // Control codes are dropped in both ranges, 0x00 to 0x1F and 0x7F to 0x9F: Backspace arrives
    // as 0x08 and stops here, while 0xA0 goes on to the scalar test.
    if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return false;
    return utf8::is_scalar(code);
}

}  // namespace

// Walks the table from the top and returns the first match. Keys without a row give nothing, and
// InputTracker::take then ignores the event.
std::optional<Key> key_from_sfml(sf::Keyboard::Key key) {
    for (const KeyPair& pair : key_table) {
        if (pair.sfml == key) return pair.game;
    }
    return std::nullopt;
}

// Clears only what belongs to a single frame; held keys, the held button and the mouse position
// carry over. It has to run before the frame's events go through take(), or it would wipe their
// presses and typing.
void InputTracker::begin_frame(double time, float frame_time, Vec2 window) {
    input_.pressed.reset();
    input_.mouse_pressed = false;
    input_.typed.clear();
    input_.time = time;
    input_.frame_time = frame_time;
    input_.window = window;
}

void InputTracker::take(const sf::Event& event) {
    switch (event.type) {
        case sf::Event::KeyPressed:
            if (const auto key = key_from_sfml(event.key.code)) {
                // A press of a key already held is no new press, so a repeated event cannot
                // trigger an action twice.
                if (!input_.is_held(*key)) input_.press(*key);
            }
            break;
        case sf::Event::KeyReleased:
            if (const auto key = key_from_sfml(event.key.code)) {
                // Only the held state ends here. A press noted earlier in the same frame stays in
                // `pressed`, so a tap shorter than a frame still reaches the game.
                input_.held.reset(static_cast<std::size_t>(*key));
            }
            break;
        case sf::Event::TextEntered:
            if (printable(event.text.unicode)) input_.typed += static_cast<char32_t>(event.text.unicode);
            break;
        case sf::Event::MouseMoved:
            input_.mouse = {static_cast<float>(event.mouseMove.x), static_cast<float>(event.mouseMove.y)};
            break;
        case sf::Event::MouseButtonPressed:
            // Button events carry their own position, so a click lands where it happened even when
            // no move event came before it.
            input_.mouse = {static_cast<float>(event.mouseButton.x), static_cast<float>(event.mouseButton.y)};
            if (event.mouseButton.button == sf::Mouse::Left) {
                if (!input_.mouse_held) input_.mouse_pressed = true;
                input_.mouse_held = true;
            }
            break;
        case sf::Event::MouseButtonReleased:
            input_.mouse = {static_cast<float>(event.mouseButton.x), static_cast<float>(event.mouseButton.y)};
            if (event.mouseButton.button == sf::Mouse::Left) input_.mouse_held = false;
            break;
        case sf::Event::LostFocus:
            // Releases that happen elsewhere never arrive: let go of everything.
            input_.held.reset();
            input_.mouse_held = false;
            break;
        case sf::Event::Resized:
            // Replaces the size begin_frame() set, so a resize found while polling counts in the
            // same frame.
            input_.window = {static_cast<float>(event.size.width), static_cast<float>(event.size.height)};
            break;
        default:
            break;
    }
}

// The first tick measures from zero, the moment the clock was started. The start just added has an
// age of zero and is never dropped, so the deque cannot run empty in the loop below.
void FrameClock::tick(double now) {
    frame_time_ = static_cast<float>(now - time_);
    time_ = now;
    starts_.push_back(now);
    while (now - starts_.front() > 1.0) starts_.pop_front();
}

// Counts the intervals between starts, not the starts: three starts at 10.00, 10.25 and 10.50 give
// 2 / 0.5 = 4. After a pause of more than a second only the newest start is left, and the figure
// is 0 again.
int FrameClock::fps() const {
    if (starts_.size() >= 2) {
        const double span = starts_.back() - starts_.front();
        if (span > 0.0) {
            return static_cast<int>(std::lround(static_cast<double>(starts_.size() - 1) / span));
        }
    }
    return 0;
}

std::expected<std::unique_ptr<Window>, std::string> Window::open(const WindowMode& mode) {
    // SFML reports context and driver details on its error stream; the program prints only
    // its own lines.
    sf::err().rdbuf(nullptr);

    // Checked before the Window object exists; from here on the hold is passed to the window,
    // which keeps it for its whole life.
    auto display = std::make_unique<DisplayHold>();
    if (!display->available()) {
        return std::unexpected(std::string("no display to open the window on"));
    }

    std::unique_ptr<Window> window(new Window);
    window->display_ = std::move(display);
    // A failed fullscreen attempt is followed by one in a window of the same requested size; a
    // failed windowed attempt is final.
    if (!window->create(mode) &&
        !(mode.fullscreen && window->create({.fullscreen = false, .width = mode.width, .height = mode.height}))) {
        return std::unexpected(std::string("the window could not be opened"));
    }
    window->pace(mode);

    // The canvas draws into the SFML window, so that must be open by now. On failure the returning
    // unique_ptr takes the half-built window down with it.
    auto canvas = SfmlCanvas::create(window->window_);
    if (!canvas) return std::unexpected(canvas.error());
    window->canvas_ = std::move(*canvas);

    // Read relative to the window, so it may be negative or beyond the window's size when the
    // mouse is elsewhere.
    const sf::Vector2i mouse = sf::Mouse::getPosition(window->window_);
    window->input_.place_mouse({static_cast<float>(mouse.x), static_cast<float>(mouse.y)});
    // Restarted last, so the time spent on opening does not count in the first frame's duration.
    window->since_start_.restart();
    return window;
}

// mode_ changes only on success; after a failure it still describes the window before.
bool Window::create(const WindowMode& mode) {
    held_ = false;  // that frame goes with the window
    sf::ContextSettings settings;
    settings.antialiasingLevel = window_samples;
    // Out-of-range sizes are pulled in rather than refused: 640 x 20000 becomes 800 x 16384.
    const unsigned width = std::clamp(mode.width, min_window_width, max_window_side);
    const unsigned height = std::clamp(mode.height, min_window_height, max_window_side);
    // Fullscreen takes the desktop's mode and leaves the requested size unused, yet that size is
    // stored below for the way back to a window.
    if (mode.fullscreen) {
        window_.create(sf::VideoMode::getDesktopMode(), window_title, sf::Style::Fullscreen, settings);
    } else {
        window_.create(sf::VideoMode(width, height), window_title, sf::Style::Default, settings);
    }
    if (!window_.isOpen()) return false;
    window_.setKeyRepeatEnabled(false);
    mode_.fullscreen = mode.fullscreen;
    mode_.width = width;
    mode_.height = height;
    return true;
}

void Window::pace(const WindowMode& mode) {
    // One pacing at a time: SFML's frame cap and the display's refresh do not mix well.
    window_.setVerticalSyncEnabled(mode.vsync);
    // SFML reads 0 as no cap. mode_ keeps the limit asked for, not this 0, and next_frame() tests
    // that value.
    window_.setFramerateLimit(mode.vsync ? 0 : mode.frame_limit);
    mode_.vsync = mode.vsync;
    mode_.frame_limit = mode.frame_limit;
}

// A new width or height alone does not resize the window. If neither attempt to remake it
// succeeds, pacing is skipped and next_frame() finds the window closed.
void Window::apply(const WindowMode& mode) {
    if (!window_.isOpen()) return;
    if (mode.fullscreen != mode_.fullscreen) {
        // The windowed size stays the one the player last had in a window.
        const WindowMode was = this->mode();
        WindowMode next = mode;
        next.width = was.width;
        next.height = was.height;
        if (!create(next) && !create({.fullscreen = false, .width = was.width, .height = was.height})) return;
    }
    pace(mode);
}

// A size dragged by the player is not written to mode_, so it is read from the live window. Opened
// at 1280 x 800 and dragged to 1000 x 700, the window goes fullscreen with 1000 x 700 remembered,
// and returns to that.
WindowMode Window::mode() const {
    WindowMode now = mode_;
    if (!now.fullscreen && window_.isOpen()) {
        const sf::Vector2u size = window_.getSize();
        now.width = size.x;
        now.height = size.y;
    }
    return now;
}

std::optional<Input> Window::next_frame() {
    if (!window_.isOpen()) return std::nullopt;

    // The clock ticks first because begin_frame() below takes its time and duration: 20000
    // microseconds become 0.02 seconds.
    clock_.tick(static_cast<double>(since_start_.getElapsedTime().asMicroseconds()) * 1e-6);
    const sf::Vector2u size = window_.getSize();
    input_.begin_frame(clock_.time(), clock_.frame_time(), {static_cast<float>(size.x), static_cast<float>(size.y)});

    sf::Event event;
    while (window_.pollEvent(event)) {
        // Closing ends the loop at once: later events stay unread and the canvas's frame is not
        // begun.
        if (event.type == sf::Event::Closed) {
            window_.close();
            return std::nullopt;
        }
        if (event.type == sf::Event::Resized &&
            (event.size.width < min_window_width || event.size.height < min_window_height)) {
            // Smaller than every screen is laid out for: the window grows back to the least.
            event.size.width = std::max(event.size.width, min_window_width);
            event.size.height = std::max(event.size.height, min_window_height);
            window_.setSize({event.size.width, event.size.height});
        }
        // The tracker sees the event after its size was raised: a window dragged to 700 x 900
        // gives an Input of 800 x 900.
        input_.take(event);
    }
    // Held frames are shown a frame late; under a frame cap, which sleeps in between, that
    // would cost a whole capped frame of delay and gain nothing.
    canvas_->hold_draws(canvas_->shadow_on_processor() && mode_.frame_limit == 0);
    canvas_->begin_frame();
    return input_.input();
}

// Must come before present(), as it reads what is drawn but not yet shown.
std::expected<void, std::string> Window::save_screenshot(const std::filesystem::path& path) {
    canvas_->flush();
    if (canvas_->holding_draws()) {
        // The earlier frame is shown before this one is submitted, so that the copy below holds
        // this frame and the earlier one is not drawn over.
        show_held();
        canvas_->submit();
    }
    const sf::Vector2u size = window_.getSize();
    sf::Texture copy;
    if (!copy.create(size.x, size.y)) {
        return std::unexpected(std::string("the window's pixels could not be copied"));
    }
    // The texture was created at the window's size because this copy needs room for all of it.
    copy.update(window_);
    const sf::Image image = copy.copyToImage();
    // A view of four bytes per pixel into `image`, which must live until the write is done.
    // Widening to size_t first keeps the product from overflowing unsigned.
    const std::span<const std::uint8_t> pixels(image.getPixelsPtr(), std::size_t{size.x} * size.y * 4);
    return png::write(path, size.x, size.y, pixels);
}

// With held draws the first call shows nothing: it submits frame 1 and sets held_. The second
// shows frame 1 and submits frame 2, and so on. Showing comes before submitting, or the new frame
// would be drawn over the one still waiting.
void Window::present() {
    canvas_->flush();
    show_held();
    if (!canvas_->holding_draws()) {
        window_.display();
        return;
    }
    canvas_->submit();
    held_ = true;
}

// Clearing the flag makes each held frame appear once: when save_screenshot() has already shown
// it, present() finds nothing left to show.
void Window::show_held() {
    if (!held_) return;
    held_ = false;
    window_.display();
}

}  // namespace vb::platform
