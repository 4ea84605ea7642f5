#pragma once

// The state of one every-cue run of the main window, shared by the window and its worker.

#include "core/output.h"
#include "mainwindow/mainwindow.h"
#include "subtitles/extractor.h"
#include "subtitles/writers.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace tavrix {

struct main::CueRun {
    int id = 0; // tells its queued reports from those of an earlier run
    QString video;
    DisplayBand band;
    bool stamps = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    QString srt; // the file the run writes
    // The cues found so far, kept on disk by the worker as they come.
    std::vector<Cue> found;
    std::unique_ptr<PartFile> part;
    std::optional<KeptCues> kept; // an earlier run's, when this one goes on from them
    // Those kept before and those found since, as they are written.
    std::vector<Cue> all_cues() const { return kept ? kept->with(found) : found; }
    CueResult result; // written by the worker before it ends
    // The worker got to the end of the video rather than being stopped.
    std::atomic<bool> reached_end{false};
    std::thread worker;
};

} // namespace tavrix
