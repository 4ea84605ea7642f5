#include "subtitles/engine_reader.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tavrix {

ReadResult read_result_of(const OcrResult& answer, const QString& failure) {
    ReadResult result;
    const QJsonValue lines = answer && answer->isObject()
                                 ? answer->object().value(QStringLiteral("words_result"))
                                 : QJsonValue();
    if (!lines.isArray()) {
        result.ok = false;
        result.failure = failure.isEmpty() ? QStringLiteral("no usable answer") : failure;
        return result;
    }
    for (const QJsonValue& line : lines.toArray()) {
        const QJsonObject object = line.toObject();
        const QJsonValue words = object.value(QStringLiteral("words"));
        if (!words.isString()) {
            result.ok = false;
            result.failure = QStringLiteral("an answer line without text");
            result.lines.clear();
            return result;
        }
        ReadLine read{words.toString(), 1.0};
        // The service tells its confidence when asked for it; the offline engine keeps only
        // lines it is sure enough of.
        const QJsonValue probability =
            object.value(QStringLiteral("probability")).toObject().value(QStringLiteral("average"));
        if (probability.isDouble())
            read.confidence = probability.toDouble();
        result.lines.push_back(read);
    }
    return result;
}

Reader engine_reader(std::shared_ptr<OcrEngine> engine) {
    return [engine](const cv::Mat& crop) {
        if (!engine)
            return ReadResult{false, {}, QStringLiteral("no engine")};
        const OcrResult answer = engine->recognize(crop);
        return read_result_of(answer, answer ? QString() : engine->last_failure());
    };
}

} // namespace tavrix
