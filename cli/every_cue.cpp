/*
 * Turns one video into a subtitle file of timed cues, going on from an earlier unfinished run when
 * asked. A part file beside the output carries the work: it is checked first, refilled with the
 * whole cue list as cues come in, and removed only once the final file is written or there was
 * nothing to write. In between, the band is settled, and a CueExtraction is filled with callbacks
 * that feed the reporter and the part file while extract_cues runs.
 */
#include "cli/every_cue.h"

#include "core/output.h"
#include "subtitles/auto_band.h"
#include "subtitles/engine_reader.h"
#include "subtitles/extractor.h"
#include "subtitles/writers.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace tavrix::cli {

// Each way out makes exactly one error or done report for `slot` just before it returns; notes may
// come earlier. True means the file was written, was there already, or the video held no subtitle.
bool extract_every_cue(const QString& video, const QString& output, int slot,
                       const Options& options, const std::shared_ptr<OcrEngine>& engine,
                       Reporter& reporter, const std::atomic<bool>* cancel) {
    QElapsedTimer clock;
    clock.start();
    // A name that is no cue format falls back to srt. The same format reads the kept cues back and
    // writes the new ones.
    const CueFormat format = cue_format_from_name(options.format).value_or(CueFormat::srt);
    // The cues are kept on disk as they are found, so that a crash or a kill late in a long video
    // leaves them there; what an earlier run kept so is never written over.
    PartFile part(output);
    // Stays empty on a fresh run; the start position and the merged cue list below both depend on
    // that.
    std::optional<KeptCues> kept;
    if (QFileInfo::exists(part.path())) {
        if (!options.resume) {
            reporter.error(slot, QStringLiteral("failed %1: %2 holds the cues of a run that did "
                                                "not finish; give --resume to go on from them, "
                                                "or remove it")
                                     .arg(video, part.path()));
            return false;
        }
        kept = read_kept_cues(part.path(), format);
        // Refused before take_over, so a part file that cannot be parsed is left as it is.
        if (!kept) {
            reporter.error(slot, QStringLiteral("failed %1: cannot go on from %2: not a %3 file "
                                                "of this program")
                                     .arg(video, part.path(), options.format));
            return false;
        }
        part.take_over();
        reporter.note(QStringLiteral("resuming %1 at %2 after the %3 cues in %4")
                          .arg(video, clock_text(kept->resume_at()))
                          .arg(kept->cues.size())
                          .arg(part.path()));
    } else if (options.resume && QFileInfo::exists(output)) {
        // With no part file left, an existing output counts as finished, so a batch repeated with
        // --resume passes over it. Without --resume the video is read again and the output
        // replaced.
        reporter.done(slot, QStringLiteral("done %1: %2 is written already").arg(video, output));
        return true;
    }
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
    // An empty cause means the write went well. A failure is only noted, since the cues are still
    // in memory for the final file.
    auto tell = [&](const QString& cause) {
        if (!cause.isEmpty())
            reporter.note(QStringLiteral("cannot keep the cues of %1 in %2 as they are found: %3")
                              .arg(video, part.path(), cause));
    };
    how.progress = [&](long long frames, long long expected, double seconds) {
        RunProgress progress;
        progress.frames_read = frames;
        progress.frame_count = expected;
        progress.position_ms = seconds * 1000;
        reporter.progress(slot, progress);
        // Called from progress as well, so that a write that has come due need not wait for the
        // next cue.
        tell(part.flush_when_due());
    };
    // The later of the two wins: with --from at 60 s and kept cues that seek to 95 s, reading
    // starts at 95; with --from at 120 s it starts at 120.
    how.start = std::max(options.from, kept ? kept->seek_to() : 0.0);
    how.end = options.to;
    how.progress_from = options.from;
    // This run's cues, and with them those an earlier one kept.
    std::vector<Cue> found;
    // `found` is captured by reference, so each call sees the cues up to that moment. It must be
    // pushed to before keep is called, or the newest cue would be missing.
    auto all = [&] { return kept ? kept->with(found) : found; };
    how.cue_found = [&](const Cue& cue) {
        found.push_back(cue);
        tell(part.keep([&] { return write_cues(all(), format, band, options.stamps); }));
    };
    const CueResult result = extract_cues(video, how);
    // Flushed before kept() is asked and before any failure returns, so the part file is up to
    // date when a message points to it.
    tell(part.flush());
    const std::vector<Cue> cues = all();
    const double seconds = clock.nsecsElapsed() / 1e9;
    const QString in_part =
        part.kept() ? QStringLiteral("; the cues found are in ") + part.path() : QString();
    // No output is written here; the part file stays for --resume.
    if (!result.ok) {
        reporter.error(slot, QStringLiteral("failed %1: %2%3").arg(video, result.error, in_part));
        return false;
    }
    // The cues found before an interrupt are kept: on a long video they can be hours of work.
    const bool interrupted = cancel && cancel->load();
    QString written;
    if (!cues.empty()) {
        QString error;
        if (!write_file_atomically(output, write_cues(cues, format, band, options.stamps),
                                   &error)) {
            reporter.error(slot, QStringLiteral("failed %1: cannot write %2: %3%4")
                                     .arg(video, output, error, in_part));
            return false;
        }
        written = output;
    }
    if (interrupted) {
        // Kept, so that --resume goes on from there.
        reporter.error(slot,
                       QStringLiteral("failed %1: interrupted at %2; %3")
                           .arg(video, clock_text(result.duration),
                                written.isEmpty()
                                    ? QStringLiteral("no subtitle was found before")
                                    : QStringLiteral("the cues found are in %1 (--resume goes on "
                                                     "from there)")
                                          .arg(written)));
        return false;
    }
    // Reached only after a successful write or with no cues at all; earlier failures and
    // interrupts return above and leave the part file in place.
    part.remove();
    // Unreadable cues fail the video even though the rest has been written.
    if (!result.read_failure.isEmpty()) {
        reporter.error(slot, QStringLiteral("failed %1: some cues could not be read (%2); %3")
                                 .arg(video, result.read_failure,
                                      written.isEmpty()
                                          ? QStringLiteral("no cue was read")
                                          : QStringLiteral("the others are in ") + written));
        return false;
    }
    // The count below includes cues kept from an earlier run, while the seconds cover this run
    // alone, band search included.
    if (written.isEmpty())
        reporter.done(slot, QStringLiteral("done %1: no subtitle found, no file written (%2 s)")
                                .arg(video)
                                .arg(seconds, 0, 'f', 1));
    else
        reporter.done(slot, QStringLiteral("done %1 -> %2 (%3 cues, %4 s)")
                                .arg(video, written)
                                .arg(cues.size())
                                .arg(seconds, 0, 'f', 1));
    return true;
}

} // namespace tavrix::cli
