#pragma once

#include "core/extraction_run.h"

#include <QString>
#include <chrono>
#include <mutex>
#include <vector>

namespace tavrix::cli {

// "1:02:03" for a time of 3723 seconds, in a video or left to wait.
QString clock_text(double seconds);

// What the user sees on standard error while videos are read. On a terminal: a bar for each
// video under way, redrawn in place, with the finished videos' lines above it. Elsewhere: one
// line per finished video. Quiet: errors only. Safe to call from several jobs at once.
class Reporter {
public:
    Reporter(bool terminal, bool quiet, int lines);
    ~Reporter();

    void started(int slot, const QString& video);
    void progress(int slot, const RunProgress& progress);
    void done(int slot, const QString& line);
    void error(int slot, const QString& line);
    void note(const QString& line); // not shown when quiet

    // "[#####.....]  50%  312 fps  0:00:12 left" for `frames` of `count`, read at `rate` frames
    // a second (0 when not known yet).
    static QString bar_text(long long frames, long long count, double rate);

private:
    struct Slot {
        QString name;
        QString bar;
        bool active = false;
        // The frames of the first progress and when it came: the rate counts from there, as a
        // run that goes on where another stopped counts the frames passed over too.
        long long first_frames = -1;
        std::chrono::steady_clock::time_point first_progress;
    };
    void finish_locked(int slot, const QString& line, bool is_error);
    void print_above_locked(const QString& line);
    void draw_locked();
    void erase_locked();

    std::mutex mutex_;
    bool terminal_;
    bool quiet_;
    std::vector<Slot> slots_;
    int drawn_ = 0;
    std::chrono::steady_clock::time_point last_draw_;
};

} // namespace tavrix::cli
