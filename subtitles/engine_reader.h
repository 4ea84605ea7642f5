#pragma once

#include "ocr/ocr_engine.h"
#include "subtitles/cue.h"

#include <memory>

namespace tavrix {

// A reader over one of the tool's recognition engines.
Reader engine_reader(std::shared_ptr<OcrEngine> engine);

// The lines of a recognition with their confidence, or a failed result with its cause.
ReadResult read_result_of(const Recognition& recognition);

} // namespace tavrix
