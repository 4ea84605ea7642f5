#pragma once

#include "capture/window_system.h"

#include <map>

namespace tavrix::test {

// A window system whose windows and pictures the test lays down; windows without a picture
// cannot be captured.
class FakeWindowSystem : public WindowSystem {
public:
    std::vector<WindowFacts> windows;
    std::map<std::intptr_t, RawImage> pictures;
    int captures = 0;

    std::vector<WindowFacts> top_level_windows() override { return windows; }

    CaptureResult capture(std::intptr_t handle) override {
        ++captures;
        const auto it = pictures.find(handle);
        if (it == pictures.end())
            return {std::nullopt, "window gone"};
        return {it->second, {}};
    }

    // A visible, unowned, titled application window.
    static WindowFacts app_window(std::intptr_t handle, std::string title,
                                  std::string class_name = "AppClass") {
        WindowFacts facts;
        facts.handle = handle;
        facts.visible = true;
        facts.title = std::move(title);
        facts.class_name = std::move(class_name);
        return facts;
    }

    // A width x height picture of one colour.
    static RawImage plain(int width, int height, std::uint8_t blue, std::uint8_t green,
                          std::uint8_t red) {
        RawImage image;
        image.width = width;
        image.height = height;
        for (int i = 0; i < width * height; ++i)
            image.bgrx.insert(image.bgrx.end(), {blue, green, red, 0x5A});
        return image;
    }
};

} // namespace tavrix::test
