#pragma once

#include "cli/options.h"
#include "cli/progress.h"
#include "ocr/ocr_engine.h"

#include <QString>
#include <atomic>
#include <memory>

namespace tavrix::cli {

// Reads every cue of `video` with its start and end and writes them to `output` in the format
// of `options`; the line that tells how it went goes to `reporter`. True when done.
bool extract_every_cue(const QString& video, const QString& output, int slot,
                       const Options& options, const std::shared_ptr<OcrEngine>& engine,
                       Reporter& reporter, const std::atomic<bool>* cancel);

} // namespace tavrix::cli
