// Times tavrix-extract --sampling every-3s on a generated 720p25 video beside a bare FFmpeg decode
// of the same file, timed in the same run. The engine that reads nothing isolates what the
// extraction itself costs (decoding, sampling, fitting, cutting); the web engine against the
// local stand-in of the service adds the recognitions.
//
//   run_bench [seconds of video, default 60] [rounds, default 3]

#include "core/extraction_run.h"
#include "ocr/ocr_engine.h"
#include "tools/ocr_standin/ocr_standin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <opencv2/videoio.hpp>
#include <thread>

namespace {

struct Timed {
    double ms = 0;
    bool ok = false;
    QString err;
};

// Runs one program to its end and measures wall time, process start-up included. A program that
// cannot start gives ok = false with an empty err, because there was no process to write one.
Timed time_process(
    const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    // -1 waits without a limit, as a long video may take more than the 30 seconds Qt allows by
    // default.
    const bool finished = process.waitForFinished(-1);
    Timed timed;
    timed.ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    timed.ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    timed.err = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return timed;
}

// Reads nothing, at once.
class NoReading final : public tavrix::OcrEngine {
public:
    tavrix::Recognition recognize(const cv::Mat&) override {
        ++readings;
        return tavrix::Recognition::read({});
    }
    // Counts the pictures a run hands over, which main prints as the number of samples.
    int readings = 0;
};

// Keeps the first three fields, the load averages over 1, 5 and 15 minutes: "0.52 0.58 0.59 1/467
// 1234" becomes "0.52 0.58 0.59". Where /proc is absent the result is "unknown".
QString load() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2)
                                          : QStringLiteral("unknown");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A shorter video is raised to 60 seconds: an argument of 10 gives 60, 90 stays 90. Text that
    // is not a number reads as 0 and so gives 60 as well; for the rounds it gives 1.
    const int seconds = argc > 1 ? std::max(60, atoi(argv[1])) : 60;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("bench.mp4"));
    const QString extract = QStringLiteral(TAVRIX_EXTRACT_PATH);

    // H.264 as most videos people have: its decoding is the cost the extraction adds to.
    const Timed made =
        time_process(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc2=size=1280x720:rate=25"), QStringLiteral("-t"),
                      QString::number(seconds), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                      QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), video});
    if (!made.ok) {
        std::fprintf(stderr, "run_bench: cannot make the video with ffmpeg: %s\n",
                     qPrintable(made.err));
        return 1;
    }

    // Lives outside the loop because every web round talks to it, and its request log has to last
    // until the final count. With no queue and no reader set, each recognition gets the same
    // one-line answer.
    tavrix::OcrStandin standin;
    standin.set_default_answer(tavrix::OcrStandin::Answer::words({"字幕"}));
    // A copy of the environment, handed only to the web run; the other child processes keep the
    // plain one.
    QProcessEnvironment web = QProcessEnvironment::systemEnvironment();
    web.insert(QStringLiteral("TAVRIX_OCR_HOST"), QString::fromStdString(standin.host()));
    web.insert(QStringLiteral("TAVRIX_OCR_CA_FILE"), QString::fromStdString(standin.ca_file()));
    // These must equal the default ak and sk in OcrStandin::Options, or the token request fails
    // its key check.
    web.insert(QStringLiteral("TAVRIX_BAIDU_AK"), QStringLiteral("standin-ak"));
    web.insert(QStringLiteral("TAVRIX_BAIDU_SK"), QStringLiteral("standin-sk"));

    // Shared by both tavrix-extract runs, so they differ only in engine and environment. The
    // output path lies in the temporary directory, which is deleted together with its contents
    // when main returns.
    const QStringList common = {
        QStringLiteral("--sampling"),       QStringLiteral("every-3s"), QStringLiteral("--band"),
        QStringLiteral("600,80"),           QStringLiteral("-q"),       QStringLiteral("-o"),
        dir.filePath(QStringLiteral("out"))};
    // Start values above any real time, so the first round always replaces them.
    double decode = 1e300, extraction = 1e300, with_web = 1e300, core = 1e300, grab_only = 1e300;
    int core_readings = 0;
    // Keeps the fastest time seen, since other load on the machine can only slow a run down. With
    // 2100, 1980 and 2050 ms the result is 1980. A failed run leaves `keep` untouched and returns
    // false.
    const auto best = [](double& keep, const Timed& t, const char* what) {
        if (!t.ok) {
            std::fprintf(stderr, "run_bench: %s failed: %s\n", what, qPrintable(t.err));
            return false;
        }
        keep = std::min(keep, t.ms);
        return true;
    };
    // Rounds alternate the contenders so that a passing load weighs on each alike.
    for (int round = 0; round < rounds; ++round) {
        // The chain stops at the first failure, so later contenders are not started and the
        // benchmark exits with 1 rather than print a table with gaps.
        if (!best(decode,
                  time_process(QStringLiteral("ffmpeg"),
                               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                video, QStringLiteral("-f"), QStringLiteral("null"),
                                QStringLiteral("-")}),
                  "ffmpeg decode") ||
            !best(extraction,
                  time_process(extract, common + QStringList{QStringLiteral("--engine"),
                                                             QStringLiteral("none"), video}),
                  "tavrix-extract --engine none") ||
            !best(with_web,
                  time_process(extract,
                               common + QStringList{QStringLiteral("--engine"),
                                                    QStringLiteral("baidu"), video},
                               web),
                  "tavrix-extract --engine baidu"))
            return 1;

        // A new engine each round starts the count at zero, so core_readings holds the samples of
        // one run, not the sum over rounds.
        auto engine = std::make_shared<NoReading>();
        tavrix::RunSnapshot snapshot;
        snapshot.source = video;
        snapshot.engine = engine;
        // Started inside the process, so unlike the tavrix-extract timings this one leaves out
        // program start-up.
        QElapsedTimer clock;
        clock.start();
        const tavrix::RunOutcome outcome = tavrix::ExtractionRun(snapshot).run();
        if (outcome.status != tavrix::RunOutcome::Status::done) {
            std::fprintf(stderr, "run_bench: core run failed: %s\n", qPrintable(outcome.error));
            return 1;
        }
        core = std::min(core, static_cast<double>(clock.nsecsElapsed()) / 1e6);
        core_readings = engine->readings;

        // The decoder the core uses, with nothing around it.
        clock.restart();
        // Opening the file is part of the measured time. grab() moves to the next frame without
        // retrieve(), so no conversion to a BGR picture is counted.
        cv::VideoCapture capture(video.toStdString(), cv::CAP_FFMPEG);
        while (capture.grab()) {
        }
        grab_only = std::min(grab_only, static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }

    std::printf("video                        %d s, 1280x720, 25 fps, H.264 (%d frames)\n", seconds,
                seconds * 25);
    std::printf("machine                      %u hardware threads, load %s\n",
                std::thread::hardware_concurrency(), qPrintable(load()));
    std::printf("rounds                       %d (best of each)\n", rounds);
    std::printf("ffmpeg -i FILE -f null -     %8.0f ms\n", decode);
    // Ratios divide best time by best time: 2150 ms against a decode of 2000 ms prints 1.075,
    // within the goal. The goal is only printed; a higher ratio does not change the exit code.
    std::printf("tavrix-extract, no reading   %8.0f ms   ratio to decode %.3f (goal <= 1.1)\n",
                extraction, extraction / decode);
    std::printf("core run in process         %8.0f ms   ratio to decode %.3f, %d samples\n", core,
                core / decode, core_readings);
    std::printf("OpenCV grab() loop alone    %8.0f ms   ratio to decode %.3f\n", grab_only,
                grab_only / decode);
    std::printf("tavrix-extract, web stand-in %8.0f ms   ratio to decode %.3f, %zu recognitions\n",
                with_web, with_web / decode,
                standin.count(tavrix::OcrStandin::general_path) / static_cast<size_t>(rounds));
    return 0;
}
