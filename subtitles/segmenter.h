#pragma once

#include "subtitles/band_signature.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace tavrix {

// A stretch of frames that show one subtitle.
struct Segment {
    int id = 0;
    int64_t first = 0; // frame numbers, counted from 0, both its own (a fade's may show nothing)
    int64_t last = 0;
    double start = 0;  // seconds: when the first frame is shown
    double end = 0;    // and when the last one stops being shown
    bool apart = true; // a blank band came between it and the subtitle before
};

// Frames a stroke pixel must stay to count, for a band `stroke_share` of whose pixels look like
// strokes in a frame. A subtitle's strokes make up a few per cent of its band at most; a
// picture of bright outlined specks everywhere (a cellular pattern, foliage) can keep as many
// stroke-like pixels as a subtitle has for a few frames as it moves, and fewer the longer they
// must stay.
size_t persist_frames(double stroke_share);

// Splits a stream of band signatures into subtitles as they come. A subtitle is known once its
// strokes have stayed the same for a few frames; its bounds are then widened to the frames
// around that show the same strokes fading in or out, and on to where such a fade began or
// ends, so they are frame-exact.
class Segmenter {
public:
    // What the caller should do with the frame just pushed.
    struct Step {
        int read = -1;   // read this frame for that segment (a subtitle just settled)
        int steady = -1; // the frame is a settled frame of that segment (a later read may help)
    };

    Step push(const Signature& signature, double time, double duration);
    // No more frames: the open subtitle is closed.
    void finish();
    // Subtitles whose bounds are final, in order, each handed out once.
    std::vector<Segment> take_closed();
    // The settled strokes of the open subtitle `id` (empty when it is not the open one).
    cv::Mat strokes(int id) const;
    // Frames a new subtitle's strokes take to count on the current picture: that many of the
    // latest frames that count as the open subtitle's may show the next one already.
    int frames_to_count() const { return int(persist_); }

    // Frames a subtitle's strokes must stay unchanged to count as settled.
    static constexpr int kSettleFrames = 3;
    // Frames a stroke pixel must stay to count at all, and on the busiest pictures.
    static constexpr size_t kPersistFrames = 4;
    static constexpr size_t kMostPersistFrames = 8;

private:
    struct Frame {
        int64_t index;
        double time;
        double duration;
        Signature signature;
    };
    struct Open {
        Segment segment;
        Signature reference;       // its settled strokes, with all of their frame's outline
        Signature bordered;        // the same with the outline only where it borders them
        double contrast = 0;       // of the bordered reference on its own frame
        double whole_contrast = 0; // of the reference on its own frame
        int64_t settled_first = 0; // the first frame of its first settled run
        int64_t settled_last = 0;  // the last frame of its settled runs
        bool steady = true;        // the current run of unchanged frames is this subtitle's
        bool blank_since = false;  // a blank frame came after the subtitle's settled frames
        bool tail_growing = false; // frames after the settled run still show it
        double tail_shown = 1;     // how strongly the last of those showed it
        int unshown = 0;           // frames in a row after them that did not show it at all
        std::vector<double> tail;  // how strongly its last settled frames and those after show it
        int blank_tail = 0;        // blank frames in a row at the end of the tail, level with it
        Segment before_blank;      // its bounds before them
    };

    // How strongly `frame` shows the open subtitle, as a share of its settled contrast: by the
    // outline bordering its strokes, which follows a fade most closely, or by all of it, which
    // the specks of a busy picture beside the strokes sway least.
    double ratio(const Frame& frame, const Open& open) const;
    double whole_ratio(const Frame& frame, const Open& open) const;
    // Takes `settled` as the open subtitle's strokes, and its contrast too when `measure`.
    static void take_reference(Open& open, const Signature& settled, bool measure);
    void extend_to(Open& open, const Frame& frame);
    void close_open(int64_t before);

    std::deque<Frame> history_;
    std::deque<cv::Mat> recent_masks_; // the strokes of the frames before
    std::deque<double> recent_shares_; // how much of their band looked like strokes
    size_t persist_ = kPersistFrames;  // frames a stroke pixel must stay, for the current picture
    cv::Mat run_low_, run_high_;       // the luma range of each pixel over the current run
    Signature run_; // the current run of unchanged frames: their common strokes, the last luma
    std::optional<Open> open_;
    std::vector<Segment> closed_;
    int64_t next_index_ = 0;
    int64_t last_closed_ = -1; // the last frame of the last closed subtitle
    int run_length_ = 0;
    int last_count_ = 0; // stroke pixels of the frame before
    int next_id_ = 0;
};

} // namespace tavrix
