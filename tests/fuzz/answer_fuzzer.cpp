// Answers of the OCR service come from the network.
#include "mainwindow/recognition.h"

#include <QJsonDocument>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QJsonDocument answer = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    const std::optional<QString> text = tavrix::recognition_text(answer, tavrix::Stamp{1, 2, 3});
    const QString problem = tavrix::answer_problem(answer);
    // A text and a problem exclude each other.
    if (text.has_value() == !problem.isEmpty())
        __builtin_trap();
    if (text &&
        text->size() > (tavrix::kMaxRecognisedLineLength + 12) * tavrix::kMaxRecognisedLines)
        __builtin_trap();
    return 0;
}
