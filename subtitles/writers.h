#pragma once

#include "subtitles/cue.h"

#include <QByteArray>
#include <QString>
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

} // namespace tavrix
