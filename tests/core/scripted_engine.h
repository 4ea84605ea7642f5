#pragma once

#include "ocr/ocr_engine.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <mutex>
#include <opencv2/core.hpp>
#include <vector>

namespace tavrix::test {

// What an engine read: `lines`, each sure.
inline Recognition words(const QStringList& lines) {
    std::vector<RecognisedLine> read;
    for (const QString& line : lines)
        read.push_back({line, 1.0});
    return Recognition::read(std::move(read));
}

// A reading that got nothing back, as the web client tells it.
inline Recognition no_answer() {
    return Recognition::failed(QStringLiteral("没有识别结果 no answer"));
}

// An engine that gives queued answers in order, then `fallback` (called with the number of the
// reading, from 1), else no answer, and keeps every crop it was given.
class ScriptedEngine : public OcrEngine {
public:
    Recognition recognize(const cv::Mat& crop) override {
        std::lock_guard<std::mutex> lock(mutex);
        crops.push_back(crop.clone());
        if (!answers.empty()) {
            Recognition answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return fallback ? fallback(static_cast<int>(crops.size())) : no_answer();
    }

    std::mutex mutex;
    std::deque<Recognition> answers;
    std::function<Recognition(int)> fallback;
    std::vector<cv::Mat> crops;
};

} // namespace tavrix::test
