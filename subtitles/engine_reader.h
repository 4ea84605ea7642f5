#pragma once

#include "ocr/ocr_engine.h"
#include "subtitles/cue.h"

#include <memory>

namespace tavrix {

// A reader over one of the tool's recognition engines: the one place that knows the shape of
// their answers.
Reader engine_reader(std::shared_ptr<OcrEngine> engine);

// The lines of an engine's answer, or a failed result when the answer is missing or not of the
// expected shape.
ReadResult read_result_of(const OcrResult& answer, const QString& failure);

} // namespace tavrix
