#pragma once

#include "ocr/ocr_engine.h"

#include <QString>
#include <memory>

namespace tavrix {

// Which frames of a video are read for text.
enum class Sampling {
    every_3s, // one frame per three seconds' worth of frames, as the window samples
};

// Everything a run needs, fixed when it starts: later changes to the window's controls or the
// settings file do not reach a run that is under way.
struct RunSnapshot {
    QString source; // a video or picture file
    // The band as laid over the 1280 x 720 display, the picture fitted and centred in it.
    int band_top = 600;
    int band_height = 80;
    Sampling sampling = Sampling::every_3s;
    std::shared_ptr<OcrEngine> engine;
    bool stamps = true;
    // Pause between two frames read; 0 reads as fast as decoding and recognition allow.
    int interval_ms = 0;
    // Readings of one sample before the run gives up on it; 0 never gives up.
    int max_attempts = 0;
    // First wait after a failed reading; each further failure of the same sample doubles it, up
    // to `retry_delay_max_ms`. A failing service is not asked many times a second.
    int retry_delay_ms = 500;
    int retry_delay_max_ms = 8000;
};

} // namespace tavrix
