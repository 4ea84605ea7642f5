#include "collector.h"

namespace tavrix {

cv::Mat cut_display_band(const cv::Mat& fitted, int band_top, int band_height) {
    return cut_band(fitted, band_top - picture_top_in_display(fitted), band_height);
}

Reading TextCollector::offer(const Recognition& recognition, const std::optional<Stamp>& stamp) {
    Reading reading;
    if (!recognition.ok) {
        reading.error =
            recognition.failure.isEmpty() ? QStringLiteral("没有识别结果") : recognition.failure;
        return reading;
    }
    const QString stamped = recognition_text(recognition.lines, stamp);
    const QString plain = stamp ? recognition_text(recognition.lines, std::nullopt) : stamped;
    reading.text = stamped;
    if (get_equal_rate_1(plain, last_plain_) >= kDuplicateThreshold) {
        reading.kind = Reading::Kind::dropped;
        return reading;
    }
    text_ += stamped;
    last_plain_ = plain;
    reading.kind = Reading::Kind::accepted;
    return reading;
}

void TextCollector::clear() {
    text_.clear();
    last_plain_.clear();
}

} // namespace tavrix
