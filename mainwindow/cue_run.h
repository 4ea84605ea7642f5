#pragma once

// The state of one every-cue run of the main window, shared by the window and its worker.

#include "core/output.h"
#include "mainwindow/mainwindow.h"
#include "subtitles/extractor.h"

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
    bool resumed = false;     // it went on from the cues an earlier run kept
    std::optional<Cue> again; // the last of them, looked for again
    CueResult result;         // written by the worker before it ends
    // The worker got to the end of the video rather than being stopped.
    std::atomic<bool> reached_end{false};
    std::thread worker;
};

} // namespace tavrix
