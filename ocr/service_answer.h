#pragma once

#include "ocr/ocr_engine.h"

#include <QJsonDocument>

namespace tavrix {

// Lines and characters a band can hold; an answer beyond them is broken, not a subtitle.
inline constexpr int kMaxRecognisedLines = 100;
inline constexpr int kMaxRecognisedLineLength = 1000;

// The lines of a decoded answer of the web service: an object whose "words_result" is an array
// of objects that each hold a text "words", in the answer's order, each with its
// "probability"."average" when the service gave one. Anything else, or more or longer lines
// than a band can hold, is a failure that names the cause (an error report of the service by
// its code and message) and carries the answer for the diagnostic line.
Recognition recognition_of_answer(const QJsonDocument& answer);

} // namespace tavrix
