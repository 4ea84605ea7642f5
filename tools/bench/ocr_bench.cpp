// Runs the offline engine over a video the way an internal-video run does (one sample every
// fps * 3 frames, the band cut out of the fitted frame, the duplicate filter) and compares what
// it reads with the subtitle file the video was made from. Prints one summary line:
//   bench video=NAME samples=N skipped=N expected=N found=N phantoms=N chars=N edits=N ms=X cues=N
//   accepted=N side_blanks=N side_blanks_right=N side_blanks_extra=N
// and, before it, one line per sample that was not read exactly.
#include "core/sample_reader.h"
#include "mainwindow/recognition.h"
#include "ocr/offline/offline_ocr.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <vector>

namespace {

struct Cue {
    double start, end;
    QStringList lines;
};

double srt_time(const QString& t) {
    static const QRegularExpression re(R"((\d+):(\d+):(\d+)[,.](\d+))");
    const auto m = re.match(t);
    return m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toInt() +
           m.captured(4).toInt() / 1000.0;
}

std::vector<Cue> read_srt(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    std::vector<Cue> cues;
    for (const auto& block :
         QString::fromUtf8(f.readAll()).replace("\r", "").split("\n\n", Qt::SkipEmptyParts)) {
        QStringList rows = block.split('\n', Qt::SkipEmptyParts);
        if (rows.size() < 3)
            continue;
        const QStringList times = rows[1].split("-->");
        cues.push_back({srt_time(times[0]), srt_time(times[1]), rows.mid(2)});
    }
    return cues;
}

bool latin_or_digit(QChar c) {
    return c.unicode() < 0x80 && c.isLetterOrNumber();
}

// A blank counts between Latin words and figures, where a reader needs it; next to Chinese it
// is a matter of taste and does not.
QString plain(const QString& s) {
    const QString t = s.simplified();
    QString out;
    for (int i = 0; i < t.size(); ++i) {
        if (t[i] == ' ' && !(latin_or_digit(t[i - 1]) && latin_or_digit(t[i + 1])))
            continue;
        out += t[i];
    }
    return out;
}

// A line's characters without blanks, each with whether a blank stood before it.
struct Spaced {
    QString chars;
    std::vector<bool> blank_before;
};

Spaced spaced(const QString& s) {
    Spaced out;
    bool blank = false;
    for (const QChar c : s.simplified()) {
        if (c == ' ') {
            blank = true;
            continue;
        }
        out.chars += c;
        out.blank_before.push_back(blank);
        blank = false;
    }
    return out;
}

// Blanks between a Latin word (or figure) and Chinese, which the scoring above leaves out: in a
// line read right apart from its blanks, those the subtitle has, those read of them, and those
// read where it has none.
struct SideBlanks {
    int expected = 0, right = 0, extra = 0;
};

void count_side_blanks(const QString& want, const QString& got, SideBlanks& blanks) {
    const Spaced w = spaced(want), g = spaced(got);
    if (w.chars != g.chars)
        return;
    auto chinese = [](QChar c) { return c.unicode() >= 0x3400 && c.unicode() <= 0x9fff; };
    for (int i = 1; i < w.chars.size(); ++i) {
        const QChar a = w.chars[i - 1], b = w.chars[i];
        if (!(latin_or_digit(a) && chinese(b)) && !(chinese(a) && latin_or_digit(b)))
            continue;
        blanks.expected += w.blank_before[size_t(i)];
        blanks.right += w.blank_before[size_t(i)] && g.blank_before[size_t(i)];
        blanks.extra += !w.blank_before[size_t(i)] && g.blank_before[size_t(i)];
    }
}

// A user takes a line as read when at most one character in ten is wrong, and one in a short line.
int accepted_distance(int length) {
    return std::max(1, length / 10);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::printf("usage: tavrix_ocr_bench VIDEO SRT BAND_TOP BAND_HEIGHT [CROP_DIR]\n");
        return 2;
    }
    const QString video = args[1];
    const std::vector<Cue> cues = read_srt(args[2]);
    const int top = args[3].toInt(), height = args[4].toInt();
    const QString crop_dir = args.size() > 5 ? args[5] : QString();

    auto engine = tavrix::OfflineOcr::shared();
    if (!engine->available()) {
        std::printf("bench offline OCR unavailable: %s\n",
                    qPrintable(engine->unavailable_reason()));
        return 1;
    }
    // The window's own reading of the video: its sampling and fitting. The band is cut here
    // from the fitted frame's rows, as the bench's callers give it.
    tavrix::SampleReader reader(tavrix::Sampling::every_3s, 0, 720);
    if (const auto error = reader.open(video)) {
        std::printf("bench cannot read %s: %s\n", qPrintable(video), qPrintable(*error));
        return 1;
    }
    int samples = 0, skipped = 0, expected = 0, found = 0, phantoms = 0, chars = 0, edits = 0,
        accepted = 0;
    double ms = 0, cpu_ms = 0;
    QSet<int> cues_seen;
    SideBlanks side_blanks;
    QString last_text;
    tavrix::Sample sample;
    using Step = tavrix::SampleReader::Step;
    for (Step step = reader.step(sample); step != Step::end; step = reader.step(sample)) {
        if (step != Step::sample || !sample.unfit.isEmpty())
            continue;
        const double p = sample.info.next_index;
        const double true_fps = sample.info.fps;
        const double t = sample.info.ms / 1000.0;
        // A sample next to a cue's start or end may show either; it proves nothing.
        const double margin = 1.5 / true_fps;
        QStringList want;
        bool ambiguous = false;
        for (size_t i = 0; i < cues.size(); ++i) {
            const Cue& c = cues[i];
            if (std::abs(t - c.start) < margin || std::abs(t - c.end) < margin)
                ambiguous = true;
            if (c.start <= t && t < c.end) {
                want += c.lines;
                cues_seen.insert(int(i));
            }
        }
        if (ambiguous) {
            ++skipped;
            continue;
        }
        const cv::Mat crop = tavrix::cut_band(sample.fitted, top, height);
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpu_start = std::clock();
        const tavrix::Recognition result = engine->recognize(crop);
        cpu_ms += 1000.0 * double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
        ++samples;
        if (!crop_dir.isEmpty())
            cv::imwrite(QString("%1/%2-%3.png")
                            .arg(crop_dir, QFileInfo(video).baseName())
                            .arg(p)
                            .toStdString(),
                        crop);

        QStringList got;
        const std::optional<QString> text =
            result.ok ? std::optional<QString>(tavrix::recognition_text(result.lines, std::nullopt))
                      : std::nullopt;
        if (text) {
            got = text->split('\n', Qt::SkipEmptyParts);
            if (tavrix::get_equal_rate_1(*text, last_text) < tavrix::kDuplicateThreshold) {
                if (!text->isEmpty())
                    ++accepted;
                last_text = *text;
            }
        }
        // Each expected line takes the closest line read that is still free.
        std::vector<bool> used(size_t(got.size()), false);
        int sample_edits = 0;
        for (const auto& line : want) {
            const QString w = plain(line);
            int best = -1, best_distance = INT_MAX;
            for (int j = 0; j < got.size(); ++j) {
                const int d = tavrix::edit_distance(w, plain(got[j]));
                if (!used[size_t(j)] && d < best_distance)
                    best = j, best_distance = d;
            }
            const int length = int(w.toUcs4().size());
            expected += 1;
            chars += length;
            // A line read with more than half of it wrong is no reading of this line at all.
            if (best >= 0 && best_distance * 2 <= length) {
                used[size_t(best)] = true;
                count_side_blanks(line, got[best], side_blanks);
                found += best_distance <= accepted_distance(length);
                sample_edits += best_distance;
            } else {
                sample_edits += length;
            }
        }
        const int sample_phantoms = int(std::count(used.begin(), used.end(), false));
        phantoms += sample_phantoms;
        edits += sample_edits;
        if (sample_edits || sample_phantoms)
            std::printf("sample video=%s p=%lld want=[%s] got=[%s]\n",
                        qPrintable(QFileInfo(video).fileName()), static_cast<long long>(p),
                        qPrintable(want.join('|')), qPrintable(got.join('|')));
    }
    std::printf("bench video=%s samples=%d skipped=%d expected=%d found=%d phantoms=%d chars=%d "
                "edits=%d ms=%.1f cpu_ms=%.1f cues=%d accepted=%d side_blanks=%d "
                "side_blanks_right=%d side_blanks_extra=%d\n",
                qPrintable(QFileInfo(video).fileName()), samples, skipped, expected, found,
                phantoms, chars, edits, samples ? ms / samples : 0.0,
                samples ? cpu_ms / samples : 0.0, int(cues_seen.size()), accepted,
                side_blanks.expected, side_blanks.right, side_blanks.extra);
    std::fflush(stdout);
    return 0;
}
