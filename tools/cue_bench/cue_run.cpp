// Drives the timed-subtitle extraction on one video for the cue bench: writes the cues in the
// asked format and prints one line of figures.
//   tavrix_cue_run VIDEO OUT --band TOP,HEIGHT|auto [--format srt|vtt|json|txt]

#include "ocr/offline/offline_ocr.h"
#include "subtitles/auto_band.h"
#include "subtitles/engine_reader.h"
#include "subtitles/extractor.h"
#include "subtitles/writers.h"

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

using namespace tavrix;

namespace {

// Seconds on a clock that never steps back, from an arbitrary start: only the difference of two
// calls means anything.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Peak resident memory of the whole process in kB, as the kernel counts it; 0 where /proc or that
// entry is missing.
long peak_rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    // Only the first word of a line is compared; the rest is dropped up to the newline, so words
    // inside a value are not taken for keys.
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

} // namespace

// Exits with 2 for a bad command line and 1 when the engine, the band, the extraction or the
// output fails. Arguments are read by position, so --band has to come right after OUT and --format
// after the band.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5 || args[3] != QLatin1String("--band")) {
        std::fprintf(stderr,
                     "usage: tavrix_cue_run VIDEO OUT --band TOP,HEIGHT|auto [--format F]\n");
        return 2;
    }
    const double t0 = now();
    CueFormat format = CueFormat::srt;
    // A format name that is not known falls back to srt.
    if (args.size() >= 7 && args[5] == QLatin1String("--format"))
        format = cue_format_from_name(args[6]).value_or(CueFormat::srt);

    std::shared_ptr<OfflineOcr> engine = OfflineOcr::shared();
    if (!engine->available()) {
        std::printf("engine unavailable: %s\n", qPrintable(engine->unavailable_reason()));
        return 1;
    }
    // The first recognition sets the runtime up; it belongs to the start-up, not to the video.
    engine->recognize(cv::Mat(48, 320, CV_8UC3, cv::Scalar::all(0)));
    const double t_ready = now();

    DisplayBand band;
    if (args[4] == QLatin1String("auto")) {
        const BandSearch search = find_band(args[1]);
        if (!search.band) {
            std::printf("no band found: %s; give one with --band TOP,HEIGHT\n",
                        qPrintable(search.error.isEmpty() ? QStringLiteral("no rows with text")
                                                          : search.error));
            return 1;
        }
        band = *search.band;
        std::printf("band found: %d,%d\n", band.top, band.height);
    } else {
        const QStringList parts = args[4].split(QLatin1Char(','));
        if (parts.size() != 2)
            return 2;
        band = DisplayBand{parts[0].toInt(), parts[1].toInt()};
    }
    const double t_band = now();

    CueExtraction how;
    how.band = band;
    // Time spent recognising, on the reading workers: what the reads cost apart from decoding.
    std::mutex read_time;
    // Summed over all reading workers, so it can exceed the elapsed time: four workers busy for 2
    // s each add 8 s.
    double read_seconds = 0;
    how.readers = engine_readers(engine.get());
    // The wrapper holds references to the mutex and the sum, so both have to outlive the
    // extraction that calls it.
    how.reader = [read = engine_reader(engine), &read_seconds,
                  &read_time](const cv::Mat& crop, cv::Range likely, const cv::Mat& strokes) {
        const double start = now();
        ReadResult result = read(crop, likely, strokes);
        // Locked only after the read, so that the workers still recognise side by side.
        std::lock_guard lock(read_time);
        read_seconds += now() - start;
        return result;
    };
    // Without reading, the figures show what decoding and the band analysis cost alone.
    if (qEnvironmentVariableIsSet("TAVRIX_CUE_NO_READ"))
        how.reader = [](const cv::Mat&, cv::Range, const cv::Mat&) {
            // This replaces the timing wrapper too, so read_s prints as 0.000. The engine has
            // still been started by now and counts in the start-up figure.
            return ReadResult{true, {{QStringLiteral("x"), 1.0}}, {}};
        };
    const CueResult result = extract_cues(args[1], how);
    if (!result.ok) {
        std::printf("failed: %s\n", qPrintable(result.error));
        return 1;
    }
    const double t_done = now();
    QFile out(args[2]);
    // A failed write gives -1; zero bytes count as success, so a video without cues is no error
    // here.
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(write_cues(result.cues, format, band, false)) < 0)
        return 1;
    // The stages follow each other without gaps: with t0 10.0, t_ready 10.8, t_band 12.0 and
    // t_done 20.0 they print 0.800, 1.200 and 8.000. Writing the file comes after t_done and is
    // not counted.
    std::printf("figures: startup %.3f band %.3f extract %.3f video %.3f frames %lld reads %lld "
                "read_s %.3f cues %zu rss_kb %ld\n",
                t_ready - t0, t_band - t_ready, t_done - t_band, result.duration, result.frames,
                result.reads, read_seconds, result.cues.size(), peak_rss_kb());
    return 0;
}
