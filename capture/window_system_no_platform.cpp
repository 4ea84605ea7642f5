#include "capture/window_system.h"

namespace tavrix {

// Platforms without a backend of their own get the null window system from the loader.
std::unique_ptr<WindowSystem> make_platform_window_system() {
    return nullptr;
}

} // namespace tavrix
