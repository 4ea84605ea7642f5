#pragma once

#include "cli/engines.h"
#include "cli/options.h"
#include "cli/progress.h"

#include <QString>
#include <atomic>

namespace tavrix::cli {

// Where the result of `video` goes: DIR/<stem>.<extension>.
QString output_file_for(const QString& video, const Options& options);

// Reads every video of `options`, `options.jobs` at a time, each job with an engine of its own
// from `make_engine`. A video that fails is reported and the others go on. True when every
// video was done.
bool run_batch(const Options& options, const EngineFactory& make_engine, Reporter& reporter,
               const std::atomic<bool>* cancel);

} // namespace tavrix::cli
