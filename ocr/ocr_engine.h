#pragma once

#include <QString>
#include <atomic>
#include <utility>
#include <vector>

namespace cv {
class Mat;
}

namespace tavrix {

// One line of text an engine read on a crop.
struct RecognisedLine {
    QString text;
    double confidence = 1.0; // 0..1; 1.0 when the engine cannot tell
};

// What an engine made of one crop: its lines top to bottom (none for a blank band), or why it
// read nothing.
struct Recognition {
    bool ok = false;
    std::vector<RecognisedLine> lines;
    // When not ok: why, in a few words fit for a diagnostic line or the log (never a key, a
    // token or an address). Never empty then.
    QString failure;
    // When not ok: the engine's own answer as it came, for the diagnostic line only (the web
    // service's error report); empty when there was no answer worth showing.
    QString answer;

    static Recognition read(std::vector<RecognisedLine> lines) {
        Recognition r;
        r.ok = true;
        r.lines = std::move(lines);
        return r;
    }
    static Recognition failed(QString failure, QString answer = {}) {
        Recognition r;
        r.failure = failure.isEmpty() ? QStringLiteral("没有识别结果") : std::move(failure);
        r.answer = std::move(answer);
        return r;
    }
};

// Columns [begin, end) of a crop.
struct ColumnSpan {
    int begin = 0;
    int end = 0;
};

// Something that reads the text lines of a cropped subtitle band.
class OcrEngine {
public:
    virtual ~OcrEngine() = default;
    // `crop` is an 8-bit 3-channel BGR image with at least one row and one column.
    virtual Recognition recognize(const cv::Mat& crop) = 0;
    // The same, given up soon once `stop` turns true (the reading then fails): for an engine
    // that waits on something outside, such as a web service. One that cannot stop midway reads
    // to the end.
    virtual Recognition recognize_or_stop(const cv::Mat& crop, const std::atomic<bool>& stop) {
        (void)stop;
        return recognize(crop);
    }
    // The same, where the text most likely lies within `likely` (the crop's other columns may
    // hold more of it): an engine that finds the text itself may look there first, as finding it
    // costs about in proportion to the width looked at, and may look harder before it finds none.
    // `strokes`, when given, marks the crop's pixels the caller took for the text's strokes
    // (CV_8U, the crop's size), where the engine's own search for the text may fall short.
    virtual Recognition recognize_likely_within(const cv::Mat& crop, ColumnSpan likely,
                                                const cv::Mat* strokes = nullptr) {
        (void)likely;
        (void)strokes;
        return recognize(crop);
    }
    // Whether recognize may run on several threads at once.
    virtual bool concurrent() const { return false; }
};

} // namespace tavrix
