#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

namespace tavrix {

// One recognised line of a band crop.
struct ReadLine {
    QString text;
    double confidence = 1.0; // 0..1; engines that cannot tell say 1
};

// What a reader saw on one crop. `ok` is false when the reader failed (as opposed to reading an
// empty band); `failure` then names the cause in a few words.
struct ReadResult {
    bool ok = true;
    std::vector<ReadLine> lines;
    QString failure;
};

// Reads the lines of a band crop: the fitted picture's band rows, 8-bit BGR, cut to the columns
// the subtitle may span (at most 1280 wide), `likely_columns` of them where its settled strokes
// lie with a margin; `strokes` (CV_8U, the crop's size, or empty) marks those strokes. Called
// from a worker thread, one call at a time.
using Reader = std::function<ReadResult(const cv::Mat& bgr_crop, cv::Range likely_columns,
                                        const cv::Mat& strokes)>;

// The band in display coordinates: rows [top, top + height) of the 1280 x 720 display area.
struct DisplayBand {
    int top = 0;
    int height = 0;
};

// One subtitle as shown: from the first frame that shows it to the end of the last one.
struct Cue {
    double start = 0; // seconds
    double end = 0;   // seconds
    QStringList lines;
    double confidence = 0;
};

} // namespace tavrix
