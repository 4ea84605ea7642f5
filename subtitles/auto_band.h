#pragma once

#include "subtitles/cue.h"

#include <QString>
#include <optional>
#include <vector>

namespace tavrix {

struct BandSearch {
    std::optional<DisplayBand> band; // nothing when no rows show text again and again
    QString error;                   // the video could not be read
    int frames_looked_at = 0;
};

// The rows, first and last, of the analysis picture (the video fitted to the 1280 x 720 display)
// that hold the subtitles.
struct TextRows {
    int top = 0;
    int bottom = 0;
};

// Which rows hold the subtitles, from how many of the `frames_with_text` frames looked at showed
// strokes that stayed put in each row (`rows_with_text`, one count a row, top to bottom): the
// rows that show them markedly more often than most, room above them for one more line, and the
// rows next to them that show text now and then. Nothing where no rows stand out, or where they
// cover much of the picture (a busy picture everywhere).
std::optional<TextRows> text_rows(const std::vector<int>& rows_with_text, int frames_with_text);

// Looks at frames spread over the video for the display rows where subtitle strokes appear in
// many of them, and returns those rows (with a little room) as a band in display coordinates.
BandSearch find_band(const QString& video, int samples = 40);

} // namespace tavrix
