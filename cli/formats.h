#pragma once

#include "core/extraction_run.h"
#include "core/snapshot.h"

#include <QString>
#include <optional>
#include <vector>

namespace tavrix::cli {

// Writes a finished run's result to `path`; false with the cause in `error` when it could not.
using OutputWriter = bool (*)(const QString& path, const RunOutcome& outcome, QString* error);

struct OutputFormat {
    QString name;      // as given to --format
    QString extension; // of the files it writes
    OutputWriter write = nullptr;
};

struct SamplingChoice {
    QString name; // as given to --sampling
    Sampling sampling;
};

// What --format and --sampling accept.
const std::vector<OutputFormat>& output_formats();
const std::vector<SamplingChoice>& sampling_choices();

// Names the usage text lists that this build cannot do yet.
const QStringList& formats_not_available();
const QStringList& samplings_not_available();

const OutputFormat* find_format(const QString& name);
std::optional<Sampling> find_sampling(const QString& name);

} // namespace tavrix::cli
