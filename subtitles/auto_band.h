#pragma once

#include "subtitles/cue.h"

#include <QString>
#include <optional>

namespace tavrix {

struct BandSearch {
    std::optional<DisplayBand> band; // nothing when no rows show text again and again
    QString error;                   // the video could not be read
    int frames_looked_at = 0;
};

// Looks at frames spread over the video for the display rows where subtitle strokes appear in
// many of them, and returns those rows (with a little room) as a band in display coordinates.
BandSearch find_band(const QString& video, int samples = 40);

} // namespace tavrix
