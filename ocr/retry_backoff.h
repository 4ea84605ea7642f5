#pragma once

#include <algorithm>
#include <chrono>

namespace tavrix {

// Paces the retries of a recognition that keeps failing: the first retry waits `first`, each
// further one twice as long as the one before, never longer than `longest`. Retrying at once
// would send a failing or rate-limited service many requests a second and burn a paid quota;
// the first wait is already at the free tier's limit of two requests a second.
class RetryBackoff {
public:
    using Clock = std::chrono::steady_clock;

    explicit RetryBackoff(std::chrono::milliseconds first = std::chrono::milliseconds(500),
                          std::chrono::milliseconds longest = std::chrono::milliseconds(8000))
        : first_(first), longest_(std::max(first, longest)) {}

    // Records a failure at `now`; true when it begins a stretch of failures.
    bool failed(Clock::time_point now) {
        const bool first_failure = failures_ == 0;
        delay_ = first_failure ? first_ : std::min(delay_ * 2, longest_);
        ++failures_;
        not_before_ = now + delay_;
        return first_failure;
    }

    // Records a success; true when it ends a stretch of failures.
    bool succeeded() {
        const bool recovered = failures_ > 0;
        failures_ = 0;
        not_before_ = Clock::time_point();
        return recovered;
    }

    // A retry at `now` would come before its wait is over.
    bool waiting(Clock::time_point now) const { return failures_ > 0 && now < not_before_; }
    int failures() const { return failures_; }
    std::chrono::milliseconds delay() const {
        return failures_ > 0 ? delay_ : std::chrono::milliseconds(0);
    }

private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds longest_;
    std::chrono::milliseconds delay_{0};
    int failures_ = 0;
    Clock::time_point not_before_;
};

} // namespace tavrix
