/*
 * Holds the tables of names that --format and --sampling accept and looks names up in them. The
 * tables are function-local statics, built on the first call and not changed afterwards, so the
 * pointer find_format returns stays valid until the program exits. A null `write` marks a format
 * that needs cue times; parse_command_line refuses it without every-cue sampling.
 */
#include "formats.h"

#include "core/output.h"

#include <QStringList>

namespace tavrix::cli {

namespace {

bool write_txt(const QString& path, const RunOutcome& outcome, QString* error) {
    return write_text_file(path, outcome.text, error);
}

} // namespace

const std::vector<OutputFormat>& output_formats() {
    static const std::vector<OutputFormat> formats = {
        {QStringLiteral("txt"), QStringLiteral("txt"), &write_txt},
        // Timed formats: written from the cues of --sampling every-cue.
        {QStringLiteral("srt"), QStringLiteral("srt"), nullptr},
        {QStringLiteral("vtt"), QStringLiteral("vtt"), nullptr},
        {QStringLiteral("json"), QStringLiteral("json"), nullptr},
    };
    return formats;
}

// every-cue has no entry: parse_command_line recognises that name before it looks here.
const std::vector<SamplingChoice>& sampling_choices() {
    static const std::vector<SamplingChoice> choices = {
        {QStringLiteral("every-3s"), Sampling::every_3s},
    };
    return choices;
}

const QStringList& formats_not_available() {
    static const QStringList names;
    return names;
}

const QStringList& samplings_not_available() {
    static const QStringList names;
    return names;
}

const OutputFormat* find_format(const QString& name) {
    for (const OutputFormat& format : output_formats())
        if (format.name == name)
            return &format;
    return nullptr;
}

std::optional<Sampling> find_sampling(const QString& name) {
    for (const SamplingChoice& choice : sampling_choices())
        if (choice.name == name)
            return choice.sampling;
    return std::nullopt;
}

} // namespace tavrix::cli
