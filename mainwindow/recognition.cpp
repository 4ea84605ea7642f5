/*
 * Turns the raw values of a run into ones that can be compared, shown and stored, through free
 * functions that keep no state between calls. Both text comparisons work on UCS-4 code points, so
 * a character outside the BMP counts once. Frame positions become seconds first and then a Stamp,
 * which recognition_text puts behind the lines. For output, a stem comes from the video path or
 * the window handle, output_path places it, and save_output_text encodes the text and commits it
 * there.
 */
#include "recognition.h"

#include <QDir>
#include <QSaveFile>
#include <QTextCodec>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <unordered_map>

namespace tavrix {

double get_equal_rate_1(const QString& a, const QString& b) {
    const QVector<uint> ca = a.toUcs4();
    const QVector<uint> cb = b.toUcs4();
    // Two empty texts would otherwise give 0 / 0, a NaN that compares false with any threshold.
    if (ca.isEmpty() && cb.isEmpty())
        return 1.0;
    std::unordered_map<uint, long long> counts;
    for (uint c : ca)
        ++counts[c];
    long long common = 0;
    for (uint c : cb) {
        auto it = counts.find(c);
        // A match uses up one occurrence, so repeats count only as often as both texts hold them:
        // "aab" and "abb" share one a and one b, giving 2 * 2 / 6 = 0.67.
        if (it != counts.end() && it->second > 0) {
            --it->second;
            ++common;
        }
    }
    return 2.0 * static_cast<double>(common) / static_cast<double>(ca.size() + cb.size());
}

int edit_distance(const QString& a, const QString& b) {
    const QVector<uint> x = a.toUcs4(), y = b.toUcs4();
    // One row of the distance table is enough: before pass i it holds the distances from the first
    // i - 1 characters of `a` to every prefix of `b`.
    std::vector<int> row(size_t(y.size()) + 1);
    for (int j = 0; j <= y.size(); ++j)
        row[size_t(j)] = j;
    for (int i = 1; i <= x.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= y.size(); ++j) {
            const int above = row[size_t(j)];
            row[size_t(j)] =
                std::min({above + 1, row[size_t(j) - 1] + 1, diagonal + (x[i - 1] != y[j - 1])});
            // Keeps the previous pass's value, overwritten just above, as the substitution
            // neighbour of the next column.
            diagonal = above;
        }
    }
    return row[size_t(y.size())];
}

Stamp stamp_for_frame(double p, int fps) {
    // The division is in floating point, so a zero `fps` gives infinity or NaN, which
    // stamp_for_seconds turns into 0.
    return stamp_for_seconds(p / fps);
}

Stamp stamp_for_seconds(double seconds) {
    // Far beyond any video, far below the range of long long.
    constexpr double kLongest = 1e15;
    // NaN would pass through the clamp, and casting it to an integer is undefined, so it is
    // replaced first. 3725.9 floors to 3725 and splits into 1 h, 2 min, 5 s.
    const double floored = std::isfinite(seconds) ? std::floor(seconds) : 0.0;
    const long long total = static_cast<long long>(std::clamp(floored, 0.0, kLongest));
    Stamp s;
    s.seconds = total % 60;
    const long long minutes = total / 60;
    s.minutes = minutes % 60;
    s.hours = minutes / 60;
    return s;
}

double sample_seconds(double frame_ms, double p, double fps) {
    if (!(std::isfinite(fps) && fps > 0))
        fps = 1;
    // A time stamp of exactly 0 counts as unusable too and takes the index-based path.
    if (!(std::isfinite(frame_ms) && frame_ms > 0))
        return p / fps;
    // A time stamp like 2959.9999 ms must not fall into the second before.
    return (frame_ms + 1000.0 / fps) / 1000.0 + 1e-9;
}

QString stamp_part(const Stamp& stamp) {
    return QStringLiteral("  [%1:%2:%3]").arg(stamp.hours).arg(stamp.minutes).arg(stamp.seconds);
}

QString recognition_text(const std::vector<RecognisedLine>& lines,
                         const std::optional<Stamp>& stamp) {
    const QString suffix = stamp ? stamp_part(*stamp) : QString();
    QString text;
    for (const RecognisedLine& line : lines)
        text += line.text + suffix + QLatin1Char('\n');
    return text;
}

cv::Mat cut_band(const cv::Mat& fitted, int top, int height) {
    const int first = std::clamp(top, 0, fitted.rows);
    // Added as long long, since top + height could overflow int. A top of -10 with height 50 keeps
    // rows 0 to 39: the part above the frame is lost, not shifted down.
    const long long end =
        std::clamp(static_cast<long long>(top) + height, 0LL, static_cast<long long>(fitted.rows));
    // A negative height would put the end before the start; this makes the band empty instead.
    const int last = std::max(first, static_cast<int>(end));
    const int width = std::min(fitted.cols, 1280);
    if (last <= first || width <= 0)
        return cv::Mat();
    return fitted(cv::Range(first, last), cv::Range(0, width));
}

int picture_top_in_display(const cv::Mat& fitted) {
    return std::max(0, (720 - fitted.rows) / 2);
}

QString output_stem_for_video(const QString& video_path) {
    // Both separators count on every platform. Without one, lastIndexOf gives -1 and the name
    // starts at 0.
    QString name = video_path.mid(
        std::max(video_path.lastIndexOf(QLatin1Char('/')), video_path.lastIndexOf('\\')) + 1);
    // "D:Lesson.mp4" names a file on drive D relative to that drive's current folder.
    if (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter())
        name = name.mid(2);
    // Only the extension goes: "2024.01.05 课程.mp4" and "2024.02.11 讲座.mp4" must not both
    // become "2024". A leading dot names a hidden file, not an extension.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? name : name.left(dot);
}

QString output_stem_for_window(std::intptr_t window) {
    return QStringLiteral("外部视频") + QString::number(static_cast<long long>(window));
}

QString output_path(const QString& stem) {
    return QStringLiteral("outText/") + stem + QStringLiteral(".txt");
}

QByteArray encode_output_text(const QString& text, QTextCodec* platform) {
    if (platform && platform->canEncode(text))
        return platform->fromUnicode(text);
    return text.toUtf8();
}

bool save_output_text(const QString& stem, const QString& text, QString* error) {
    // A missing folder would lose the whole run's text; making it costs nothing.
    QDir().mkpath(QStringLiteral("outText"));
    QSaveFile file(output_path(stem));
    const QByteArray bytes = encode_output_text(text, QTextCodec::codecForLocale());
    // The order matters: commit runs only after every byte was accepted. On an earlier failure the
    // QSaveFile is destroyed uncommitted, which leaves the old file in place.
    if (file.open(QIODevice::WriteOnly | QIODevice::Text) && file.write(bytes) == bytes.size() &&
        file.commit())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

QString shortest_seconds(double seconds) {
    char buffer[64];
    // to_chars writes no terminating zero, so the length has to come from `end`.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    if (ec != std::errc())
        return QString::number(seconds, 'g', 17);
    return QString::fromLatin1(buffer, static_cast<int>(end - buffer));
}

QString elapsed_line(double seconds) {
    return QStringLiteral("用时:") + shortest_seconds(seconds) + QStringLiteral("秒");
}

QString saved_line(const QString& stem) {
    return QStringLiteral("已经将您的字幕存在") + output_path(stem);
}

std::optional<int> interval_from_text(const QString& text) {
    bool ok = false;
    // `ok` turns false for empty text, for "2.5" and for numbers beyond long long.
    const long long value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 1)
        return std::nullopt;
    // The minimum is taken before narrowing, so 3000000000 becomes INT_MAX instead of wrapping.
    return static_cast<int>(std::min<long long>(value, INT_MAX));
}

} // namespace tavrix
