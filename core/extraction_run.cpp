/*
 * Drives one run: a step of the reader may yield a sample, which is recognized, offered to the
 * collector and retried on failure until it is read, attempts run out or the run is cancelled. The
 * exits of run() go through one closure that fills the outcome and then raises the finished event,
 * so the cause of a failure has to be set before it is called. Cancelling is polled between steps
 * and during waits; the flag is not handed to the engine, so a recognition under way runs to its
 * end.
 */
#include "extraction_run.h"

#include "ocr/retry_backoff.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tavrix {

namespace {

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load();
}

} // namespace

ExtractionRun::ExtractionRun(RunSnapshot snapshot, RunEvents events)
    : snapshot_(std::move(snapshot)), events_(std::move(events)) {}

// Sleeps in slices of at most 20 ms so that a cancel is noticed soon: 50 ms goes as about 20, 20
// and 10. False means cancelled, and with `ms` at 0 the flag is still checked once.
bool ExtractionRun::wait(int ms, const std::atomic<bool>* cancel) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cancelled(cancel))
            return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(20), end - std::chrono::steady_clock::now()));
    }
    return !cancelled(cancel);
}

ExtractionRun::SampleResult ExtractionRun::read_sample(const Sample& sample, RunOutcome& outcome,
                                                       const std::atomic<bool>* cancel) {
    if (!sample.unfit.isEmpty()) {
        // A picture that cannot be fitted is skipped, as the window skips it.
        if (events_.failure)
            events_.failure(QStringLiteral("转换之前剪辑字幕区域出来 ") + sample.unfit,
                            sample.info.next_index, false);
        return SampleResult::done;
    }
    if (events_.frame_shown)
        events_.frame_shown(sample.fitted);
    if (sample.crop.empty()) {
        // The picture's size does not change within a video: no later sample would do better.
        outcome.error = QStringLiteral("the band lies off the picture");
        return SampleResult::failed;
    }
    const std::optional<Stamp> stamp =
        snapshot_.stamps ? std::optional<Stamp>(sample.position) : std::nullopt;

    // Made anew for each sample, so failures on an earlier one do not lengthen its waits.
    RetryBackoff backoff{std::chrono::milliseconds(snapshot_.retry_delay_ms),
                         std::chrono::milliseconds(snapshot_.retry_delay_max_ms)};
    for (int attempt = 1;; ++attempt) {
        OcrEngine* engine = snapshot_.engine.get();
        const Reading reading =
            collector_.offer(engine ? engine->recognize(sample.crop)
                                    : Recognition::failed(QStringLiteral("没有识别结果 no engine")),
                             stamp);
        if (reading.ok()) {
            if (reading.kind == Reading::Kind::accepted) {
                ++outcome.accepted;
                if (events_.text_accepted)
                    events_.text_accepted(reading.text, collector_.text());
            }
            return SampleResult::done;
        }
        // With max_attempts at 3, the first two failures are announced as retrying and the third
        // ends the run; 0 or less retries without limit. A null engine counts as a failed reading
        // and takes the same path.
        const bool retrying = snapshot_.max_attempts <= 0 || attempt < snapshot_.max_attempts;
        if (events_.failure)
            events_.failure(reading.error, sample.info.next_index, retrying);
        if (!retrying) {
            outcome.error = reading.error;
            return SampleResult::failed;
        }
        backoff.failed(RetryBackoff::Clock::now());
        if (!wait(static_cast<int>(backoff.delay().count()), cancel))
            return SampleResult::cancelled;
    }
}

RunOutcome ExtractionRun::run(const std::atomic<bool>* cancel) {
    RunOutcome outcome;
    SampleReader reader(snapshot_.sampling, snapshot_.band_top, snapshot_.band_height);
    const auto finish = [&](RunOutcome::Status status) {
        outcome.status = status;
        outcome.text = collector_.text();
        outcome.frames_read = reader.frames_read();
        outcome.samples = reader.samples();
        if (events_.finished)
            events_.finished(outcome);
        return outcome;
    };

    // Running the same object again starts from empty text, with nothing to compare the first
    // reading to.
    collector_.clear();
    if (const std::optional<QString> error = reader.open(snapshot_.source)) {
        outcome.error = *error;
        return finish(RunOutcome::Status::failed);
    }
    Sample sample;
    long long reported = 0;
    for (;;) {
        if (cancelled(cancel))
            return finish(RunOutcome::Status::cancelled);
        const SampleReader::Step step = reader.step(sample);
        if (step == SampleReader::Step::end)
            break;
        // Steps that read no further frame are not reported again.
        if (events_.progress && reader.frames_read() != reported) {
            reported = reader.frames_read();
            events_.progress({reported, reader.frame_count(), reader.position_ms()});
        }
        if (step == SampleReader::Step::sample) {
            const SampleResult result = read_sample(sample, outcome, cancel);
            if (result == SampleResult::failed)
                return finish(RunOutcome::Status::failed);
            if (result == SampleResult::cancelled)
                return finish(RunOutcome::Status::cancelled);
            // Also moves on for samples skipped as unfit or dropped as repeats, but not for one
            // that failed or was cancelled.
            outcome.reached_ms = sample.info.ms;
        }
        // The pause follows steps that gave no sample too.
        if (snapshot_.interval_ms > 0 && !wait(snapshot_.interval_ms, cancel))
            return finish(RunOutcome::Status::cancelled);
    }

    // Tested before the early stop, so a source without a single frame gets this cause.
    if (reader.frames_read() == 0) {
        outcome.error = QStringLiteral("no frame could be read");
        return finish(RunOutcome::Status::failed);
    }
    // The test is whether a time is present, not its value: a stop at 0 ms counts as well.
    if ((outcome.stopped_at_ms = reader.stopped_early_at_ms())) {
        outcome.error = QStringLiteral("reading stopped before the end of the video");
        return finish(RunOutcome::Status::failed);
    }
    return finish(RunOutcome::Status::done);
}

} // namespace tavrix
