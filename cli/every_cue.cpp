#include "cli/every_cue.h"

#include "subtitles/auto_band.h"
#include "subtitles/engine_reader.h"
#include "subtitles/extractor.h"
#include "subtitles/writers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>

namespace tavrix::cli {

namespace {

// Writes to a temporary file that replaces `path` only when complete.
bool write_atomically(const QString& path, const QByteArray& bytes, QString* error) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("cannot make its folder");
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

bool extract_every_cue(const QString& video, const QString& output, int slot,
                       const Options& options, const std::shared_ptr<OcrEngine>& engine,
                       Reporter& reporter, const std::atomic<bool>* cancel) {
    QElapsedTimer clock;
    clock.start();
    DisplayBand band{options.band_top, options.band_height};
    if (options.band_auto) {
        const BandSearch search = find_band(video);
        if (!search.error.isEmpty()) {
            reporter.error(slot, QStringLiteral("failed %1: %2").arg(video, search.error));
            return false;
        }
        if (!search.band) {
            reporter.error(slot, QStringLiteral("failed %1: no subtitle band found; give one with "
                                                "--band TOP,HEIGHT")
                                     .arg(video));
            return false;
        }
        band = *search.band;
        reporter.note(QStringLiteral("band %1: %2,%3").arg(video).arg(band.top).arg(band.height));
    }

    CueExtraction how;
    how.band = band;
    how.reader = engine_reader(engine);
    how.readers = engine_readers(engine.get());
    how.stop = cancel;
    how.progress = [&](long long frames, long long expected, double seconds) {
        RunProgress progress;
        progress.frames_read = frames;
        progress.frame_count = expected;
        progress.position_ms = seconds * 1000;
        reporter.progress(slot, progress);
    };
    const CueResult result = extract_cues(video, how);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (!result.ok) {
        reporter.error(slot, QStringLiteral("failed %1: %2").arg(video, result.error));
        return false;
    }
    // The cues found before an interrupt are kept: on a long video they can be hours of work.
    const bool interrupted = cancel && cancel->load();
    const std::optional<CueFormat> format = cue_format_from_name(options.format);
    QString written;
    if (!result.cues.empty()) {
        QString error;
        if (!write_atomically(
                output,
                write_cues(result.cues, format.value_or(CueFormat::srt), band, options.stamps),
                &error)) {
            reporter.error(
                slot, QStringLiteral("failed %1: cannot write %2: %3").arg(video, output, error));
            return false;
        }
        written = output;
    }
    if (interrupted) {
        reporter.error(slot, QStringLiteral("failed %1: interrupted at %2; %3")
                                 .arg(video, clock_text(result.duration),
                                      written.isEmpty()
                                          ? QStringLiteral("no subtitle was found before")
                                          : QStringLiteral("the cues found are in ") + written));
        return false;
    }
    if (!result.read_failure.isEmpty()) {
        reporter.error(slot, QStringLiteral("failed %1: some cues could not be read (%2); %3")
                                 .arg(video, result.read_failure,
                                      written.isEmpty()
                                          ? QStringLiteral("no cue was read")
                                          : QStringLiteral("the others are in ") + written));
        return false;
    }
    if (written.isEmpty())
        reporter.done(slot, QStringLiteral("done %1: no subtitle found, no file written (%2 s)")
                                .arg(video)
                                .arg(seconds, 0, 'f', 1));
    else
        reporter.done(slot, QStringLiteral("done %1 -> %2 (%3 cues, %4 s)")
                                .arg(video, written)
                                .arg(result.cues.size())
                                .arg(seconds, 0, 'f', 1));
    return true;
}

} // namespace tavrix::cli
