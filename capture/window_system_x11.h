#pragma once

#include "capture/window_system.h"

namespace tavrix {

// The X11 window system on `display` (an X display name such as ":1"; nullptr means the
// DISPLAY environment variable), or nullptr when no connection can be made.
std::unique_ptr<WindowSystem> make_x11_window_system(const char* display);

} // namespace tavrix
