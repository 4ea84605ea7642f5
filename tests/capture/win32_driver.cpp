// Links the Windows backend into a program of its own, so that the cross compiler checks that
// every system call it makes resolves against user32 and gdi32.
#include "capture/window_system.h"

#include <cstdio>

int main() {
    auto system = tavrix::load_window_system();
    const auto windows = system->top_level_windows();
    std::printf("%zu windows\n", windows.size());
    for (const auto& window : windows) {
        const auto result = system->capture(window.handle);
        if (result.image)
            std::printf("%lld %dx%d %s\n", static_cast<long long>(window.handle),
                        result.image->width, result.image->height, window.title.c_str());
        else
            std::printf("%lld %s\n", static_cast<long long>(window.handle), result.error.c_str());
    }
    return 0;
}
