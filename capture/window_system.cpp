/*
 * Chooses the backend at run time, so callers receive a non-null object.
 */
#include "capture/window_system.h"

namespace tavrix {

std::unique_ptr<WindowSystem> load_window_system() {
    if (auto platform = make_platform_window_system())
        return platform;
    return make_null_window_system();
}

} // namespace tavrix
