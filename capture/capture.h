#pragma once

#include "capture/window_system.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {

// One window that the picker offers.
struct WindowRecord {
    std::intptr_t hwnd = 0;
    QString title;
    QString class_name;
};
using WindowList = std::vector<WindowRecord>;

// Appends `window` to `list` when a taskbar would show it, after writing its handle, title and
// class as a diagnostic line. Always true, so that the enumeration examines every window.
bool taskbar_windows(const WindowFacts& window, WindowList& list);

// The windows of `system` that pass taskbar_windows, front to back.
WindowList list_windows(WindowSystem& system);
WindowList list_windows();

// An RGB PNG of the first three bytes of each pixel. Empty when the pixels do not fill the
// image's size.
std::optional<QByteArray> encode_png(const RawImage& image);

// The PNG bytes of the whole window `hwnd`. On failure: no bytes and one diagnostic line.
std::optional<QByteArray> get_window_img(WindowSystem& system, std::intptr_t hwnd);
std::optional<QByteArray> get_window_img(std::intptr_t hwnd);

// The window system the tool works with, loaded on first use.
WindowSystem& window_system();
// Replaces the tool's window system (tests hand in their own); returns the previous one.
std::unique_ptr<WindowSystem> set_window_system(std::unique_ptr<WindowSystem> system);

} // namespace tavrix
