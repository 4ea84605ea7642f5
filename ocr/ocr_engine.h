#pragma once

#include <QJsonDocument>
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
};

} // namespace tavrix
