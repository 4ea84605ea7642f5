// tavrix-extract: reads the subtitles burnt into videos without the window.
#include "cli/batch.h"
#include "cli/engines.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/terminal.h"

#include <QCoreApplication>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <opencv2/core/utils/logger.hpp>

namespace {

std::atomic<bool> interrupted{false};

// The first interrupt lets each video stop at its next frame and write what was read up to
// there; a second one, for a user who will not wait for a request in flight, ends the program
// at once.
extern "C" void on_interrupt(int signal) {
    if (interrupted.exchange(true)) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

void print_error(const QString& line) {
    std::fputs(("tavrix-extract: " + line + "\n").toUtf8().constData(), stderr);
}

} // namespace

int main(int argc, char** argv) {
    // A file that is not a video is told in one line of our own; the decoders' own complaints
    // about it would only bury that line.
    if (qEnvironmentVariableIsEmpty("OPENCV_FFMPEG_LOGLEVEL"))
        qputenv("OPENCV_FFMPEG_LOGLEVEL", "-8");
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    QCoreApplication app(argc, argv);
    const tavrix::cli::ParsedCommandLine parsed =
        tavrix::cli::parse_command_line(app.arguments().mid(1));
    if (parsed.help) {
        std::fputs(tavrix::cli::usage_text().toUtf8().constData(), stdout);
        return 0;
    }
    if (!parsed.options) {
        print_error(parsed.error);
        print_error(QStringLiteral("try tavrix-extract --help"));
        return 2;
    }
    const tavrix::cli::Options& options = *parsed.options;
    const tavrix::cli::EngineSetup engine = tavrix::cli::prepare_engine(options);
    if (!engine.make) {
        print_error(engine.error);
        return 1;
    }
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    tavrix::cli::Reporter reporter(tavrix::cli::error_output_is_terminal(), options.quiet,
                                   options.jobs);
    return tavrix::cli::run_batch(options, engine.make, reporter, &interrupted) ? 0 : 1;
}
