// The display check, in a file of its own: Xlib's headers define macros (None, Bool, Status)
// that clash with SFML's names.
#include "platform/display.hpp"

#if defined(__unix__) && !defined(__APPLE__)
#include <X11/Xlib.h>
#define VOLBRAND_X11 1
#endif

namespace vb::platform {

DisplayHold::DisplayHold() {
#if defined(VOLBRAND_X11)
    display_ = XOpenDisplay(nullptr);
    available_ = display_ != nullptr;
#endif
}

DisplayHold::~DisplayHold() {
#if defined(VOLBRAND_X11)
    if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
#endif
}

}  // namespace vb::platform
