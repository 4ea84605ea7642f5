#pragma once

#include "tests/support/test_support.h" // shows QString values in failures

#include <QColor>
#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>

namespace tavrix::test {

// A subtitle line as a player shows it.
struct RenderedLine {
    QString text;
    int pixel_size = 40;
    QColor colour = Qt::white;
    QColor outline = Qt::black; // invalid: no outline
    int x = -1;                 // left edge; -1: centred
    qreal spacing = 0;          // pixels added after each character, as a style's letter spacing
};

// A BGR crop of `size` with the lines drawn one under the other on `background`, in Noto Sans CJK.
cv::Mat render_crop(const QList<RenderedLine>& lines, cv::Size size = {1280, 100},
                    QColor background = QColor(30, 30, 30));

// Burns `line` into a BGR frame as a player's subtitles look: white with a black outline of
// `outline` pixels, centred, its baseline on row `baseline`, characters `pixel_size` high.
void burn_subtitle(cv::Mat& frame, const QString& line, int pixel_size, int baseline, int outline);

// Character error rate: edit distance over code points divided by the length of `expected`.
double cer(const QString& expected, const QString& found);

} // namespace tavrix::test
