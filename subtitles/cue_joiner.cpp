#include "subtitles/cue_joiner.h"

#include "mainwindow/recognition.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

std::optional<Cue> cue_of(const Segment& segment, const ReadResult& reading) {
    Cue cue;
    cue.start = segment.start;
    cue.end = segment.end;
    for (const ReadLine& line : reading.lines) {
        const QString text = line.text.trimmed();
        if (!text.isEmpty())
            cue.lines << text;
    }
    if (cue.lines.isEmpty())
        return std::nullopt;
    cue.confidence = mean_confidence(reading);
    return cue;
}

// Characters to change to turn `a` into `b`, counted up to `most` + 1.
int edits_within(const QString& a, const QString& b, int most) {
    if (std::abs(a.toUcs4().size() - b.toUcs4().size()) > most)
        return most + 1;
    return std::min(edit_distance(a, b), most + 1);
}

// The words of a reading: its characters but spaces and punctuation, which a reader finds or
// misses from one look to the next (a closing "！" over a busy picture).
QString words_of(const QStringList& lines) {
    QString out;
    for (const QChar c : lines.join(QString()))
        if (!c.isSpace() && !c.isPunct())
            out += c;
    return out;
}

} // namespace

double mean_confidence(const ReadResult& reading) {
    if (reading.lines.empty())
        return 0;
    double sum = 0;
    for (const ReadLine& line : reading.lines)
        sum += line.confidence;
    return sum / double(reading.lines.size());
}

bool continues_cue(const Cue& earlier, const Cue& later) {
    // Subtitles with a frame or more between them are two, even when they read the same.
    if (std::abs(earlier.end - later.start) > 1e-6)
        return false;
    // Characters are counted without the marks: a look read as the picture sharpens finds or
    // misses a comma or a closing mark as often as it misreads a character.
    const QString a = words_of(earlier.lines), b = words_of(later.lines);
    if (a == b)
        return true;
    // A look this brief next to one reading nearly the same is most often the same picture
    // still sharpening at a low bit rate; a real near-identical cue shorter than this that
    // follows without a gap is joined too, the price of it.
    constexpr double kMoment = 0.6;
    constexpr int kNearlySame = 2;
    const double briefest = std::min(earlier.end - earlier.start, later.end - later.start);
    if (briefest < kMoment && edits_within(a, b, kNearlySame) <= kNearlySame)
        return true;
    // Two unsure readings that differ in a few characters are one blurred picture read twice,
    // seen as two as a starved encoder sharpens it: a real near-identical cue is sharp enough
    // for at least one sure reading.
    constexpr double kUnsure = 0.9;
    constexpr double kMisreadShare = 0.3;
    // A look read far less surely than a sure one would be, yet with half its characters in the
    // same order as the look beside it, is that picture garbled by a busy moving picture behind
    // it: two different subtitles share few characters, and a near-identical one differs in a
    // character or two.
    constexpr double kGarbled = 0.75;
    constexpr double kGarbledShare = 0.5;
    const int longer = int(std::max(a.toUcs4().size(), b.toUcs4().size()));
    if (std::min(earlier.confidence, later.confidence) < kGarbled) {
        const int most = int(kGarbledShare * longer);
        const int edits = edits_within(a, b, most);
        if (edits > kNearlySame && edits <= most)
            return true;
    }
    if (std::max(earlier.confidence, later.confidence) >= kUnsure)
        return false;
    // A starved encoder sharpens a picture within a second or so; two looks shown longer than
    // that are each as sharp as they get, and still reading apart they are two subtitles, read
    // unsure for what they show (an ellipsis, a Latin word), not for blur.
    constexpr double kSharpened = 1.5;
    if (briefest >= kSharpened)
        return false;
    const int most = int(kMisreadShare * longer);
    return edits_within(a, b, most) <= most;
}

std::optional<Cue> CueJoiner::add(const Segment& look, const std::optional<ReadResult>& reading) {
    const std::optional<Cue> cue = reading ? cue_of(look, *reading) : std::nullopt;
    if (!cue) {
        blank_since_held_ = blank_since_held_ || look.apart;
        return std::nullopt;
    }
    // A blank band between two looks keeps them apart, even where a fade-in is traced back to
    // the end of the one before. Without one, a moment that read nothing between two looks that
    // continue each other is the same subtitle, too blurred or too busy behind to read.
    const bool near =
        held_ && !look.apart && !blank_since_held_ && cue->start - held_->end <= kBridge;
    blank_since_held_ = false;
    Cue bridged = *cue;
    if (near)
        bridged.start = held_->end;
    std::optional<Cue> done;
    if (near && continues_cue(*held_, bridged)) {
        held_->end = cue->end;
        held_->confidence = std::max(held_->confidence, cue->confidence);
    } else {
        done = finish();
        held_ = cue;
    }
    // A misreading of one look seldom repeats over the others: each look's reading counts as
    // sure as it was, and the one counted most (the first to get there of two) stands.
    Tally& tally = readings_[cue->lines.join(QLatin1Char('\n'))];
    tally.lines = cue->lines;
    tally.weight += std::max(0.01, cue->confidence);
    if (!best_ || tally.weight > best_->weight)
        best_ = &tally;
    held_->lines = best_->lines;
    return done;
}

std::optional<Cue> CueJoiner::finish() {
    std::optional<Cue> out;
    out.swap(held_);
    readings_.clear();
    best_ = nullptr;
    blank_since_held_ = false;
    return out;
}

} // namespace tavrix
