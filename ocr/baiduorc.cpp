#include "ocr/baiduorc.h"

#include "ocr/https_request.h"
#include "ocr/jpeg.h"
#include "ocr/service_answer.h"

#include <QJsonObject>
#include <QUrl>
#include <cstdio>
#include <vector>

namespace tavrix {

namespace {

// Keys and tokens may hold "&", "#", "+" or blanks, which would change the request if they
// were put into the query as they are.
QByteArray encoded(const QString& value) {
    return QUrl::toPercentEncoding(value);
}

void report_token_failure(const QString& why) {
    // Only fixed texts and curl's or Qt's own descriptions: no address, key or token.
    std::fputs(QStringLiteral("获取令牌失败! %1\n").arg(why).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

Baiduorc::Baiduorc(QString AK, QString SK, bool MS) : AK(std::move(AK)), MS(MS), SK(std::move(SK)) {
    access_token = fetch_token();
}

std::optional<QString> Baiduorc::fetch_token(const std::atomic<bool>* stop) const {
    const QByteArray target =
        "/oauth/2.0/token?grant_type=client_credentials&client_id=" + encoded(AK) +
        "&client_secret=" + encoded(SK);
    const HttpsReply reply = https_get(target, stop);
    if (!reply.answered) {
        // A renewal given up on purpose is no failure to report.
        if (!(stop && stop->load()))
            report_token_failure(reply.failure);
        return std::nullopt;
    }
    if (reply.status >= 400)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(reply.body, &error);
    if (error.error != QJsonParseError::NoError) {
        report_token_failure(QStringLiteral("应答不是JSON: %1").arg(error.errorString()));
        return std::nullopt;
    }
    const QJsonValue token = json.object().value(QStringLiteral("access_token"));
    if (!token.isString() || token.toString().isEmpty()) {
        report_token_failure(QStringLiteral("应答中没有access_token"));
        return std::nullopt;
    }
    return token.toString();
}

Baiduorc::Answer Baiduorc::get_text(const QString& image_base64, const std::atomic<bool>* stop) {
    failure.clear();
    if (!access_token) {
        failure = QStringLiteral("没有访问令牌");
        return std::nullopt;
    }
    // An image the encoder refused is not worth a request.
    if (image_base64.isEmpty()) {
        failure = QStringLiteral("图片无法编码");
        return std::nullopt;
    }
    Answer answer = request_text(image_base64, stop);
    // A token lives for a month and can be revoked; one that has run out is replaced once,
    // otherwise a long run would retry with it for ever.
    if (answer && token_expired(*answer)) {
        if (std::optional<QString> renewed = fetch_token(stop)) {
            access_token = std::move(renewed);
            answer = request_text(image_base64, stop);
        }
    }
    return answer;
}

Baiduorc::Answer Baiduorc::request_text(const QString& image_base64,
                                        const std::atomic<bool>* stop) {
    const QByteArray path =
        MS ? "/rest/2.0/ocr/v1/accurate_basic" : "/rest/2.0/ocr/v1/general_basic";
    const QByteArray target = path + "?access_token=" + encoded(*access_token);
    QByteArray form = "image=" + encoded(image_base64);
    if (with_probability)
        form += "&probability=true";
    const HttpsReply reply = https_post_form(target, form, stop);
    if (!reply.answered) {
        failure = reply.failure;
        return std::nullopt;
    }
    if (reply.status >= 400) {
        failure = QStringLiteral("HTTP %1").arg(reply.status);
        return std::nullopt;
    }
    QJsonParseError error{};
    QJsonDocument json = QJsonDocument::fromJson(reply.body, &error);
    if (error.error != QJsonParseError::NoError) {
        failure = QStringLiteral("应答不是JSON: ") + error.errorString();
        return std::nullopt;
    }
    return json;
}

bool token_expired(const QJsonDocument& answer) {
    const int code = answer.object().value(QStringLiteral("error_code")).toInt(0);
    return code == 110 || code == 111;
}

Recognition Baiduorc::recognize(const cv::Mat& crop) {
    return read(crop, nullptr);
}

Recognition Baiduorc::recognize_or_stop(const cv::Mat& crop, const std::atomic<bool>& stop) {
    return read(crop, &stop);
}

Recognition Baiduorc::read(const cv::Mat& crop, const std::atomic<bool>* stop) {
    const Answer answer = get_text(img_np_to_base64(crop), stop);
    if (!answer)
        return Recognition::failed(failure.isEmpty() ? QString()
                                                     : QStringLiteral("没有识别结果 ") + failure);
    return recognition_of_answer(*answer);
}

QString img_np_to_base64(const cv::Mat& image) {
    return QString::fromLatin1(jpeg_bytes(image).toBase64());
}

} // namespace tavrix
