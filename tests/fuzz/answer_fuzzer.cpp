// Answers of the OCR service come from the network.
#include "ocr/service_answer.h"

#include <QJsonDocument>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QJsonDocument answer = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    const tavrix::Recognition read = tavrix::recognition_of_answer(answer);
    // Lines and a failure exclude each other, and a failure always says why.
    if (read.ok == !read.failure.isEmpty() || (!read.ok && !read.lines.empty()))
        __builtin_trap();
    if (read.lines.size() > static_cast<std::size_t>(tavrix::kMaxRecognisedLines))
        __builtin_trap();
    for (const tavrix::RecognisedLine& line : read.lines)
        if (line.text.size() > tavrix::kMaxRecognisedLineLength ||
            !(line.confidence >= 0.0 && line.confidence <= 1.0))
            __builtin_trap();
    return 0;
}
