#pragma once

#include "ocr/ocr_engine.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <deque>
#include <functional>
#include <mutex>
#include <opencv2/core.hpp>
#include <vector>

namespace tavrix::test {

// The service's answer holding `lines`.
inline OcrResult words(const QStringList& lines) {
    QJsonArray array;
    for (const QString& line : lines)
        array.append(QJsonObject{{QStringLiteral("words"), line}});
    return QJsonDocument(QJsonObject{{QStringLiteral("words_result"), array}});
}

// An engine that gives queued answers in order, then `fallback` (called with the number of the
// reading, from 1), and keeps every crop it was given.
class ScriptedEngine : public OcrEngine {
public:
    OcrResult recognize(const cv::Mat& crop) override {
        std::lock_guard<std::mutex> lock(mutex);
        crops.push_back(crop.clone());
        if (!answers.empty()) {
            OcrResult answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return fallback ? fallback(static_cast<int>(crops.size())) : OcrResult{};
    }
    QString last_failure() const override { return QStringLiteral("no answer"); }

    std::mutex mutex;
    std::deque<OcrResult> answers;
    std::function<OcrResult(int)> fallback;
    std::vector<cv::Mat> crops;
};

} // namespace tavrix::test
