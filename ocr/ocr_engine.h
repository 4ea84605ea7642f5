#pragma once

#include <QJsonDocument>
#include <QString>
#include <optional>

namespace cv {
class Mat;
}

namespace tavrix {

// The decoded JSON answer of a recognition: callers read only "words_result" and its "words".
// Nothing when no usable answer came back.
using OcrResult = std::optional<QJsonDocument>;

// Something that reads the text lines of a cropped subtitle band.
class OcrEngine {
public:
    virtual ~OcrEngine() = default;
    // `crop` is an 8-bit 3-channel BGR image with at least one row and one column.
    virtual OcrResult recognize(const cv::Mat& crop) = 0;
    // Why the last recognize() gave nothing, in a few words fit for a diagnostic line (never a
    // key, a token or an address); empty when it gave a result or the engine cannot tell.
    virtual QString last_failure() const { return {}; }
};

} // namespace tavrix
