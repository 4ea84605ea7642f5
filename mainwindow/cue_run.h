#pragma once

// The state of one every-cue run of the main window, shared by the window and its worker.

#include "mainwindow/mainwindow.h"
#include "subtitles/extractor.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tavrix {

struct main::CueRun {
    int id = 0; // tells its queued reports from those of an earlier run
    QString video;
    DisplayBand band;
    bool stamps = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    CueResult result; // written by the worker before it ends
    std::thread worker;
};

} // namespace tavrix
