#pragma once

#include "subtitles/cue.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <optional>
#include <vector>

namespace tavrix {

enum class CueFormat { srt, vtt, json, txt };

// "srt", "vtt", "json" or "txt"; nothing for anything else.
std::optional<CueFormat> cue_format_from_name(const QString& name);
QString cue_format_extension(CueFormat format);

// "HH:MM:SS,mmm" (srt) or "HH:MM:SS.mmm" (vtt), to the nearest millisecond.
QString cue_time(double seconds, QChar millisecond_separator);

// The whole file, UTF-8. `band` is recorded by json; `stamps` adds the start of each cue to
// txt lines in the window's stamp form.
QByteArray write_cues(const std::vector<Cue>& cues, CueFormat format, const DisplayBand& band,
                      bool stamps);

// The cues of a file write_cues wrote in `format` (srt, vtt or json; txt holds no times), as
// exact as the file keeps them: times to the millisecond, the confidence in json only. Nothing
// when the bytes are not such a file.
std::optional<std::vector<Cue>> read_cues(const QByteArray& bytes, CueFormat format);

// The cues a run that did not finish kept, as a run going on from them takes them: all but the
// last, which a stop may have cut short and which is looked for again, whole, from its start.
struct KeptCues {
    std::vector<Cue> cues;    // those taken as they are
    std::optional<Cue> again; // the last, looked for again
    // Seconds to go on from: the start of `again`, 0 without one.
    double resume_at() const { return again ? again->start : 0; }
    // Where to seek for it: times in the file are rounded to the millisecond, and half of one
    // back is the frame that began there.
    double seek_to() const { return again ? std::max(0.0, again->start - 0.0005) : 0; }
    // The cues to write once the run is over, given those it found: `again` stays as it was
    // kept when the run found nothing (it stopped at once, or looked at another band).
    std::vector<Cue> with(std::vector<Cue> found_later) const;
};

// The kept cues in the file `path` of `format`; nothing when it cannot be read or is not such
// a file.
std::optional<KeptCues> read_kept_cues(const QString& path, CueFormat format);

} // namespace tavrix
