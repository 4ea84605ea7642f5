#include "batch.h"

#include "cli/every_cue.h"
#include "cli/formats.h"
#include "core/extraction_run.h"
#include "core/output.h"
#include "mainwindow/recognition.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <thread>
#include <vector>

namespace tavrix::cli {

namespace {

struct Job {
    QString video;
    QString output;
    QString refused; // why the video is not read at all
};

// Reads one video and writes its file; the line that tells how it went goes to `reporter`.
bool extract_one(const Job& job, int slot, const Options& options,
                 const std::shared_ptr<OcrEngine>& engine, Reporter& reporter,
                 const std::atomic<bool>* cancel) {
    reporter.started(slot, job.video);
    if (!job.refused.isEmpty()) {
        reporter.error(slot, QStringLiteral("failed %1: %2").arg(job.video, job.refused));
        return false;
    }
    if (options.every_cue)
        return extract_every_cue(job.video, job.output, slot, options, engine, reporter, cancel);
    RunSnapshot snapshot;
    snapshot.source = job.video;
    snapshot.band_top = options.band_top;
    snapshot.band_height = options.band_height;
    snapshot.sampling = options.sampling;
    snapshot.engine = engine;
    snapshot.stamps = options.stamps;
    // A service that keeps failing is given about half a minute per sample, then the video
    // fails rather than the batch hanging on it.
    snapshot.max_attempts = 8;

    RunEvents events;
    bool told = false;
    events.failure = [&](const QString& cause, double, bool retrying) {
        if (retrying && !told)
            reporter.note(QStringLiteral("retrying %1: %2").arg(job.video, cause));
        told = retrying;
    };
    // What is read is kept on disk as it comes, so that a crash or a kill late in a long video
    // leaves it there; what an earlier run kept so is never written over.
    PartFile part(job.output);
    if (QFileInfo::exists(part.path())) {
        reporter.error(slot, QStringLiteral("failed %1: %2 holds what a run that did not finish "
                                            "read; remove it to read the video again")
                                 .arg(job.video, part.path()));
        return false;
    }
    auto tell = [&](const QString& cause) {
        if (!cause.isEmpty())
            reporter.note(QStringLiteral("cannot keep what is read of %1 in %2 as it comes: %3")
                              .arg(job.video, part.path(), cause));
    };
    events.text_accepted = [&](const QString&, const QString& collected) {
        tell(part.keep_text(collected));
    };
    events.progress = [&](const RunProgress& p) {
        reporter.progress(slot, p);
        tell(part.flush_when_due());
    };
    QElapsedTimer clock;
    clock.start();
    const RunOutcome outcome = ExtractionRun(snapshot, events).run(cancel);
    tell(part.flush());
    const double seconds = clock.nsecsElapsed() / 1e9;

    // What was read before a video stopped being readable, or before the user stopped the
    // program, is still worth keeping: on a long video it can be hours of work.
    const bool interrupted = outcome.status == RunOutcome::Status::cancelled;
    const bool partial = outcome.stopped_at_ms.has_value();
    const QString in_part =
        part.kept() ? QStringLiteral("; what was read is in ") + part.path() : QString();
    if (outcome.status == RunOutcome::Status::failed && !partial) {
        reporter.error(slot,
                       QStringLiteral("failed %1: %2%3").arg(job.video, outcome.error, in_part));
        return false;
    }
    QString written;
    if (!outcome.text.isEmpty()) {
        QString error;
        if (!find_format(options.format)->write(job.output, outcome, &error)) {
            reporter.error(slot, QStringLiteral("failed %1: cannot write %2: %3%4")
                                     .arg(job.video, job.output, error, in_part));
            return false;
        }
        written = job.output;
    }
    part.remove();
    if (interrupted || partial) {
        const QString kept = written.isEmpty() ? QStringLiteral("no text was read before")
                                               : QStringLiteral("what was read is in ") + written;
        if (interrupted)
            reporter.error(slot, QStringLiteral("failed %1: interrupted at %2; %3")
                                     .arg(job.video, clock_text(outcome.reached_ms / 1000), kept));
        else
            reporter.error(slot,
                           QStringLiteral("failed %1: reading stopped at %2, before the end; %3")
                               .arg(job.video, clock_text(*outcome.stopped_at_ms / 1000), kept));
        return false;
    }
    if (written.isEmpty())
        reporter.done(slot, QStringLiteral("done %1: no text found, no file written (%2 s)")
                                .arg(job.video)
                                .arg(seconds, 0, 'f', 1));
    else
        reporter.done(slot, QStringLiteral("done %1 -> %2 (%3 texts, %4 s)")
                                .arg(job.video, written)
                                .arg(outcome.accepted)
                                .arg(seconds, 0, 'f', 1));
    return true;
}

} // namespace

QString output_file_for(const QString& video, const Options& options) {
    if (!options.output_file.isEmpty())
        return options.output_file;
    return QDir(options.output_dir)
        .filePath(output_stem_for_video(video) + QLatin1Char('.') +
                  find_format(options.format)->extension);
}

bool run_batch(const Options& options, const EngineFactory& make_engine, Reporter& reporter,
               const std::atomic<bool>* cancel) {
    std::vector<Job> jobs;
    QHash<QString, QString> claimed; // output file -> the video that writes it
    for (const QString& video : options.videos) {
        Job job{video, output_file_for(video, options), QString()};
        const QString key = QFileInfo(job.output).absoluteFilePath();
        if (claimed.contains(key))
            job.refused = QStringLiteral("its output %1 is already written for %2")
                              .arg(job.output, claimed.value(key));
        else
            claimed.insert(key, video);
        jobs.push_back(job);
    }

    const int workers = std::min<int>(options.jobs, static_cast<int>(jobs.size()));
    std::vector<std::shared_ptr<OcrEngine>> engines;
    for (int i = 0; i < workers; ++i)
        engines.push_back(make_engine());
    std::atomic<size_t> next{0};
    std::atomic<bool> all_done{true};
    const auto work = [&](int slot) {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            // After an interrupt, videos not begun yet are not begun at all.
            if (cancel && cancel->load()) {
                reporter.error(
                    slot,
                    QStringLiteral("failed %1: interrupted before it was read").arg(jobs[i].video));
                all_done = false;
            } else if (!extract_one(jobs[i], slot, options, engines[static_cast<size_t>(slot)],
                                    reporter, cancel)) {
                all_done = false;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int slot = 1; slot < workers; ++slot)
        threads.emplace_back(work, slot);
    work(0);
    for (std::thread& t : threads)
        t.join();
    return all_done;
}

} // namespace tavrix::cli
