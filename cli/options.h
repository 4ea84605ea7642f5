#pragma once

#include "core/snapshot.h"

#include <QString>
#include <QStringList>
#include <limits>
#include <optional>

namespace tavrix::cli {

enum class EngineKind { local, baidu, none };

struct Options {
    int band_top = 0;
    int band_height = 0;
    EngineKind engine = EngineKind::local;
    bool high_accuracy = false;
    Sampling sampling = Sampling::every_3s;
    bool every_cue = true;  // every subtitle with its start and end, instead of `sampling`
    bool band_auto = false; // find the band in each video
    QString format = QStringLiteral("srt");
    bool stamps = false;
    QString output_dir = QStringLiteral("outText");
    // The one video's output file, when -o names one (NAME.srt, .vtt, .json or .txt) rather than
    // a folder: written there instead of into `output_dir`.
    QString output_file;
    int jobs = 1;
    bool quiet = false;
    // Go on from what a run that did not finish kept beside its output, and leave the videos
    // already written alone.
    bool resume = false;
    // Seconds of each video looked at (every-cue): from `from` up to `to`.
    double from = 0;
    double to = std::numeric_limits<double>::infinity();
    QStringList videos;
};

struct ParsedCommandLine {
    std::optional<Options> options; // set when the command line is usable
    bool help = false;              // -h/--help: print the usage and stop
    QString error;                  // why the command line is not usable
};

// Reads the arguments (without the program's name). Without --band the band is rec_pos of the
// settings file in the working directory, brought into the display as the window brings it.
ParsedCommandLine parse_command_line(const QStringList& arguments);

QString usage_text();

// A time in a video: seconds ("90", "90.5"), or minutes and seconds ("1:30"), or hours, minutes
// and seconds ("01:02:03.5", or with a comma as a subtitle file writes it); nothing for anything
// else.
std::optional<double> parse_video_time(const QString& text);

} // namespace tavrix::cli
