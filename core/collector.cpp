/*
 * Turns recognitions into the run's text: the stamped form is what gets appended, while the form
 * without stamps decides whether a reading repeats the last accepted one.
 */
#include "collector.h"

namespace tavrix {

// A 540-row picture starts at display row 90, so a band_top of 600 becomes its row 510.
cv::Mat cut_display_band(const cv::Mat& fitted, int band_top, int band_height) {
    return cut_band(fitted, band_top - picture_top_in_display(fitted), band_height);
}

Reading collect_reading(const Recognition& recognition, const std::optional<Stamp>& stamp,
                        QString& text, QString& last_plain) {
    Reading reading;
    if (!recognition.ok) {
        reading.error =
            recognition.failure.isEmpty() ? QStringLiteral("没有识别结果") : recognition.failure;
        return reading;
    }
    const QString stamped = recognition_text(recognition.lines, stamp);
    const QString plain = stamp ? recognition_text(recognition.lines, std::nullopt) : stamped;
    reading.text = stamped;
    // A dropped reading leaves last_plain alone, so the next one is still compared with the text
    // last accepted.
    if (get_equal_rate_1(plain, last_plain) >= kDuplicateThreshold) {
        reading.kind = Reading::Kind::dropped;
        return reading;
    }
    text += stamped;
    last_plain = plain;
    reading.kind = Reading::Kind::accepted;
    return reading;
}

Reading TextCollector::offer(const Recognition& recognition, const std::optional<Stamp>& stamp) {
    return collect_reading(recognition, stamp, text_, last_plain_);
}

void TextCollector::clear() {
    text_.clear();
    last_plain_.clear();
}

} // namespace tavrix
