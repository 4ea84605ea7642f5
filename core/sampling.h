#pragma once

#include "core/frame_source.h"
#include "core/snapshot.h"
#include "mainwindow/recognition.h"

#include <memory>

namespace tavrix {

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

// The stamp of a sampled frame: its container time plus one frame, floored to whole seconds.
Stamp sample_stamp(const FrameInfo& frame);

} // namespace tavrix
