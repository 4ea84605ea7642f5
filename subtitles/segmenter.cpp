#include "subtitles/segmenter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <optional>

namespace tavrix {

namespace {

// A frame shows a subtitle fading in or out when its strokes stand out at least this much of
// their settled contrast.
constexpr double kFadeRatio = 0.15;
// How much a stroke pixel's luma may wander during a subtitle (compression noise).
constexpr int kSteadyLuma = 45;
// Contrast steps between two settled looks of the same strokes that only a fade explains.
constexpr double kFadeStep = 0.12;
// Frames looked back for the start of a fade-in.
constexpr size_t kHistory = 64;

// A frame shows strokes that tell two subtitles apart when they stand out this much of their
// settled contrast.
constexpr double kPartShown = 0.5;
// Below kPartShown, a frame is part of a fade only when its strokes stand out at least this
// much more (fade-in) or less (fade-out) than in the frame before: a busy picture can show
// some of the strokes' contrast on its own, but level from frame to frame.
constexpr double kFadeRise = 0.04;

// Frames in a row that must not show a subtitle at all for it to have gone where the band never
// turns blank.
constexpr int kGoneFrames = 10;

// Frames a fade's ramp is followed beyond the last frame that shows it, at most.
constexpr double kMostUnseen = 3;
// A fade rises steadily: into the first frame that shows it, by at most this many times what it
// rises each frame after.
constexpr double kSteadyRise = 2;
// How far a frame may lie beyond where the ramp reaches zero and still count: the slope is a
// rough estimate.
constexpr double kRoundSlack = 0.2;
// How far that may be before a fade-in, whose faint first frames the encoder holds back: they
// show less than their opacity, and the ramp seems to reach zero later than the fade began.
constexpr double kFadeInSlack = 0.5;

// Frames between the faintest frame of a fade and where its opacity reaches zero, from the
// ramp of how strongly the frames show the strokes, faintest first. Opacity rises and falls
// linearly in a fade, and so does the strokes' contrast, but the first and last frames are too
// faint to tell from the picture: a cue fading in starts, as its subtitle file says, where the
// ramp begins, and one fading out ends where it reaches zero.
double unseen_frames(const std::vector<double>& ramp, bool fade_in,
                     std::optional<double> before = std::nullopt) {
    if (ramp.size() < 3)
        return 0;
    const double r0 = ramp[0], r1 = std::min(1.0, ramp[1]), r2 = std::min(1.0, ramp[2]);
    // A level stretch is a picture that keeps a faint trace, not a fade.
    if (r1 < r0 + kFadeRise || r2 < r1 + kFadeRise)
        return 0;
    // The encoder lags behind a fade, so its faint end looks shorter than it was. A fade-in is
    // traced back by the gentler slope, as far as the cue before allows; a fade-out by the
    // steeper one, as its end may hold back where the next cue can begin.
    const double one_step = r1 - r0, two_steps = (r2 - r0) / 2;
    const double slope = fade_in ? std::min(one_step, two_steps) : std::max(one_step, two_steps);
    // A first frame that shows the strokes at half their contrast or more is a subtitle cut in,
    // which a starved encoder sharpens over the next frames. But a fade the encoder showed late
    // can reach half its contrast at its first frame too; it rose into that frame from the one
    // before (`before`) steadily, by little more than it rises each frame after, where a cut
    // jumps in at once.
    if (r0 >= kPartShown && !(before && r0 - *before <= kSteadyRise * slope))
        return 0;
    return std::min(kMostUnseen, r0 / slope);
}

bool blank(const Signature& s) {
    return s.count < kMinStrokePixels;
}

cv::Mat grown(const cv::Mat& mask) {
    cv::Mat out;
    cv::dilate(mask, out, cv::Mat::ones(3, 3, CV_8U));
    return out;
}

// Some strokes of a settled subtitle, to look for in other frames.
struct Part {
    Signature strokes;
    double contrast = 0; // on the settled frame; 0 when too few strokes to tell

    double shown(const Signature& frame) const {
        return contrast > 0 ? stroke_contrast(frame, strokes) / contrast : 0;
    }
};

// The outline of `settled` within reach of the strokes `mask`, in a matrix of its own: a copied
// signature's outline shares the settled one's pixels, which an expression assigned to it
// would overwrite.
cv::Mat outline_near(const Signature& settled, const cv::Mat& mask) {
    cv::Mat near;
    cv::dilate(mask, near, cv::Mat::ones(5, 5, CV_8U));
    return settled.outline & near;
}

// A settled look with its outline only where it borders the strokes. A box's or a busy
// picture's dark pixels further off are no outline of them, and change with a fade or a moving
// picture apart from the strokes' own contrast.
Signature bordered(const Signature& settled) {
    Signature out = settled;
    out.outline = outline_near(settled, settled.mask);
    return out;
}

Part part_of(const Signature& settled, const cv::Mat& mask) {
    Part part;
    part.strokes = settled;
    part.strokes.mask = mask;
    part.strokes.count = cv::countNonZero(mask);
    part.strokes.outline = outline_near(settled, mask);
    if (part.strokes.count >= kMinStrokePixels / 2)
        part.contrast = stroke_contrast(settled, part.strokes);
    return part;
}

// The strokes of `frame` around those of `reference` (a character's width to either side, a
// stroke's reach above and below): where a subtitle's replaced character would be, without the
// specks a busy picture shows elsewhere in the band.
Signature strokes_around(const Signature& frame, const cv::Mat& reference) {
    constexpr int kAcross = 32;
    constexpr int kAbove = 5;
    Signature out = frame;
    out.mask = cv::Mat(frame.mask.size(), CV_8U, cv::Scalar(0));
    std::vector<cv::Point> points;
    cv::findNonZero(reference, points);
    if (points.empty())
        return out;
    cv::Rect region = cv::boundingRect(points);
    region = cv::Rect(region.x - kAcross, region.y - kAbove, region.width + 2 * kAcross,
                      region.height + 2 * kAbove) &
             cv::Rect(cv::Point(), frame.mask.size());
    frame.mask(region).copyTo(out.mask(region));
    out.count = cv::countNonZero(out.mask);
    return out;
}

// Whether strokes `added` to a subtitle whose strokes are `reference` are its own strokes
// sharpening rather than characters added or replaced: they lie within the columns its strokes
// span, in most of the character-wide blocks there, and hardly anywhere else. A character
// added or replaced adds strokes beyond them, or in one or two blocks.
bool sharpens(const cv::Mat& added, const cv::Mat& reference) {
    constexpr int kBlockWidth = 32;
    constexpr int kLeastOwn = 3;   // stroke pixels of the reference that put a block in its span
    constexpr int kLeastAdded = 4; // added pixels that make a block sharper
    constexpr double kSharperShare = 0.6;
    constexpr int kMostOutsidePart = 10; // at most this part of the added pixels lie outside
    std::vector<int> own, more;
    for (int x = 0; x < reference.cols; x += kBlockWidth) {
        const cv::Range columns(x, std::min(reference.cols, x + kBlockWidth));
        own.push_back(cv::countNonZero(reference.colRange(columns)));
        more.push_back(cv::countNonZero(added.colRange(columns)));
    }
    const auto first = std::find_if(own.begin(), own.end(), [](int n) { return n >= kLeastOwn; });
    if (first == own.end())
        return false;
    const auto last = std::find_if(own.rbegin(), own.rend(), [](int n) { return n >= kLeastOwn; });
    const size_t begin = size_t(first - own.begin()),
                 end = own.size() - size_t(last - own.rbegin());
    int blocks = 0, sharper = 0, inside = 0, all = 0;
    for (size_t b = 0; b < own.size(); ++b) {
        all += more[b];
        if (b < begin || b >= end)
            continue;
        ++blocks;
        sharper += more[b] >= kLeastAdded;
        inside += more[b];
    }
    constexpr int kFewestBlocks = 3;
    return blocks >= kFewestBlocks && sharper >= kSharperShare * blocks &&
           (all - inside) * kMostOutsidePart <= all;
}

} // namespace

size_t persist_frames(double stroke_share) {
    // Up to a tenth of the band, the least; each thirtieth more a frame more.
    constexpr double kQuietShare = 0.1;
    constexpr double kShareAFrame = 1.0 / 30;
    if (!(stroke_share > kQuietShare))
        return Segmenter::kPersistFrames;
    const double more = std::floor((stroke_share - kQuietShare) / kShareAFrame);
    return size_t(std::min<double>(double(Segmenter::kMostPersistFrames),
                                   double(Segmenter::kPersistFrames) + more));
}

double Segmenter::ratio(const Frame& frame, const Open& open) const {
    if (open.contrast <= 0)
        return 0;
    return stroke_contrast(frame.signature, open.bordered) / open.contrast;
}

double Segmenter::whole_ratio(const Frame& frame, const Open& open) const {
    if (open.whole_contrast <= 0)
        return 0;
    return stroke_contrast(frame.signature, open.reference) / open.whole_contrast;
}

void Segmenter::take_reference(Open& open, const Signature& settled, bool measure) {
    open.reference = settled;
    open.bordered = bordered(settled);
    if (measure) {
        open.contrast = stroke_contrast(settled, open.bordered);
        open.whole_contrast = stroke_contrast(settled, settled);
    }
}

void Segmenter::extend_to(Open& open, const Frame& frame) {
    open.segment.last = frame.index;
    open.segment.end = frame.time + frame.duration;
}

void Segmenter::close_open(int64_t before) {
    if (!open_)
        return;
    Segment segment = open_->segment;
    // A fade-out ends after its last frame that shows it.
    if (!open_->tail.empty()) {
        std::vector<double> ramp(open_->tail.rbegin(), open_->tail.rend());
        const double unseen = unseen_frames(ramp, false);
        if (unseen > 0)
            segment.last += std::max<int64_t>(0, int64_t(std::ceil(unseen - kRoundSlack)) - 1);
    }
    segment.last = std::min(segment.last, before - 1);
    // It ends when the frame after its last begins: known, or as far on as the frames before.
    for (const Frame& frame : history_) {
        if (frame.index <= segment.last + 1)
            segment.end = frame.time + double(segment.last + 1 - frame.index) * frame.duration;
    }
    closed_.push_back(segment);
    last_closed_ = segment.last;
    open_.reset();
}

Segmenter::Step Segmenter::push(const Signature& frame_signature, double time, double duration) {
    // Strokes count once they have stayed put for a few frames: a moving background's
    // stroke-like bits seldom do, a subtitle's always. Its first frames are found again by their
    // contrast once it has settled.
    // A frame is shown until the next one begins: the most exact end there is, as a
    // container's frame durations are often rounded.
    if (open_ && open_->segment.last == next_index_ - 1)
        open_->segment.end = time;
    // How busy the picture is, over the last frames: a cut to a calmer scene takes effect
    // within a few.
    constexpr size_t kShareFrames = 9;
    recent_shares_.push_back(double(frame_signature.count) /
                             double(std::max<size_t>(1, frame_signature.mask.total())));
    if (recent_shares_.size() > kShareFrames)
        recent_shares_.pop_front();
    std::vector<double> shares(recent_shares_.begin(), recent_shares_.end());
    std::nth_element(shares.begin(), shares.begin() + long(shares.size() / 2), shares.end());
    persist_ = persist_frames(shares[shares.size() / 2]);
    Signature signature = frame_signature;
    cv::Mat persistent = frame_signature.mask.clone();
    for (size_t back = 1; back < persist_ && back <= recent_masks_.size(); ++back) {
        const cv::Mat& earlier = recent_masks_[recent_masks_.size() - back];
        if (earlier.size() == persistent.size())
            persistent &= earlier;
        else
            persistent.setTo(0);
    }
    if (recent_masks_.size() < persist_ - 1)
        persistent.setTo(0);
    signature.mask = persistent;
    signature.count = cv::countNonZero(persistent);
    recent_masks_.push_back(frame_signature.mask);
    if (recent_masks_.size() > kMostPersistFrames - 1)
        recent_masks_.pop_front();
    const bool is_blank = blank(signature);
    const Picture picture = persist_ > kPersistFrames ? Picture::busy : Picture::calm;
    bool continues = !is_blank && run_length_ > 0 && !text_changed(run_, signature, picture);
    // A character replaced in place by one as dense keeps its strokes within a few pixels of the
    // old one's, where the test above, tolerant of compression noise, sees nothing gone or new.
    // When a settled subtitle's strokes change in number, the frame it settled on is asked
    // whether it showed the characters there now.
    constexpr int kCountChange = 24;
    if (continues && open_ && open_->steady &&
        std::abs(signature.count - last_count_) >= kCountChange &&
        block_unshown(open_->reference, strokes_around(signature, open_->reference.mask)))
        continues = false;
    last_count_ = signature.count;
    run_length_ = is_blank ? 0 : continues ? run_length_ + 1 : 1;
    // Within a run only the stroke pixels every frame has count: a moving background showing
    // through the gaps between strokes comes and goes.
    // Strokes keep their luma too, while a background seen through the gaps of a character
    // changes it as it moves.
    if (continues) {
        run_.mask &= signature.loose;
        run_.gray = signature.gray;
        cv::min(run_low_, signature.gray, run_low_);
        cv::max(run_high_, signature.gray, run_high_);
        cv::Mat steady;
        cv::compare(run_high_ - run_low_, kSteadyLuma, steady, cv::CMP_LE);
        run_.mask &= steady;
    } else {
        run_ = signature;
        run_.mask = signature.mask.clone();
        run_low_ = signature.gray.clone();
        run_high_ = signature.gray.clone();
    }
    // Frames are looked back at only for their luma.
    Signature kept;
    kept.gray = signature.gray;
    history_.push_back(Frame{next_index_++, time, duration, kept});
    if (history_.size() > kHistory)
        history_.pop_front();
    const Frame& frame = history_.back();

    Step step;
    if (open_) {
        Open& open = *open_;
        if (open.steady && continues) {
            extend_to(open, frame);
            open.settled_last = frame.index;
            open.unshown = 0;
            step.steady = open.segment.id;
            return step;
        }
        if (open.steady) {
            open.steady = false;
            open.tail_growing = true;
            open.tail_shown = 1;
            // The last settled frames may already be fading.
            open.tail.clear();
            for (size_t back = std::min<size_t>(3, history_.size()); back > 1; --back)
                open.tail.push_back(ratio(history_[history_.size() - back], open));
        }
        // A subtitle drawn in few strokes can drop below the count of a blank band for a
        // frame as the picture behind it changes; it is still there while its strokes stand
        // out as much as they must to tell two subtitles apart.
        const double shown = ratio(frame, open);
        const double whole_shown = whole_ratio(frame, open);
        if (is_blank && whole_shown < kPartShown)
            open.blank_since = true;
        // A busy picture never leaves the band blank; there a subtitle that is not shown at
        // all for some frames has gone, whatever comes after, even the same text again.
        open.unshown = whole_shown < kFadeRatio ? open.unshown + 1 : 0;
        if (open.unshown >= kGoneFrames)
            open.blank_since = true;
        if (open.tail_growing) {
            const bool fading = shown <= open.tail_shown - kFadeRise;
            if (shown >= kFadeRatio && (shown >= kPartShown || fading)) {
                // A blank band that goes on showing the strokes' contrast, level rather than
                // fading, for longer than a stroke pixel takes to count again after the picture
                // hid it for a frame, is a picture that is light where the strokes were and dark
                // around them (the edge of a flat patch of colour), not the subtitle: it went at
                // the first of those frames.
                if (is_blank && !fading) {
                    if (open.blank_tail++ == 0)
                        open.before_blank = open.segment;
                } else {
                    open.blank_tail = 0;
                }
                if (open.blank_tail > int(persist_) + kSettleFrames) {
                    open.segment = open.before_blank;
                    open.tail.resize(open.tail.size() - size_t(open.blank_tail - 1));
                    open.tail_growing = false;
                    open.blank_since = true;
                } else {
                    extend_to(open, frame);
                    open.tail_shown = shown;
                    open.tail.push_back(shown);
                }
            } else {
                open.tail_growing = false;
            }
        }
        // Nothing follows yet: a fade-out may be traced on past this frame.
        if (!open.tail_growing && open.blank_since)
            close_open(std::numeric_limits<int64_t>::max());
    }
    if (run_length_ != kSettleFrames)
        return step;

    const int64_t run_start = frame.index - kSettleFrames + 1;
    // The strokes every settled frame shows, with the last frame's luma.
    Signature settled = run_;
    settled.mask = run_.mask.clone();
    settled.count = cv::countNonZero(settled.mask);
    if (open_ && !open_->blank_since) {
        Open& open = *open_;
        // The strokes settled again without a blank band in between: the same subtitle after a
        // glitch, or one seen settling twice during a slow fade, continues; anything that adds
        // or removes strokes at an unchanged contrast is the next subtitle.
        const double step_ratio = ratio(frame, open);
        const bool same = !text_changed(open.reference, settled, picture);
        // A fade-in only adds strokes as they brighten: a brighter look that lost some is the
        // next subtitle, drawn at full strength where the last was faint.
        const bool grew = strokes_within(open.reference, settled, picture);
        const bool brighter = grew && step_ratio >= 1 + kFadeStep;
        // Fading is judged on the strokes still seen: the part two different subtitles share
        // is not fainter than before. A fade only takes strokes away, and dims the ones it
        // leaves; on a busy picture a new subtitle's strokes can look like a subset of the last
        // one's, yet those stand out as much as before.
        const double then = stroke_contrast(open.reference, settled);
        const bool fainter = strokes_within(settled, open.reference, picture) && then > 0 &&
                             step_ratio <= 1 - kFadeStep &&
                             stroke_contrast(settled, settled) <= (1 - kFadeStep) * then;
        // New strokes count only after persist_ frames, so a subtitle that replaced one sharing
        // most of its strokes first settles as the shared part alone, then grows.
        const bool early = frame.index - open.settled_first <= int64_t(persist_) + kSettleFrames;
        // Later, strokes that only now stayed put long enough to count, as a box or a busy
        // picture showing through the subtitle kept them from it, complete it when the frame it
        // settled on showed them already. Its fuller look is read again.
        bool late = false, sharpened = false;
        if (grew && !early && !same) {
            const cv::Mat added = settled.mask & ~grown(open.reference.mask);
            const double shown_before = part_of(settled, added).shown(open.reference);
            late = shown_before >= kPartShown;
            // A starved encoder sharpens a new picture over a second or so: strokes too blurred
            // to settle at first settle later, all over the subtitle's own columns, where the
            // frame it settled on showed them faintly. Its sharper look is read again.
            sharpened = shown_before >= kFadeRatio && sharpens(added, open.reference.mask);
        }
        const bool completed = grew && early;
        // Where a busy picture left the subtitle few settled strokes to compare by, a character
        // replaced in place can pass all of the above; the frame it settled on did not show it.
        const bool replaced = block_unshown(open.reference, settled);
        if (!replaced && (same || brighter || fainter || completed || late || sharpened)) {
            open.steady = true;
            open.unshown = 0;
            open.tail_growing = false;
            open.tail.clear();
            extend_to(open, frame);
            open.settled_last = frame.index;
            step.steady = open.segment.id;
            if (completed && !brighter)
                take_reference(open, settled, false);
            if (brighter || late || sharpened) {
                take_reference(open, settled, true);
                step.read = open.segment.id;
            }
            return step;
        }
    }
    Open open;
    open.segment.id = next_id_++;
    open.segment.apart = !open_ || open_->blank_since;
    take_reference(open, settled, true);
    extend_to(open, frame);
    open.settled_last = frame.index;
    open.settled_first = run_start;
    // Frames before the settled run that show the new strokes belong to it. Next to the
    // subtitle before, the strokes only one of the two has tell them apart; they can go back
    // to its first frames, as strokes added to a subtitle count only after persist_ frames.
    const Part whole = part_of(settled, settled.mask);
    std::optional<Part> added, removed;
    double removed_now = 0; // how much of `removed` the new look's own frames show
    int64_t floor = last_closed_ + 1;
    if (open_) {
        added = part_of(settled, settled.mask & ~grown(open_->reference.mask));
        removed = part_of(open_->reference, open_->reference.mask & ~grown(settled.mask));
        if (added->contrast <= 0)
            added.reset();
        // A few strokes lost beside a whole subtitle added, that the new look's own frames still
        // show, are a still picture's edges standing out less beside it, not a subtitle taken
        // away. A character replaced in place loses as many strokes as it adds, and those can
        // still show where they touch the new ones.
        constexpr int kAddedPerLost = 4;
        removed_now = removed->contrast > 0 ? removed->shown(settled) : 0;
        if (removed->contrast <= 0 ||
            (added && removed->strokes.count * kAddedPerLost < added->strokes.count &&
             removed_now >= kPartShown))
            removed.reset();
        if (!added) {
            floor = std::max(floor, open_->settled_last + 1);
        } else {
            floor = std::max(floor, open_->segment.first + 1);
            // Added strokes are seen at most persist_ frames late. Where some went too, each
            // frame tells which of the two it shows, however long a busy picture kept the new
            // strokes from settling.
            if (!removed)
                floor = std::max(floor, run_start - int64_t(persist_));
        }
    }
    // A fade-out traced on past its last frame can reach into the settled run; the run then
    // begins after it.
    const int64_t first_settled = std::min(std::max(run_start, floor), frame.index);
    open.segment.first = first_settled;
    for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
        if (it->index > first_settled)
            continue;
        if (it->index < floor)
            break;
        const Signature& seen = it->signature;
        bool shows = it->index == first_settled;
        // A frame shows the look before where what went stands out more than in the new look's
        // own frames, by more than the encoder's noise.
        const bool shows_before =
            removed && removed->shown(seen) >= std::max(kPartShown, removed_now + kFadeStep);
        if (!shows && added) {
            shows = added->shown(seen) >= kPartShown && !shows_before;
        } else if (!shows) {
            // With nothing added, the strokes the two share show the new look on the last
            // one's frames too: only those frames count that do not show what went.
            const double here = whole.shown(seen);
            const auto before = std::next(it);
            const bool rising = here >= kPartShown || before == history_.rend() ||
                                before->index < floor ||
                                here >= whole.shown(before->signature) + kFadeRise;
            shows = here >= kFadeRatio && rising && !shows_before;
        }
        if (!shows)
            break;
        open.segment.first = it->index;
        open.segment.start = it->time;
    }
    // A fade-in starts before its first frame that shows it.
    if (!added) {
        std::vector<double> ramp;
        for (auto it = history_.begin(); it != history_.end() && ramp.size() < 3; ++it)
            if (it->index >= open.segment.first)
                ramp.push_back(it->index >= run_start ? 1.0 : whole.shown(it->signature));
        std::optional<double> before;
        for (const Frame& f : history_)
            if (f.index == open.segment.first - 1 && f.index >= floor)
                before = whole.shown(f.signature);
        const int64_t back = int64_t(std::floor(unseen_frames(ramp, true, before) + kFadeInSlack));
        for (const Frame& f : history_)
            if (f.index >= std::max(floor, open.segment.first - back) &&
                f.index < open.segment.first) {
                open.segment.first = f.index;
                open.segment.start = f.time;
                break;
            }
    }
    close_open(open.segment.first);
    open_ = open;
    step.read = step.steady = open.segment.id;
    return step;
}

void Segmenter::finish() {
    close_open(next_index_);
}

cv::Mat Segmenter::strokes(int id) const {
    return open_ && open_->segment.id == id ? open_->reference.mask : cv::Mat();
}

std::vector<Segment> Segmenter::take_closed() {
    std::vector<Segment> out;
    out.swap(closed_);
    return out;
}

} // namespace tavrix
