/*
 * Turns a list of cues into the bytes of a subtitle file and, for the three formats that keep
 * times, turns such bytes back into cues. Both directions meet in whole milliseconds and in the
 * same block layout, so a change to what write_cues puts out has to be matched in timed_blocks,
 * times_of or the json branch of read_cues. An interrupted run comes in through read_kept_cues,
 * which sets the last cue apart, and KeptCues::with later joins the kept cues to the newly found
 * ones.
 */
#include "subtitles/writers.h"

#include "mainwindow/recognition.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

long long milliseconds(double seconds) {
    return std::max(0LL, static_cast<long long>(std::llround(seconds * 1000)));
}

// A cue ends after it starts, even when rounding would make it last no time.
long long end_milliseconds(const Cue& cue) {
    // With a start of 1.0002 and an end of 1.0004 both round to 1000, so the end becomes 1001.
    return std::max(milliseconds(cue.end), milliseconds(cue.start) + 1);
}

// The ampersand goes first; later it would also hit the ones that the other two replacements bring
// in, and "<" would end up as "&amp;lt;".
QString vtt_text(QString line) {
    return line.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
}

// Hours are not wrapped and simply grow past two digits. 3723004 with a comma gives 01:02:03,004.
QString time_of(long long ms, QChar separator) {
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// "HH:MM:SS,mmm --> HH:MM:SS,mmm" (or with '.'), in seconds.
std::optional<std::pair<double, double>> times_of(const QString& line, QChar separator) {
    // Unescaped, the '.' of vtt would match any character, a comma included.
    const QString sep = QRegularExpression::escape(QString(separator));
    // Hours may have more than two digits because time_of writes them so from 100 hours on. Groups
    // 1 to 4 are the start, 5 to 8 the end.
    const QRegularExpression pattern(QStringLiteral("^(\\d{2,}):(\\d{2}):(\\d{2})%1(\\d{3}) --> "
                                                    "(\\d{2,}):(\\d{2}):(\\d{2})%1(\\d{3})$")
                                         .arg(sep));
    const QRegularExpressionMatch m = pattern.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    // Reads four groups in a row from `first`: 00:01:02,500 gives 62.5.
    auto at = [&](int first) {
        return m.captured(first).toLongLong() * 3600 + m.captured(first + 1).toLongLong() * 60 +
               m.captured(first + 2).toLongLong() + m.captured(first + 3).toLongLong() / 1000.0;
    };
    return std::pair{at(1), at(5)};
}

// Undoes vtt_text in the opposite order. With the ampersand last, "&amp;lt;" goes back to the text
// "&lt;" and is not taken one step further to "<".
QString vtt_plain(QString line) {
    return line.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// Blocks of lines between blank lines; `skip` leading lines are the block's own (a number).
std::optional<std::vector<Cue>> timed_blocks(const QString& text, int skip, QChar separator,
                                             bool escaped) {
    std::vector<Cue> cues;
    // A longer run of line breaks can leave a block with a break at its front, or one made of
    // nothing else; skipping empty parts in the split below takes care of the first, the isEmpty
    // check of the second.
    for (const QString& block : text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        const QStringList lines = block.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (lines.isEmpty())
            continue;
        // A block needs its own leading lines, the time line and at least one line of text: three
        // lines in srt, two in vtt. One block that falls short makes the whole read fail, not just
        // that cue.
        if (lines.size() < skip + 2)
            return std::nullopt;
        const auto times = times_of(lines[skip], separator);
        if (!times)
            return std::nullopt;
        // These formats keep no confidence, so it is read back as 0.
        Cue cue{times->first, times->second, lines.mid(skip + 1), 0};
        if (escaped)
            for (QString& line : cue.lines)
                line = vtt_plain(line);
        cues.push_back(std::move(cue));
    }
    return cues;
}

} // namespace

std::optional<CueFormat> cue_format_from_name(const QString& name) {
    // Compares with the extensions themselves, so names and extensions cannot drift apart. The
    // match is exact: "SRT" finds nothing. A new format has to be added to this list too.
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

// Rounds before splitting into fields, so a carry reaches the minutes: 59.9996 gives 00:01:00 and
// no milliseconds.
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
            // Numbers count from 1, and the empty line at the end is where timed_blocks splits.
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
            // Escaping also turns a "-->" within the text into "--&gt;", so it cannot look like a
            // time line.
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
        // Returns from here because toJson already gives UTF-8 bytes; the other formats gather
        // text in `out`, converted at the end.
        return QJsonDocument(root).toJson(QJsonDocument::Indented);
    }
    case CueFormat::txt:
        for (const Cue& cue : cues) {
            out += cue.lines.join(QLatin1Char(' '));
            if (stamps) {
                // Whole seconds, cut off after the rounding to milliseconds: 3725.9 gives 3725,
                // which is 1 hour, 2 minutes and 5 seconds.
                const long long s = milliseconds(cue.start) / 1000;
                out += stamp_part(Stamp{s / 3600, s / 60 % 60, s % 60});
            }
            out += QLatin1Char('\n');
        }
        break;
    }
    return out.toUtf8();
}

std::optional<std::vector<Cue>> read_cues(const QByteArray& bytes, CueFormat format) {
    const QString text = QString::fromUtf8(bytes);
    switch (format) {
    case CueFormat::srt:
        return timed_blocks(text, 1, QLatin1Char(','), false);
    case CueFormat::vtt:
        if (!text.startsWith(QStringLiteral("WEBVTT\n")))
            return std::nullopt;
        // Drops the seven characters of the header line. The empty line after it stays as a
        // leading line break, which timed_blocks skips, so a file with a header alone gives an
        // empty list.
        return timed_blocks(text.mid(7), 0, QLatin1Char('.'), true);
    case CueFormat::json: {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject() ||
            !document.object().value(QStringLiteral("cues")).isArray())
            return std::nullopt;
        std::vector<Cue> cues;
        for (const QJsonValue& value : document.object().value(QStringLiteral("cues")).toArray()) {
            // A value that is not an object becomes an empty one here and fails the check that
            // follows.
            const QJsonObject o = value.toObject();
            if (!o.value(QStringLiteral("start_ms")).isDouble() ||
                !o.value(QStringLiteral("end_ms")).isDouble() ||
                !o.value(QStringLiteral("lines")).isArray())
                return std::nullopt;
            Cue cue;
            cue.start = o.value(QStringLiteral("start_ms")).toDouble() / 1000;
            cue.end = o.value(QStringLiteral("end_ms")).toDouble() / 1000;
            for (const QJsonValue& line : o.value(QStringLiteral("lines")).toArray())
                cue.lines << line.toString();
            // Not checked above, so a cue without a confidence is still accepted and gets 0.
            cue.confidence = o.value(QStringLiteral("confidence")).toDouble();
            cues.push_back(std::move(cue));
        }
        return cues;
    }
    case CueFormat::txt:
        break;
    }
    return std::nullopt;
}

std::vector<Cue> KeptCues::with(std::vector<Cue> found_later) const {
    std::vector<Cue> all = cues;
    // With A and B kept and C as `again`, a run that found nothing gives A, B, C. One that found C
    // anew and then D gives A, B, C, D: adding `again` there would write C twice.
    if (again && found_later.empty())
        all.push_back(*again);
    all.insert(all.end(), found_later.begin(), found_later.end());
    return all;
}

std::optional<KeptCues> read_kept_cues(const QString& path, CueFormat format) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<std::vector<Cue>> cues = read_cues(file.readAll(), format);
    if (!cues)
        return std::nullopt;
    KeptCues kept;
    kept.cues = std::move(*cues);
    // A valid file without cues leaves `again` unset, so the run starts from 0; that differs from
    // returning nothing, which means the file could not be used.
    if (!kept.cues.empty()) {
        kept.again = kept.cues.back();
        kept.cues.pop_back();
    }
    return kept;
}

} // namespace tavrix
