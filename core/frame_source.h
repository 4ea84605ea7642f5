#pragma once

#include <QString>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>

namespace tavrix {

class VideoDecoder;

// What is known of a frame right after it was grabbed, before it is converted.
struct FrameInfo {
    double next_index = 0; // the source's next-frame index: 1 after the first frame
    double ms = 0;         // the frame's time
    int whole_fps = 0;     // the source's frame rate, whole part
    double fps = 0;
};

// A video or picture file read frame by frame with libavformat/libavcodec. Frames are decoded
// by grab() and converted only when retrieve() asks for one, so that skipping a frame costs no
// more than decoding it. Frames come upright, as a player shows them, whatever turn the
// container asks for. A stream that changes its picture size on the way (a recording spliced
// from two sources) is read whole, each frame scaled to the first one's size. The frame rate
// and count are the ones the container announces, as OpenCV's video reader gives them.
class FrameSource {
public:
    FrameSource();
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    // Opens `path`; on failure, why, in a few words fit for a line that names the file.
    std::optional<QString> open(const QString& path);
    bool is_open() const { return decoder_ != nullptr; }
    void release();

    bool grab();
    bool retrieve(cv::Mat& frame);
    // grab() and retrieve() in one, for a frame that is always wanted.
    bool read(cv::Mat& frame);
    // Makes the frame with index `index` (from 0) the next one grabbed; false when the source
    // cannot go there. The window rewinds to read a frame again and jumps where it is clicked.
    bool seek(double index);

    // The index of the next frame, read right after a grab: 1 after the first frame.
    double next_index() const;
    // The time of the last frame grabbed, in milliseconds from the start of the video.
    double position_ms() const;
    // The frame rate as the decoder gives it, and its whole part (0 for a broken source).
    double fps() const;
    int whole_fps() const;
    // The frame count the container announces; 0 when it does not say.
    long long frame_count() const;
    // All of the above that concerns the frame just grabbed.
    FrameInfo grabbed() const;

private:
    std::unique_ptr<VideoDecoder> decoder_;
    double fps_ = 0;            // as the container announces it
    long long frame_count_ = 0; // likewise
    QString path_;
    bool spliced_ = false;  // its time stamps start again somewhere, as seen so far
    bool sought_ = false;   // the decoder already holds the frame the next grab() hands out
    double next_index_ = 0; // of the decoder's frames
    double position_ms_ = 0;
    bool timed_ = false; // a frame was grabbed since opening or seeking
};

} // namespace tavrix
