#include "subtitles/segmenter.h"

#include <algorithm>

namespace tavrix {

namespace {

// A frame shows a subtitle fading in or out when its strokes stand out at least this much of
// their settled contrast.
constexpr double kFadeRatio = 0.22;
// Contrast steps between two settled looks of the same strokes that only a fade explains.
constexpr double kFadeStep = 0.12;
// Frames looked back for the start of a fade-in.
constexpr size_t kHistory = 64;

bool blank(const Signature& s) {
    return s.count < kMinStrokePixels;
}

} // namespace

double Segmenter::ratio(const Frame& frame, const Open& open) const {
    if (open.contrast <= 0)
        return 0;
    return stroke_contrast(frame.signature, open.reference) / open.contrast;
}

void Segmenter::extend_to(Open& open, const Frame& frame) {
    open.segment.last = frame.index;
    open.segment.end = frame.time + frame.duration;
}

void Segmenter::close_open(int64_t before) {
    if (!open_)
        return;
    Segment segment = open_->segment;
    if (segment.last >= before) {
        segment.last = before - 1;
        for (const Frame& frame : history_)
            if (frame.index == segment.last)
                segment.end = frame.time + frame.duration;
    }
    closed_.push_back(segment);
    last_closed_ = segment.last;
    open_.reset();
}

Segmenter::Step Segmenter::push(const Signature& signature, double time, double duration) {
    const bool is_blank = blank(signature);
    const bool continues = !is_blank && !history_.empty() && !blank(history_.back().signature) &&
                           !text_changed(history_.back().signature, signature);
    run_length_ = is_blank ? 0 : continues ? run_length_ + 1 : 1;
    history_.push_back(Frame{next_index_++, time, duration, signature});
    if (history_.size() > kHistory)
        history_.pop_front();
    const Frame& frame = history_.back();

    Step step;
    if (open_) {
        Open& open = *open_;
        if (open.steady && continues) {
            extend_to(open, frame);
            open.settled_last = frame.index;
            step.steady = open.segment.id;
            return step;
        }
        if (open.steady) {
            open.steady = false;
            open.tail_growing = true;
        }
        if (is_blank)
            open.blank_since = true;
        if (open.tail_growing) {
            if (ratio(frame, open) >= kFadeRatio)
                extend_to(open, frame);
            else
                open.tail_growing = false;
        }
        if (!open.tail_growing && open.blank_since)
            close_open(frame.index);
    }
    if (run_length_ != kSettleFrames)
        return step;

    const int64_t run_start = frame.index - kSettleFrames + 1;
    if (open_ && !open_->blank_since) {
        Open& open = *open_;
        // The strokes settled again without a blank band in between: the same subtitle after a
        // glitch, or one seen settling twice during a slow fade, continues; anything that adds
        // or removes strokes at an unchanged contrast is the next subtitle.
        const double step_ratio = ratio(frame, open);
        const bool same = !text_changed(open.reference, signature);
        const bool brighter =
            strokes_within(open.reference, signature) && step_ratio >= 1 + kFadeStep;
        const bool fainter =
            strokes_within(signature, open.reference) && step_ratio <= 1 - kFadeStep;
        if (same || brighter || fainter) {
            open.steady = true;
            open.tail_growing = false;
            extend_to(open, frame);
            open.settled_last = frame.index;
            step.steady = open.segment.id;
            if (brighter) {
                open.reference = signature;
                open.contrast = stroke_contrast(signature, signature);
                step.read = open.segment.id;
            }
            return step;
        }
    }
    Open open;
    open.segment.id = next_id_++;
    open.reference = signature;
    open.contrast = stroke_contrast(signature, signature);
    extend_to(open, frame);
    open.settled_last = frame.index;
    // Frames before the settled run that show the new strokes fading in belong to it, back to
    // the last settled frame of the subtitle before.
    int64_t floor = last_closed_ + 1;
    if (open_)
        floor = std::max(floor, open_->settled_last + 1);
    open.segment.first = run_start;
    for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
        if (it->index > run_start)
            continue;
        if (it->index < run_start && (it->index < floor || ratio(*it, open) < kFadeRatio))
            break;
        open.segment.first = it->index;
        open.segment.start = it->time;
    }
    close_open(open.segment.first);
    open_ = open;
    step.read = step.steady = open.segment.id;
    return step;
}

void Segmenter::finish() {
    close_open(next_index_);
}

std::vector<Segment> Segmenter::take_closed() {
    std::vector<Segment> out;
    out.swap(closed_);
    return out;
}

} // namespace tavrix
