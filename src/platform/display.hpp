// Whether the system can show a window at all, asked before SFML tries (SFML ends the
// program when an X11 display cannot be opened).
#pragma once

namespace vb::platform {

// A connection to the display, held for as long as the window lives. Holding it matters:
// an X server such as Xvfb resets when its last client disconnects, and a connection made
// during that reset (SFML's own, a moment later) fails.
class DisplayHold {
public:
    DisplayHold();
    ~DisplayHold();
    DisplayHold(const DisplayHold&) = delete;
    DisplayHold& operator=(const DisplayHold&) = delete;

    // False only where a display server is needed and cannot be reached.
    bool available() const { return available_; }

private:
    void* display_ = nullptr;
    bool available_ = true;
};

}  // namespace vb::platform
