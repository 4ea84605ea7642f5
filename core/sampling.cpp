#include "sampling.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

bool EveryThreeSeconds::wants(const FrameInfo& frame) {
    // A rate below one frame a second would leave no sampling period; count it as one.
    const int rate = std::max(frame.whole_fps, 1);
    return std::fmod(frame.next_index, 3.0 * rate) == 0.0;
}

Stamp sample_stamp(const FrameInfo& frame) {
    return stamp_for_seconds(sample_seconds(
        frame.ms, frame.next_index, frame.fps > 0 ? frame.fps : std::max(frame.whole_fps, 1)));
}

std::unique_ptr<SamplingPolicy> make_sampling_policy(Sampling sampling) {
    switch (sampling) {
    case Sampling::every_3s:
        break;
    }
    return std::make_unique<EveryThreeSeconds>();
}

} // namespace tavrix
