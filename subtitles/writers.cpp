#include "subtitles/writers.h"

#include "mainwindow/recognition.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

long long milliseconds(double seconds) {
    return std::max(0LL, static_cast<long long>(std::llround(seconds * 1000)));
}

// A cue ends after it starts, even when rounding would make it last no time.
long long end_milliseconds(const Cue& cue) {
    return std::max(milliseconds(cue.end), milliseconds(cue.start) + 1);
}

QString vtt_text(QString line) {
    return line.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
}

QString time_of(long long ms, QChar separator) {
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

} // namespace

std::optional<CueFormat> cue_format_from_name(const QString& name) {
    for (CueFormat f : {CueFormat::srt, CueFormat::vtt, CueFormat::json, CueFormat::txt})
        if (name == cue_format_extension(f))
            return f;
    return std::nullopt;
}

QString cue_format_extension(CueFormat format) {
    switch (format) {
    case CueFormat::srt:
        return QStringLiteral("srt");
    case CueFormat::vtt:
        return QStringLiteral("vtt");
    case CueFormat::json:
        return QStringLiteral("json");
    case CueFormat::txt:
        break;
    }
    return QStringLiteral("txt");
}

QString cue_time(double seconds, QChar millisecond_separator) {
    return time_of(milliseconds(seconds), millisecond_separator);
}

QByteArray write_cues(const std::vector<Cue>& cues, CueFormat format, const DisplayBand& band,
                      bool stamps) {
    QString out;
    switch (format) {
    case CueFormat::srt:
        for (size_t i = 0; i < cues.size(); ++i) {
            const Cue& cue = cues[i];
            out += QString::number(i + 1) + QLatin1Char('\n') +
                   time_of(milliseconds(cue.start), QLatin1Char(',')) + QStringLiteral(" --> ") +
                   time_of(end_milliseconds(cue), QLatin1Char(',')) + QLatin1Char('\n') +
                   cue.lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
        }
        break;
    case CueFormat::vtt:
        out = QStringLiteral("WEBVTT\n\n");
        for (const Cue& cue : cues) {
            out += time_of(milliseconds(cue.start), QLatin1Char('.')) + QStringLiteral(" --> ") +
                   time_of(end_milliseconds(cue), QLatin1Char('.')) + QLatin1Char('\n');
            for (const QString& line : cue.lines)
                out += vtt_text(line) + QLatin1Char('\n');
            out += QLatin1Char('\n');
        }
        break;
    case CueFormat::json: {
        QJsonArray list;
        for (const Cue& cue : cues) {
            list.append(
                QJsonObject{{QStringLiteral("start_ms"), milliseconds(cue.start)},
                            {QStringLiteral("end_ms"), end_milliseconds(cue)},
                            {QStringLiteral("lines"), QJsonArray::fromStringList(cue.lines)},
                            {QStringLiteral("confidence"), cue.confidence}});
        }
        const QJsonObject root{
            {QStringLiteral("band"), QJsonObject{{QStringLiteral("top"), band.top},
                                                 {QStringLiteral("height"), band.height}}},
            {QStringLiteral("cues"), list}};
        return QJsonDocument(root).toJson(QJsonDocument::Indented);
    }
    case CueFormat::txt:
        for (const Cue& cue : cues) {
            out += cue.lines.join(QLatin1Char(' '));
            if (stamps) {
                const long long s = milliseconds(cue.start) / 1000;
                out += stamp_part(Stamp{s / 3600, s / 60 % 60, s % 60});
            }
            out += QLatin1Char('\n');
        }
        break;
    }
    return out.toUtf8();
}

} // namespace tavrix
