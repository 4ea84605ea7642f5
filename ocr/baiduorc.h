#pragma once

#include "ocr/ocr_engine.h"

#include <QJsonDocument>
#include <QString>
#include <optional>

namespace tavrix {

// Client of the Baidu OCR web service. The token is asked for when the client is made, and
// again once when the service says it is no longer valid; the secret key is kept for that and
// never shown or written anywhere.
class Baiduorc : public OcrEngine {
public:
    // The decoded JSON of an answer; nothing when no usable answer came back.
    using Answer = std::optional<QJsonDocument>;

    // Never fails: without a token every recognition returns nothing at once.
    Baiduorc(QString AK, QString SK, bool MS = false);

    // `image_base64` as made by img_np_to_base64. Nothing when no token, no answer, an error
    // status or a body that is not JSON.
    // Given up, with nothing, soon after `stop` (when given) turns true.
    Answer get_text(const QString& image_base64, const std::atomic<bool>* stop = nullptr);

    // The lines of the answer for `crop`; the answer itself stays here.
    Recognition recognize(const cv::Mat& crop) override;
    Recognition recognize_or_stop(const cv::Mat& crop, const std::atomic<bool>& stop) override;
    // Why the last get_text gave nothing; empty when it gave an answer.
    QString last_failure() const { return failure; }

    QString AK;
    bool MS = false; // true: the high-accuracy endpoint
    // Also asks for each line's confidence. Off by default: the sampled run sends the image alone.
    bool with_probability = false;
    std::optional<QString> access_token;

private:
    std::optional<QString> fetch_token(const std::atomic<bool>* stop = nullptr) const;
    Answer request_text(const QString& image_base64, const std::atomic<bool>* stop);
    Recognition read(const cv::Mat& crop, const std::atomic<bool>* stop);

    QString SK;
    QString failure;
};

// The service's answer that the access token has run out or is not valid (error_code 110, 111).
bool token_expired(const QJsonDocument& answer);

// Base64 (standard alphabet, padded, one line) of the JPEG encoding of an 8-bit image.
// "" when the image cannot be encoded (for example an empty crop).
QString img_np_to_base64(const cv::Mat& image);

} // namespace tavrix
