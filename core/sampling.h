#pragma once

#include "core/snapshot.h"

#include <memory>

namespace tavrix {

// What is known of a frame right after it was grabbed, before it is converted.
struct FrameInfo {
    double next_index = 0; // the source's next-frame index: 1 after the first frame
    double ms = 0;         // the frame's time
    int whole_fps = 0;     // the source's frame rate, whole part
    double fps = 0;
};

// Decides which frames are converted and read. One object per run: a policy may keep state.
class SamplingPolicy {
public:
    virtual ~SamplingPolicy() = default;
    virtual bool wants(const FrameInfo& frame) = 0;
};

// The last frame of each three seconds' worth of frames (at the whole frame rate, at least one
// frame a second): with 25 frames a second those read when the next index is 75, 150, ...
class EveryThreeSeconds final : public SamplingPolicy {
public:
    bool wants(const FrameInfo& frame) override;
};

std::unique_ptr<SamplingPolicy> make_sampling_policy(Sampling sampling);

} // namespace tavrix
