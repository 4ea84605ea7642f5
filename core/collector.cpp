#include "collector.h"

namespace tavrix {

cv::Mat cut_display_band(const cv::Mat& fitted, int band_top, int band_height) {
    return cut_band(fitted, band_top - picture_top_in_display(fitted), band_height);
}

Reading TextCollector::offer(const OcrResult& result, const QString& failure,
                             const std::optional<Stamp>& stamp) {
    Reading reading;
    const std::optional<QString> stamped = result ? recognition_text(*result, stamp) : std::nullopt;
    if (!stamped) {
        if (result) {
            reading.error = answer_problem(*result);
        } else {
            reading.error = QStringLiteral("没有识别结果");
            if (!failure.isEmpty())
                reading.error += QLatin1Char(' ') + failure;
        }
        return reading;
    }
    const QString plain =
        stamp ? recognition_text(*result, std::nullopt).value_or(QString()) : *stamped;
    reading.text = *stamped;
    if (get_equal_rate_1(plain, last_plain_) >= kDuplicateThreshold) {
        reading.kind = Reading::Kind::dropped;
        return reading;
    }
    text_ += *stamped;
    last_plain_ = plain;
    reading.kind = Reading::Kind::accepted;
    return reading;
}

void TextCollector::clear() {
    text_.clear();
    last_plain_.clear();
}

} // namespace tavrix
