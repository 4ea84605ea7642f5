#pragma once

#include "ocr/ocr_engine.h"
#include "subtitles/cue.h"

#include <memory>

namespace tavrix {

// A reader over one of the tool's recognition engines.
Reader engine_reader(std::shared_ptr<OcrEngine> engine);

// How many of its readers may read at once: two where the engine may be called from several
// threads (the extraction caps them by the machine's cores), else one.
unsigned engine_readers(const OcrEngine* engine);

// The lines of a recognition with their confidence, or a failed result with its cause.
ReadResult read_result_of(const Recognition& recognition);

} // namespace tavrix
