#pragma once

#include <QString>
#include <memory>
#include <opencv2/core.hpp>

namespace tavrix {

// Decodes a video's frames in order with libavformat/libavcodec (several frames at once on
// the machine's cores). Only what is asked for is converted: the luma rows of a band for
// every frame, the whole BGR picture for the few frames that are read. Pictures are given as a
// player shows them: a picture stored on its side (a phone's portrait clip) is turned upright,
// as its container says, and size() and every row are of the turned picture.
class VideoDecoder {
public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // False with a reason in `error` when the file cannot be opened or has no decodable video.
    bool open(const QString& path, QString* error);

    cv::Size size() const;
    // Seconds, from the container; 0 when it does not say.
    double duration() const;
    // The stream's average frame rate (frames a second), 0 when unknown; for estimates only.
    double frame_rate() const;

    // The frame rate and the frame count the container announces, worked out as OpenCV's
    // FFmpeg reader works them out: the three-second sampling counts frames by them, and a
    // video is sampled on the same frames as by the tools built on that reader. The rate is
    // the stream's average, else one frame per tick of its time base; the count the stream's
    // own, else its duration times that rate, rounded; either can be 0 or less when unknown.
    double announced_frame_rate() const;
    long long announced_frame_count() const;
    // Decodes the next frame; false at the end of the stream or on an error that ends it.
    bool next();
    // The current frame's time in seconds from the start of the stream, from its time stamp.
    double time() const;
    // Whether the time stamps started again somewhere in the frames decoded since opening (a
    // recording spliced from two): times given go on across it, but a time sought is then
    // ambiguous.
    bool stamps_restarted() const;
    // How long the current frame is shown, in seconds (its own duration or one average frame).
    double frame_duration() const;

    // Rows [top, top + rows) of the current frame's luma plane, 8-bit, full width. Shares the
    // frame's memory when it can (an upright picture): valid until the next call of next() or
    // seek().
    cv::Mat luma_rows(int top, int rows);
    // How far from gray the same rows' colour is: the larger of |Cb - 128| and |Cr - 128| for
    // each chroma sample, at the chroma planes' own resolution (half the width for 4:2:0).
    // Empty for pictures without chroma planes. A new picture, owned.
    cv::Mat colour_rows(int top, int rows);
    // The current frame as an 8-bit BGR picture of size().
    cv::Mat bgr();

    // The current frame's rows [top, top + rows), as shown, kept for later, and its BGR
    // picture when it is needed: a picture of size() whose rows outside those are black. Only
    // those rows, and a few around them, are copied, so that what is kept of a large picture
    // stays small and the decoder can use its buffers again; a turned picture is kept whole.
    using Held = std::shared_ptr<const void>;
    Held hold(int top, int rows) const;
    cv::Mat bgr(const Held& frame);

    // Moves to the first frame at or after `seconds`, or with `exact` false to the key frame
    // at or before it (much cheaper; in a container without an index, such as MPEG-TS, it can
    // be the one after); it is then the current frame.
    bool seek(double seconds, bool exact = true);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tavrix
