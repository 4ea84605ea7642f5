#pragma once

#include "subtitles/cue.h"
#include "subtitles/segmenter.h"

#include <QStringList>
#include <map>
#include <optional>

namespace tavrix {

// Whether `later`, starting as `earlier` ends, is the same subtitle seen as two: it reads the
// same, or one of the two lasts only a moment and reads at most a couple of characters apart,
// or neither reading is sure, one is short enough to be still sharpening, and they differ in a
// few characters (a low bit rate picture that sharpens while it is shown changes its strokes).
bool continues_cue(const Cue& earlier, const Cue& later);

// The mean confidence of a reading's lines, 0 without lines.
double mean_confidence(const ReadResult& reading);

// Makes cues of the looks the segmenter finds, in order, with what each read. One subtitle can
// be seen as several looks: a low bit rate picture that sharpens, a busy picture that never
// leaves the band blank and breaks it up. Looks that continue each other are one cue, read as
// most of its looks read it.
class CueJoiner {
public:
    CueJoiner() = default;
    // It points into its own tallies.
    CueJoiner(const CueJoiner&) = delete;
    CueJoiner& operator=(const CueJoiner&) = delete;

    // The next look and its reading (none when it read nothing or was not read). Returns the cue
    // before it once this look shows that cue is whole.
    std::optional<Cue> add(const Segment& look, const std::optional<ReadResult>& reading);
    // No more looks: the last cue, if any.
    std::optional<Cue> finish();

    // Seconds of looks that read nothing, or of frames in no look, that may lie between two
    // looks of one subtitle when no blank band came between them: over a busy or starved
    // picture a subtitle can stay unreadable for half a second and more.
    static constexpr double kBridge = 0.8;

private:
    struct Tally {
        QStringList lines;
        double weight = 0;
    };

    std::optional<Cue> held_;           // the last cue, kept until the next look shows it is whole
    bool blank_since_held_ = false;     // a blank band came after it, in looks that read nothing
    std::map<QString, Tally> readings_; // of its looks, each counted by how sure it was
    const Tally* best_ = nullptr;
};

} // namespace tavrix
