#pragma once

#include "core/collector.h"
#include "core/sample_reader.h"
#include "core/snapshot.h"

#include <QString>
#include <atomic>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>

namespace tavrix {

struct RunProgress {
    long long frames_read = 0;
    long long frame_count = 0; // 0 when the source does not say
    double position_ms = 0;
};

struct RunOutcome {
    enum class Status { done, failed, cancelled };
    Status status = Status::failed;
    QString error; // why it failed
    QString text;  // what was collected, also when it failed or was cancelled
    long long frames_read = 0;
    long long samples = 0;
    long long accepted = 0;
    // The time of the last frame read, when reading stopped well before the announced end.
    std::optional<double> stopped_at_ms;
    double reached_ms = 0; // the time of the last sample read, however the run ended
};

// What a run tells while it goes. Every member may be left empty; all are called on the thread
// that called run().
struct RunEvents {
    std::function<void(const cv::Mat& fitted)> frame_shown;
    // `text` is the one just accepted, `collected` all of the run's so far.
    std::function<void(const QString& text, const QString& collected)> text_accepted;
    std::function<void(const RunProgress& progress)> progress;
    // A reading that failed; `retrying` when the same sample will be read again.
    std::function<void(const QString& cause, double next_index, bool retrying)> failure;
    std::function<void(const RunOutcome& outcome)> finished;
};

// One run over one source, from its first frame to its end: reads frames, samples them, fits
// each sample into the display, cuts the band, reads it and collects the texts that are new.
class ExtractionRun {
public:
    explicit ExtractionRun(RunSnapshot snapshot, RunEvents events = {});

    // Runs to the end of the source, a failure, or until `cancel` turns true (checked between
    // frames and while waiting to read a sample again). A source that gives no sample (a still
    // picture, a clip shorter than a sampling period) has its first frame read.
    RunOutcome run(const std::atomic<bool>* cancel = nullptr);

private:
    enum class SampleResult { done, failed, cancelled };
    SampleResult read_sample(const Sample& sample, RunOutcome& outcome,
                             const std::atomic<bool>* cancel);
    bool wait(int ms, const std::atomic<bool>* cancel) const;

    RunSnapshot snapshot_;
    RunEvents events_;
    TextCollector collector_;
};

} // namespace tavrix
