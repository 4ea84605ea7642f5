#include "subtitles/extractor.h"

#include "media/video_decoder.h"
#include "subtitles/band_geometry.h"
#include "subtitles/cue_joiner.h"
#include "subtitles/overlay.h"
#include "subtitles/segmenter.h"
#include "subtitles/still_picture.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <thread>

namespace tavrix {

namespace {

constexpr size_t kQueueLength = 4;
// Readers working at once, at most.
constexpr unsigned kMostReaders = 2;
// Frames after a cue settles that its read waits for.
constexpr long long kReadDelay = 4;
// Frames kept to read a brief settle from.
constexpr size_t kRecentFrames = 4;
// The settled frames a subtitle is read from together, and the fewest that will do. At a low bit
// rate each frame shows its strokes with other compression noise, and their mean has little of
// it. Where most of the band moves behind the subtitle, what the frames share is the subtitle
// alone; a busy pattern's edges read as strokes and marks, and hide the subtitle's own.
constexpr size_t kStillFrames = 12;
constexpr size_t kFewestStillFrames = 5;
constexpr double kMovingShare = 0.4;
// Seconds a subtitle whose settle was too brief to read must last to be read all the same.
constexpr double kShortestCue = 0.3;
// Settled frames fewer than this make no subtitle.
constexpr long long kBriefest = 2;
// A subtitle read less surely than this is read again when it ends, from the settled frames that
// came after the ones it was read from: at a low bit rate the encoder sharpens a new picture
// over a second or so, and a line read from its first settled frames can come out garbled or too
// unsure to keep, where its later frames read cleanly. A line read at 0.9 or so is still most
// often one with a character or a mark misread.
constexpr double kSureReading = 0.95;

struct Job {
    int segment;
    cv::Mat crop;
    cv::Range likely; // columns of the crop
    cv::Mat strokes;  // the subtitle's settled strokes, the crop's size
};

struct TextColumns {
    cv::Range crop;   // of the band
    cv::Range likely; // of the crop
};

// Columns of a band crop a reading needs: those the subtitle's settled strokes span, widened
// over the stroke-like pixels the read frame shows in the same rows (strokes too faint or too
// busy behind to have settled) as long as no gap wider than between two characters stops it.
// Over a busy picture or a box that runs on to the band's ends; the settled strokes' own columns
// tell the reader where to look first. Recognition costs about in proportion to the width it is
// given.
TextColumns text_columns(const cv::Mat& strokes, const cv::Mat& seen, int width) {
    constexpr int kGap = 48;
    constexpr int kMargin = 96;
    const TextColumns all{cv::Range(0, width), cv::Range(0, width)};
    std::vector<cv::Point> points;
    if (strokes.cols != width || seen.size() != strokes.size())
        return all;
    cv::findNonZero(strokes, points);
    if (points.empty())
        return all;
    const cv::Rect box = cv::boundingRect(points);
    cv::Mat shown;
    cv::reduce(seen.rowRange(std::max(0, box.y - 4), std::min(seen.rows, box.y + box.height + 4)),
               shown, 0, cv::REDUCE_MAX);
    int left = box.x, right = box.x + box.width - 1;
    for (int x = left - 1, gap = 0; x >= 0 && gap < kGap; --x) {
        gap = shown.at<uchar>(0, x) ? 0 : gap + 1;
        if (gap == 0)
            left = x;
    }
    for (int x = right + 1, gap = 0; x < width && gap < kGap; ++x) {
        gap = shown.at<uchar>(0, x) ? 0 : gap + 1;
        if (gap == 0)
            right = x;
    }
    const cv::Range crop(std::max(0, left - kMargin), std::min(width, right + 1 + kMargin));
    const int likely_begin = std::max(crop.start, box.x - kMargin);
    const int likely_end = std::min(crop.end, box.x + box.width + kMargin);
    return {crop, cv::Range(likely_begin - crop.start, likely_end - crop.start)};
}

bool same_picture(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    return a.empty() || cv::norm(a, b, cv::NORM_INF) == 0;
}

// Whether a reader given `a` and `b` is given the same to read.
bool same_job(const Job& a, const Job& b) {
    return a.segment == b.segment && a.likely == b.likely && same_picture(a.crop, b.crop) &&
           same_picture(a.strokes, b.strokes);
}

// The reads of every cue, shared by the analysis thread and the reading workers.
class Reads {
public:
    void ask(Job job) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return queue_.size() < kQueueLength; });
        State& state = per_segment_[job.segment];
        if (read_before(state, job))
            return;
        ++state.pending;
        ++state.asked;
        queue_.push_back(std::move(job));
        work_.notify_one();
    }

    // Reads `job` only if the segment's reads, once those pending are back, are not sure.
    void ask_unless_sure(Job job) {
        std::unique_lock lock(mutex_);
        State& state = per_segment_[job.segment];
        if (state.pending > 0) {
            ++state.pending;
            state.unless_sure = std::move(job);
            return;
        }
        const bool known = sure(state);
        lock.unlock();
        if (!known)
            ask(std::move(job));
    }

    void run(const Reader& reader) {
        while (true) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return done_ || !queue_.empty(); });
                if (queue_.empty())
                    return;
                job = std::move(queue_.front());
                queue_.pop_front();
                room_.notify_one();
            }
            ReadResult result = reader(job.crop, job.likely, job.strokes);
            std::lock_guard lock(mutex_);
            State& state = per_segment_[job.segment];
            --state.pending;
            ++total_;
            if (!result.ok) {
                failure_ = result.failure;
            } else {
                state.read.push_back(job);
                if (const double confidence = mean_confidence(result);
                    !state.best || confidence > state.confidence) {
                    state.best = std::move(result);
                    state.confidence = confidence;
                }
            }
            if (state.unless_sure && state.pending == 1) {
                if (sure(state) || read_before(state, *state.unless_sure)) {
                    --state.pending;
                } else {
                    ++state.asked;
                    queue_.push_back(std::move(*state.unless_sure));
                    work_.notify_one();
                }
                state.unless_sure.reset();
            }
        }
    }

    void close() {
        std::lock_guard lock(mutex_);
        done_ = true;
        work_.notify_all();
    }

    // Whether the segment has not been asked to be read yet.
    bool unread(int segment) {
        std::lock_guard lock(mutex_);
        return per_segment_[segment].asked == 0;
    }

    // The segment's best reading once no read of it is pending.
    std::optional<std::optional<ReadResult>> settled(int segment) {
        std::lock_guard lock(mutex_);
        const State& state = per_segment_[segment];
        if (state.pending > 0)
            return std::nullopt;
        return state.best;
    }

    void forget(int segment) {
        std::lock_guard lock(mutex_);
        per_segment_.erase(segment);
    }

    long long total() {
        std::lock_guard lock(mutex_);
        return total_;
    }
    QString failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    struct State {
        int pending = 0;
        int asked = 0;
        std::optional<ReadResult> best;
        double confidence = 0;
        std::optional<Job> unless_sure; // waiting for the pending reads
        // The reads that came back. One that failed (a web service out of reach) may yet
        // succeed when asked again.
        std::vector<Job> read;
    };

    static bool sure(const State& state) { return state.best && state.confidence >= kSureReading; }
    // A look over a busy picture, read again once it has closed, is often read from the very
    // frames it was first read from: the reader would only say again what it said.
    static bool read_before(const State& state, const Job& job) {
        return std::any_of(state.read.begin(), state.read.end(),
                           [&](const Job& read) { return same_job(read, job); });
    }
    std::mutex mutex_;
    std::condition_variable work_, room_;
    std::deque<Job> queue_;
    std::map<int, State> per_segment_;
    bool done_ = false;
    long long total_ = 0;
    QString failure_;
};

// One decoded frame as the analysis needs it.
struct Decoded {
    cv::Mat luma;   // the band's rows, owned
    cv::Mat colour; // how coloured they are, owned
    double time = 0;
    double duration = 0;
    VideoDecoder::Held frame;
};

// The band's luma rows as kept for the analysis and for reading from together: at most
// kWidestKeptRows wide. What is read is fitted to the 1280 columns of the display, and the
// rows of the frames a subtitle is read from, kept as a 4K picture has them, took a run's
// memory to twice a 1080p one's.
constexpr int kWidestKeptRows = 1920;

cv::Mat kept_rows(const cv::Mat& luma) {
    if (luma.cols <= kWidestKeptRows)
        return luma.clone();
    const double scale = double(kWidestKeptRows) / luma.cols;
    cv::Mat kept;
    cv::resize(luma, kept,
               cv::Size(kWidestKeptRows, std::max(1, int(std::lround(luma.rows * scale)))), 0, 0,
               cv::INTER_AREA);
    return kept;
}

// Decodes on its own thread a few frames ahead of the analysis, so that waiting for the next
// frame and looking at the last one overlap.
class Frames {
public:
    // `from_current`: the decoder's current frame is the first (it has just sought).
    Frames(VideoDecoder& decoder, const SourceBand& rows, bool from_current)
        : decoder_(decoder), rows_(rows), from_current_(from_current), thread_([this] { run(); }) {}
    ~Frames() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            room_.notify_all();
        }
        thread_.join();
    }

    // The next frame, or nothing at the end.
    std::optional<Decoded> next() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return ended_ || !queue_.empty(); });
        if (queue_.empty())
            return std::nullopt;
        Decoded frame = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
        return frame;
    }

private:
    void run() {
        for (bool more = from_current_ || decoder_.next(); more; more = decoder_.next()) {
            Decoded frame{kept_rows(decoder_.luma_rows(rows_.source_top, rows_.source_rows)),
                          decoder_.colour_rows(rows_.source_top, rows_.source_rows),
                          decoder_.time(), decoder_.frame_duration(),
                          decoder_.hold(rows_.source_top, rows_.source_rows)};
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return quit_ || queue_.size() < kQueueLength; });
            if (quit_)
                break;
            queue_.push_back(std::move(frame));
            ready_.notify_one();
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        ready_.notify_all();
    }

    VideoDecoder& decoder_;
    const SourceBand rows_;
    const bool from_current_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<Decoded> queue_;
    bool ended_ = false;
    bool quit_ = false;
    std::thread thread_; // last: it starts once the rest is set up
};

} // namespace

CueResult extract_cues(const QString& video, const CueExtraction& how) {
    CueResult result;
    VideoDecoder decoder;
    if (!decoder.open(video, &result.error))
        return result;
    const cv::Size source = decoder.size();
    const SourceBand rows = map_band(how.band, source);
    if (rows.fitted_rows <= 0) {
        result.error = QStringLiteral("the band is off the picture");
        return result;
    }
    const cv::Size fitted = fitted_size(source);
    const cv::Size analysis(
        fitted.width,
        std::max(1, int(std::lround(rows.source_rows * double(fitted.height) / source.height))));
    result.ok = true;
    // Text that stays on the band all along (a channel's logo, a credit in a corner) is no
    // subtitle: it is left out of every frame's strokes and blacked out of every crop read, or
    // it would read into every cue and make cues of its own between them.
    const cv::Mat overlay = find_overlay(video, rows, analysis);
    const bool sought = how.start > 0;
    if (sought && !decoder.seek(how.start))
        return result; // no frame from there on
    // Progress counts the frames passed over too, from where it is counted.
    const double counted_from = std::min(how.progress_from, how.start);
    const long long skipped = std::llround((how.start - counted_from) * decoder.frame_rate());

    Reads reads;
    // On a busy picture reading is most of the work, and one reader leaves a core idle whenever
    // decoding waits for it.
    const unsigned readers =
        std::clamp(std::min(how.readers, std::thread::hardware_concurrency()), 1u, kMostReaders);
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < readers; ++i)
        workers.emplace_back([&] { reads.run(how.reader); });
    Segmenter segmenter;
    std::deque<Segment> waiting; // closed, their reads not all back yet
    const long long expected_frames =
        std::max<long long>(0, std::llround((std::min(decoder.duration(), how.end) - counted_from) *
                                            decoder.frame_rate()));

    CueJoiner joiner;
    auto emit = [&](Cue cue) {
        cue.end = std::min(cue.end, how.end);
        result.cues.push_back(cue);
        if (how.cue_found)
            how.cue_found(cue);
    };
    auto hand_out = [&](bool wait) {
        while (!waiting.empty()) {
            const Segment& segment = waiting.front();
            std::optional<std::optional<ReadResult>> reading = reads.settled(segment.id);
            while (wait && !reading) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                reading = reads.settled(segment.id);
            }
            if (!reading)
                return;
            if (std::optional<Cue> done = joiner.add(segment, *reading))
                emit(*done);
            reads.forget(segment.id);
            waiting.pop_front();
        }
    };
    // The band's luma rows of the latest frames, each with the segment it was a settled frame of.
    struct StillFrame {
        cv::Mat luma;
        int steady;
        long long index;
    };
    std::deque<StillFrame> still_frames;
    // The latest of them that were settled frames of a segment. Over a busy picture a subtitle's
    // settled runs are short and far apart, and the latest frames alone seldom hold enough of
    // them to read from together.
    std::deque<StillFrame> settled;
    // Whether most of the band changed over the latest frames, whatever they showed.
    bool band_moving = false;
    // The lumas of up to kStillFrames of the latest `frames` that `wanted` takes.
    auto latest = [](const std::deque<StillFrame>& frames, auto wanted) {
        std::vector<cv::Mat> lumas;
        for (auto f = frames.rbegin(); f != frames.rend() && lumas.size() < kStillFrames; ++f)
            if (wanted(*f))
                lumas.push_back(f->luma);
        return lumas;
    };
    // The latest settled frames of `segment` from frame `since` on; a frame that a glitch kept
    // from counting as settled is left out. A look's latest frames can turn out to show the next
    // subtitle already, its strokes too new to count: of a closed look (`look`) they are its own
    // frames, of the open one those older than new strokes take to count.
    auto settled_frames = [&](int segment, long long since, const Segment* look = nullptr) {
        const long long last = look ? look->last : result.frames - segmenter.frames_to_count();
        return latest(settled, [&](const StillFrame& f) {
            return f.steady == segment && f.index >= since && f.index <= last;
        });
    };
    // What enough of them share, as the band's source rows in luma: over a moving picture their
    // still part, else their mean. A band found still is spared the median: every read would
    // pay for it. A look over a moving picture whose settled runs were too short to read from
    // together is read, once it has closed, from the latest frames it spans: what they share is
    // the subtitle still. Over a still picture one frame reads as well, and a short cue's fade
    // frames would only dim it.
    auto settled_picture = [&](int segment, long long since, const Segment* look) -> cv::Mat {
        std::vector<cv::Mat> lumas = settled_frames(segment, since, look);
        if (lumas.size() < kFewestStillFrames && look && band_moving)
            lumas = latest(still_frames, [&](const StillFrame& f) {
                return f.index >= look->first && f.index <= look->last;
            });
        if (lumas.size() < kFewestStillFrames)
            return {};
        if (band_moving) {
            const StillPicture still = still_picture(lumas);
            if (still.moving_share >= kMovingShare)
                return still_part(still);
        }
        return mean_picture(lumas);
    };
    // The last read asked of each open segment: the latest frame it was read from, and what
    // told where its text lies.
    struct Asked {
        long long index;
        cv::Mat strokes;
        cv::Mat seen;
    };
    std::map<int, Asked> last_asked;
    // The read of `segment` from its settled frames since `since`, or else from `frame`.
    auto read_job = [&](int segment, const VideoDecoder::Held& frame, const cv::Mat& strokes,
                        const cv::Mat& seen, long long since,
                        const Segment* look = nullptr) -> std::optional<Job> {
        cv::Mat band;
        if (const cv::Mat shared = settled_picture(segment, since, look); !shared.empty()) {
            cv::Mat gray = fitted_band(shared, rows, source);
            if (!gray.empty()) {
                // Luma comes in the video's limited range, 16 to 235; pictures are read in full.
                gray.convertTo(gray, CV_8U, 255.0 / 219.0, -16.0 * 255.0 / 219.0);
                cv::cvtColor(gray, band, cv::COLOR_GRAY2BGR);
            }
        }
        if (band.empty())
            band = band_crop(decoder.bgr(frame), how.band);
        if (band.empty())
            return std::nullopt;
        if (!overlay.empty()) {
            cv::Mat hidden;
            cv::resize(overlay, hidden, band.size(), 0, 0, cv::INTER_NEAREST);
            band.setTo(cv::Scalar::all(0), hidden);
        }
        const TextColumns columns = text_columns(strokes, seen, band.cols);
        cv::Mat crop_strokes;
        if (!strokes.empty() && strokes.cols == band.cols) {
            cv::resize(strokes, crop_strokes, band.size(), 0, 0, cv::INTER_NEAREST);
            crop_strokes = crop_strokes.colRange(columns.crop).clone();
        }
        return Job{segment, band.colRange(columns.crop).clone(), columns.likely, crop_strokes};
    };
    auto ask_read = [&](int segment, const VideoDecoder::Held& frame, const cv::Mat& strokes,
                        const cv::Mat& seen, long long since, const Segment* look = nullptr) {
        if (std::optional<Job> job = read_job(segment, frame, strokes, seen, since, look)) {
            last_asked[segment] = Asked{result.frames, strokes, seen};
            reads.ask(std::move(*job));
        }
    };
    // A settled cue is read a few frames later, from a frame that shows it at full strength
    // after a fade-in; if it goes before that, from the frame where it settled.
    struct Pending {
        int segment;
        VideoDecoder::Held frame;
        long long since;
        cv::Mat strokes;
        cv::Mat seen;    // the frame's own stroke-like pixels
        long long index; // of the frame
        // The frame it settled on: the later one can turn out to show the next subtitle already,
        // its strokes too new to have settled.
        VideoDecoder::Held settled_frame;
        cv::Mat settled_seen;
    };
    std::optional<Pending> pending;
    // A settle too brief to read at once is read when its subtitle turns out to have lasted,
    // from the recent frame that showed the most strokes: a short cue that fades in and out is
    // at full strength for only a few frames, around where it settles.
    std::optional<Pending> brief;
    struct Recent {
        VideoDecoder::Held frame;
        int strokes;
        cv::Mat seen;
    };
    std::deque<Recent> recent;
    auto boldest = [&] {
        return std::max_element(recent.begin(), recent.end(), [](const Recent& a, const Recent& b) {
            return a.strokes < b.strokes;
        });
    };
    auto read_pending = [&](const Segment* look = nullptr) {
        if (pending) {
            const bool beyond = look && pending->index > look->last;
            ask_read(pending->segment, beyond ? pending->settled_frame : pending->frame,
                     pending->strokes, beyond ? pending->settled_seen : pending->seen,
                     pending->since, look);
        }
        pending.reset();
    };

    auto close = [&](const Segment& segment) {
        if (pending && pending->segment == segment.id)
            read_pending(&segment);
        if (brief && brief->segment == segment.id) {
            if (reads.unread(segment.id) && segment.end - segment.start >= kShortestCue)
                ask_read(brief->segment, brief->frame, brief->strokes, brief->seen, brief->since,
                         &segment);
            brief.reset();
        }
        if (const auto asked = last_asked.find(segment.id); asked != last_asked.end()) {
            const Asked was = std::move(asked->second);
            last_asked.erase(asked);
            // From what the later settled frames share only, never from the latest frame alone:
            // it may show the next subtitle.
            if (std::optional<Job> job =
                    read_job(segment.id, {}, was.strokes, was.seen, was.index + 1, &segment))
                reads.ask_unless_sure(std::move(*job));
        }
        waiting.push_back(segment);
    };

    Frames frames(decoder, rows, sought);
    while (!(how.stop && how.stop->load())) {
        std::optional<Decoded> decoded = frames.next();
        if (!decoded || decoded->time >= how.end)
            break;
        Signature signature = make_signature(decoded->luma, analysis, decoded->colour);
        leave_out(signature, overlay);
        const Segmenter::Step step = segmenter.push(signature, decoded->time, decoded->duration);
        // What reads `segment`, which settles on this frame, once it has lasted.
        auto settles_now = [&](int segment) {
            return Pending{
                segment,        decoded->frame, result.frames,  segmenter.strokes(segment),
                signature.mask, result.frames,  decoded->frame, signature.mask};
        };
        recent.push_back(Recent{decoded->frame, signature.count, signature.mask});
        if (recent.size() > kRecentFrames)
            recent.pop_front();
        still_frames.push_back(StillFrame{decoded->luma, step.steady, result.frames});
        // A look closes a few frames after its last, once the next one has settled.
        if (still_frames.size() > 3 * kStillFrames)
            still_frames.pop_front();
        if (step.steady >= 0) {
            settled.push_back(still_frames.back());
            if (settled.size() > 2 * kStillFrames)
                settled.pop_front();
        }
        if (result.frames % kStillFrames == 0 && still_frames.size() >= kStillFrames) {
            // Every other row and column tell how much moved as well, at a quarter of the cost.
            std::vector<cv::Mat> halves;
            for (auto f = still_frames.end() - kStillFrames; f != still_frames.end(); ++f) {
                cv::Mat half;
                cv::resize(f->luma, half, cv::Size(), 0.5, 0.5, cv::INTER_NEAREST);
                halves.push_back(half);
            }
            band_moving = still_picture(halves).moving_share >= kMovingShare;
        }
        // A subtitle that settles closes the one before, which is read now that its frames are
        // known.
        for (const Segment& segment : segmenter.take_closed())
            close(segment);
        if (step.read >= 0) {
            if (pending && pending->segment != step.read)
                read_pending();
            pending = settles_now(step.read);
        } else if (pending && step.steady == pending->segment) {
            if (result.frames - pending->since >= kReadDelay) {
                pending->frame = decoded->frame;
                pending->index = result.frames;
                pending->seen = signature.mask;
                if (cv::Mat now = segmenter.strokes(pending->segment); !now.empty())
                    pending->strokes = now;
                if (settled_frames(pending->segment, pending->since).size() >= kStillFrames)
                    read_pending();
            }
        } else if (pending && result.frames - pending->since >= kBriefest) {
            // A subtitle's settled run is broken now and then, above all over a moving picture;
            // it is read from its settled frames together once it has enough of them, or when
            // it ends.
        } else if (pending) {
            // Strokes that stayed only a moment are most often a busy background's; a subtitle
            // that settles again is read then, and one that does not is read if it lasted.
            const auto best = boldest();
            brief = pending;
            brief->frame = best->frame;
            brief->seen = best->seen;
            pending.reset();
        } else if (step.steady >= 0 && reads.unread(step.steady)) {
            // Its first look was too brief to read; it has settled since, and is read as one that
            // has just settled: from its settled frames together once there are enough of them,
            // or when it ends. Read at once from this frame alone, such looks over busy or
            // starved pictures misread far more often.
            pending = settles_now(step.steady);
        }
        ++result.frames;
        result.duration = std::min(decoded->time + decoded->duration, how.end);
        hand_out(false);
        if (how.progress && result.frames % 16 == 0)
            how.progress(skipped + result.frames, expected_frames, decoded->time);
    }
    segmenter.finish();
    for (const Segment& segment : segmenter.take_closed())
        close(segment);
    read_pending();
    reads.close();
    for (std::thread& worker : workers)
        worker.join();
    hand_out(true);
    if (std::optional<Cue> last = joiner.finish())
        emit(*last);
    result.reads = reads.total();
    result.read_failure = reads.failure();
    if (how.progress)
        how.progress(skipped + result.frames, std::max(expected_frames, skipped + result.frames),
                     result.duration);
    return result;
}

} // namespace tavrix
