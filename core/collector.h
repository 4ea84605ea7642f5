#pragma once

#include "mainwindow/recognition.h"
#include "ocr/ocr_engine.h"

#include <QString>
#include <opencv2/core.hpp>
#include <optional>

namespace tavrix {

// The rows of a fitted frame that lie under a band of the 1280 x 720 display: a frame lower
// than the display is shown centred, so the band's rows count from the picture's top. Empty
// when nothing of the band lies on the picture. Shares the frame's pixels.
cv::Mat cut_display_band(const cv::Mat& fitted, int band_top, int band_height);

// What became of one reading of a sample.
struct Reading {
    enum class Kind { accepted, dropped, failed };
    Kind kind = Kind::failed;
    QString text;  // the recognition text, stamps included; empty when the reading failed
    QString error; // why it failed
    bool ok() const { return kind != Kind::failed; }
};

// Adds the recognition text to `text` unless it repeats `last_plain`, the last accepted text
// without its stamps: two readings of one subtitle at different times are the same text, and
// stamps alone must not make different short lines alike. The window keeps both strings in
// fields of its own, so they are passed in rather than owned.
Reading collect_reading(const Recognition& recognition, const std::optional<Stamp>& stamp,
                        QString& text, QString& last_plain);

// The text of a run: each recognition text that is not a repeat of the last one accepted.
class TextCollector {
public:
    Reading offer(const Recognition& recognition, const std::optional<Stamp>& stamp);
    const QString& text() const { return text_; }
    void clear();

private:
    QString text_;
    QString last_plain_;
};

} // namespace tavrix
