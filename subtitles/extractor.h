#pragma once

#include "subtitles/cue.h"

#include <QString>
#include <atomic>
#include <functional>
#include <limits>
#include <vector>

namespace tavrix {

struct CueExtraction {
    DisplayBand band;
    Reader reader;
    // Optional: called on the calling thread.
    // Frames looked at and the frames expected (0 when the video does not say), both counted
    // from `progress_from`, and the position reached in seconds.
    std::function<void(long long frames, long long expected, double seconds)> progress;
    std::function<void(const Cue&)> cue_found; // each cue once, in order, as soon as known
    const std::atomic<bool>* stop = nullptr;   // set to end early; the cues found so far stay
    // Seconds: the frames before are not looked at (a run going on where an earlier one
    // stopped). A subtitle already shown there starts there.
    double start = 0;
    // Seconds: the frames from there on are not looked at. A subtitle still shown there ends
    // there.
    double end = std::numeric_limits<double>::infinity();
    // Seconds from which `progress` counts the frames: those from there up to `start` count as
    // looked at already (the part of a video a run is asked for begins there).
    double progress_from = 0;
    // Readings at once, up to the machine's cores: `reader` must then be safe to call from that
    // many threads.
    unsigned readers = 1;
};

struct CueResult {
    bool ok = false;
    QString error;        // why nothing could be done, when !ok
    QString read_failure; // the reader's last failure, when some reads failed
    std::vector<Cue> cues;
    long long frames = 0;
    long long reads = 0;
    double duration = 0; // seconds of video looked at
};

// Looks at every frame's band of the video and returns each subtitle with its start and end.
// Decoding runs on a thread of its own (the decoder spreads itself over the cores), the band
// analysis on the calling thread, reading on `readers` workers fed through a short queue.
CueResult extract_cues(const QString& video, const CueExtraction& how);

} // namespace tavrix
