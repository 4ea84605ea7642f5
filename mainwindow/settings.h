#pragma once

#include <QString>

namespace tavrix {

// Where the band starts when the settings file does not say: over the usual subtitle line,
// near the bottom of the 1280 x 720 display area.
inline constexpr int default_band_top = 600;
inline constexpr int default_band_height = 80;

// What a settings file holds. Missing or unreadable parts keep these defaults.
struct SettingsValues {
    QString ak;
    QString sk;
    int top = default_band_top;
    int height = default_band_height;
};

// The least height a band loaded from the settings file gets, so that it can be seen and taken.
inline constexpr int min_loaded_band_height = 10;

struct BandPlace {
    int top;
    int height;
};

// The stored band brought into the 1280 x 720 display the way a drag keeps it there: a height
// between min_loaded_band_height and 720, a top from 0 to 720 - height.
BandPlace band_in_display(int top, int height);

// "配置.txt", relative to the working directory.
QString settings_file_name();

// Reads the text of a settings file. The lines are taken by position, not by key. A value is
// what stands between the line's first two double quotes; a line without quotes gives the
// trimmed text after its "=".
SettingsValues parse_settings(const QString& text);

// The text `save` writes: three lines joined by "\n", the SK line always empty, no final
// line break.
QString format_settings(const QString& ak, int top, int height);

// Reads the file as UTF-8. A missing file gives an empty text; a file that exists but cannot
// be read gives an empty text and one diagnostic line.
QString read_settings_file(const QString& path);

// Creates or replaces the file with `text` as UTF-8 in text mode. On failure prints one
// diagnostic line and returns false; the old file, if any, is left as it was.
bool write_settings_file(const QString& path, const QString& text);

} // namespace tavrix
