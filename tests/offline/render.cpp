/*
 * Draws text with Qt into OpenCV pictures and scores recognised text against what was expected.
 * Both drawing functions turn the text into a path, stroke its outline, then fill it, and swap
 * channels between Qt's RGB and OpenCV's BGR. One returns a new picture; the other changes the
 * caller's frame.
 */
#include "render.h"

#include "mainwindow/recognition.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QVector>
#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace tavrix::test {

cv::Mat render_crop(const QList<RenderedLine>& lines, cv::Size size, QColor background) {
    QImage image(size.width, size.height, QImage::Format_RGB888);
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    int total = 0;
    for (const auto& line : lines)
        total += int(line.pixel_size * 1.4);
    // Centres the block of lines: one 40-pixel line takes 56 rows, so in a 100-row crop it starts
    // at row 22.
    int y = (size.height - total) / 2;
    for (const auto& line : lines) {
        QFont font("Noto Sans CJK SC");
        font.setPixelSize(line.pixel_size);
        font.setLetterSpacing(QFont::AbsoluteSpacing, line.spacing);
        const QFontMetrics metrics(font);
        const int height = int(line.pixel_size * 1.4);
        const int x =
            line.x >= 0 ? line.x : (size.width - metrics.horizontalAdvance(line.text)) / 2;
        QPainterPath path;
        path.addText(x, y + (height + metrics.ascent() - metrics.descent()) / 2, font, line.text);
        // Stroke first: the fill then covers the inner half of the pen.
        if (line.outline.isValid())
            painter.strokePath(path, QPen(line.outline, 3));
        painter.fillPath(path, line.colour);
        y += height;
    }
    painter.end();
    // Only wraps the image's memory, row padding included; the conversion below gives the result
    // its own pixels.
    cv::Mat rgb(image.height(), image.width(), CV_8UC3, image.bits(), size_t(image.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

double cer(const QString& expected, const QString& found) {
    if (expected.isEmpty())
        return found.isEmpty() ? 0.0 : 1.0;
    // Counts code points, so a surrogate pair is one character; extra found text can push the rate
    // above 1.
    return double(edit_distance(expected, found)) / expected.toUcs4().size();
}

void burn_subtitle(cv::Mat& frame, const QString& line, int pixel_size, int baseline, int outline) {
    if (line.isEmpty())
        return;
    cv::Mat rgb;
    cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
    // Shares the pixels of `rgb`, so painting lands there and `rgb` must outlive the image.
    QImage image(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font("Noto Sans CJK SC");
    font.setPixelSize(pixel_size);
    const QFontMetrics metrics(font);
    QPainterPath path;
    path.addText((frame.cols - metrics.horizontalAdvance(line)) / 2, baseline, font, line);
    painter.strokePath(path, QPen(Qt::black, outline));
    painter.fillPath(path, Qt::white);
    painter.end();
    cv::cvtColor(rgb, frame, cv::COLOR_RGB2BGR);
}

} // namespace tavrix::test
