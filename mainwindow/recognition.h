#pragma once

// The pieces of a recognition run that need no widget: the duplicate filter, the recognition
// text, the crop, the output file's name and contents and the report lines.

#include "ocr/ocr_engine.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

class QTextCodec;

namespace tavrix {

// Hours, minutes and seconds of a sampled video frame.
struct Stamp {
    long long hours = 0;
    long long minutes = 0;
    long long seconds = 0;
};

// Order-blind similarity of two texts over Unicode code points: twice the characters they have
// in common (each occurrence matched once) over their total length; 1.0 for two empty texts.
double get_equal_rate_1(const QString& a, const QString& b);

// Levenshtein distance over Unicode code points: the insertions, deletions and substitutions
// that turn `a` into `b`.
int edit_distance(const QString& a, const QString& b);

// A recognised text whose similarity to the last accepted one is below this is new.
constexpr double kDuplicateThreshold = 0.6;

// Position of the sampled frame whose next-frame index is `p`, at `fps` whole frames a second.
Stamp stamp_for_frame(double p, int fps);

// Hours, minutes and seconds of `seconds`, floored to whole seconds; a negative, non-finite or
// absurdly large value is brought into range rather than overflowing.
Stamp stamp_for_seconds(double seconds);

// The time in seconds at which the frame after the one just read begins: the shown frame's own
// time stamp (`frame_ms`, from the container) plus one frame at the real rate `fps`. For a file
// of constant rate that is exactly p / fps, and it never drifts on 29.97 fps or variable-rate
// files. Without a usable time stamp it is `p` / `fps`.
double sample_seconds(double frame_ms, double p, double fps);

// "  [h:m:s]", the numbers without leading zeros.
QString stamp_part(const Stamp& stamp);

// The recognised lines, each followed by the stamp part (if any) and "\n".
QString recognition_text(const std::vector<RecognisedLine>& lines,
                         const std::optional<Stamp>& stamp);

// The rows [top, top + height) and columns [0, 1280) of the fitted frame, cut off at the
// frame's edges; empty when nothing of the band lies on the frame. Shares the frame's pixels.
cv::Mat cut_band(const cv::Mat& fitted, int top, int height);

// The first row of the display area on which a fitted frame is shown: frames lower than the
// display are shown centred in it.
int picture_top_in_display(const cv::Mat& fitted);

// Output names: the video's file name without its last extension ("2024.01.05 课程.mp4" gives
// "2024.01.05 课程") and "外部视频" + window handle.
QString output_stem_for_video(const QString& video_path);
QString output_stem_for_window(std::intptr_t window);
QString output_path(const QString& stem);

// The run's text as stored: in `platform` encoding where it can hold every character, in
// UTF-8 otherwise, so that no character is lost.
QByteArray encode_output_text(const QString& text, QTextCodec* platform);

// Writes `text` as the output file of `stem` (making "outText" when missing) through a temporary
// file that replaces the old one only when complete, so a full disk or a crash never leaves a
// cut-off file. False, with the reason in `error`, when it could not be written.
bool save_output_text(const QString& stem, const QString& text, QString* error = nullptr);

// Seconds in the shortest decimal form that reads back to the same value.
QString shortest_seconds(double seconds);
QString elapsed_line(double seconds);
QString saved_line(const QString& stem);

// The timer interval in milliseconds that the text of the step field asks for, or nothing
// when it is not a whole number of at least 1.
std::optional<int> interval_from_text(const QString& text);

} // namespace tavrix
