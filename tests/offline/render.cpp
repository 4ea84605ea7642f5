#include "render.h"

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
    int y = (size.height - total) / 2;
    for (const auto& line : lines) {
        QFont font("Noto Sans CJK SC");
        font.setPixelSize(line.pixel_size);
        const QFontMetrics metrics(font);
        const int height = int(line.pixel_size * 1.4);
        const int x =
            line.x >= 0 ? line.x : (size.width - metrics.horizontalAdvance(line.text)) / 2;
        QPainterPath path;
        path.addText(x, y + (height + metrics.ascent() - metrics.descent()) / 2, font, line.text);
        if (line.outline.isValid())
            painter.strokePath(path, QPen(line.outline, 3));
        painter.fillPath(path, line.colour);
        y += height;
    }
    painter.end();
    cv::Mat rgb(image.height(), image.width(), CV_8UC3, image.bits(), size_t(image.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

double cer(const QString& expected, const QString& found) {
    const QVector<uint> a = expected.toUcs4(), b = found.toUcs4();
    std::vector<int> row(size_t(b.size()) + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[size_t(j)] = j;
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[size_t(j)];
            row[size_t(j)] =
                std::min({above + 1, row[size_t(j) - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return a.isEmpty() ? (b.isEmpty() ? 0.0 : 1.0) : double(row[size_t(b.size())]) / a.size();
}

} // namespace tavrix::test
