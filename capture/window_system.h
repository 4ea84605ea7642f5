#pragma once

// The window system as the window list and the capture see it. This header and the backends
// behind it use neither Qt nor OpenCV, so the Windows backend can be built with a bare cross
// compiler; turning pixels into PNG bytes happens in the shared code (capture.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

// What the taskbar filter needs to know about one top-level window.
struct WindowFacts {
    std::intptr_t handle = 0;
    bool visible = false;
    // Kept off the taskbar by its style (WS_EX_TOOLWINDOW on Windows).
    bool tool_window = false;
    // 0 when the window has no owner.
    std::intptr_t owner = 0;
    std::string title;      // UTF-8
    std::string class_name; // UTF-8
};

// The pixels of a captured window: 4 bytes per pixel in the order blue, green, red and a
// fourth byte without meaning, rows from top to bottom with no gaps between them.
struct RawImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgrx;
};

// A capture either gives pixels or says in a few words why it could not.
struct CaptureResult {
    std::optional<RawImage> image;
    std::string error;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Every top-level window, front to back in the stacking order.
    virtual std::vector<WindowFacts> top_level_windows() = 0;

    // The whole window, frame and title bar included, at screen resolution.
    virtual CaptureResult capture(std::intptr_t handle) = 0;
};

// The window system of the platform the tool was built for, or nullptr when it cannot be
// reached (for example no X display). One definition per backend file.
std::unique_ptr<WindowSystem> make_platform_window_system();

// A window system without windows: the list is empty and every capture fails.
std::unique_ptr<WindowSystem> make_null_window_system();

// The platform's window system, or the null one when the platform's cannot be reached.
std::unique_ptr<WindowSystem> load_window_system();

} // namespace tavrix
