/*
 * Supplies the fallback backend, whose captures carry an error text and no image, so callers
 * handle it like any failed capture.
 */
#include "capture/window_system.h"

namespace tavrix {

namespace {

class NullWindowSystem final : public WindowSystem {
public:
    std::vector<WindowFacts> top_level_windows() override { return {}; }
    CaptureResult capture(std::intptr_t) override { return {std::nullopt, "no window system"}; }
};

} // namespace

std::unique_ptr<WindowSystem> make_null_window_system() {
    return std::make_unique<NullWindowSystem>();
}

} // namespace tavrix
