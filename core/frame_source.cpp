#include "frame_source.h"

#include "media/orientation.h"
#include "media/video_decoder.h"

#include <QFile>
#include <QFileInfo>
#include <climits>
#include <cmath>

namespace tavrix {

namespace {

// A decoder's property as a whole number; 0 for the values a broken source reports.
long long whole(double value) {
    return std::isfinite(value) && value > 0 ? static_cast<long long>(value) : 0;
}

} // namespace

FrameSource::FrameSource() = default;
FrameSource::~FrameSource() = default;

void FrameSource::release() {
    cap_.release();
    decoder_.reset();
    path_.clear();
    spliced_ = false;
    sought_ = false;
    next_index_ = 0;
    turn_ = 0;
    timed_ = false;
    position_ms_ = 0;
}

std::optional<QString> FrameSource::open(const QString& path) {
    release();
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("no such file");
    if (info.isDir())
        return QStringLiteral("is a folder, not a video");
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read: ") + probe.errorString();
    probe.close();
    // FFmpeg reads every common container; the other backends are asked only when it fails.
    const std::string name = QFile::encodeName(path).toStdString();
    try {
        if (!cap_.open(name, cv::CAP_FFMPEG))
            cap_.open(name, cv::CAP_ANY);
    } catch (const cv::Exception&) {
        cap_.release();
    }
    if (!cap_.isOpened())
        return QStringLiteral("not a video or picture that can be decoded");
    // Pictures are turned upright as players turn them. OpenCV's own turning went the wrong way
    // for a quarter turn in some versions, so it is left to the container's matrix read here.
    turn_ = display_turn_of(path);
    if (turn_ != 0 && !cap_.set(cv::CAP_PROP_ORIENTATION_AUTO, 0))
        turn_ = 0;
    // OpenCV lays a frame of another picture size out in the first one's, garbling every frame
    // after such a change; the cue search's decoder scales it instead. A picture is one frame.
    if (frame_count() != 1) {
        auto decoder = std::make_unique<VideoDecoder>();
        if (decoder->open(path, nullptr)) {
            decoder_ = std::move(decoder);
            path_ = path;
        }
    }
    return std::nullopt;
}

bool FrameSource::grab() {
    if (decoder_) {
        if (sought_)
            sought_ = false;
        else if (!decoder_->next())
            return false;
        ++next_index_;
        position_ms_ = decoder_->time() * 1000.0;
        timed_ = true;
        return true;
    }
    try {
        if (!cap_.grab())
            return false;
    } catch (const cv::Exception&) {
        return false;
    }
    const double ms = cap_.get(cv::CAP_PROP_POS_MSEC);
    const double previous = position_ms_;
    position_ms_ = std::isfinite(ms) && ms > 0 ? ms : 0.0;
    // The frames a threaded decoder still holds when the file ends come out without a time
    // stamp, as 0 (about one frame for each decoding thread): they follow the frame before.
    if (position_ms_ == 0 && timed_ && previous > 0)
        position_ms_ = previous + (fps() > 0 ? 1000.0 / fps() : 0.0);
    timed_ = true;
    return true;
}

bool FrameSource::retrieve(cv::Mat& frame) {
    if (decoder_) {
        if (!timed_)
            return false;
        frame = decoder_->bgr();
        return !frame.empty();
    }
    try {
        if (!cap_.retrieve(frame) || frame.empty())
            return false;
        frame = turned_upright(frame, turn_);
        return true;
    } catch (const cv::Exception&) {
        return false;
    }
}

bool FrameSource::read(cv::Mat& frame) {
    return grab() && retrieve(frame);
}

bool FrameSource::seek(double index) {
    const bool timed_before_seek = timed_ && !sought_;
    timed_ = false;
    position_ms_ = 0;
    if (decoder_) {
        // The window reads the frame it has just grabbed again after a failed recognition: the
        // decoder still holds it. That is exact even where a splice's time stamps start again.
        if (index == next_index_ - 1 && timed_before_seek) {
            sought_ = true;
            next_index_ = index;
            return true;
        }
        if (!(index >= 0))
            return false;
        next_index_ = index;
        // Where a splice's time stamps start again, a time is found in each part: the frames
        // are counted from the first instead.
        spliced_ = spliced_ || decoder_->stamps_restarted();
        if (spliced_) {
            auto fresh = std::make_unique<VideoDecoder>();
            if (!fresh->open(path_, nullptr))
                return sought_ = false;
            decoder_ = std::move(fresh);
            sought_ = true;
            for (double i = 0; sought_ && i <= index; ++i)
                sought_ = decoder_->next();
            return sought_;
        }
        // Frame `index` is the first whose time is past the middle of the frame before it.
        const double rate = fps();
        sought_ = rate > 0 && decoder_->seek(std::max(0.0, (index - 0.5) / rate));
        return sought_;
    }
    try {
        return cap_.set(cv::CAP_PROP_POS_FRAMES, index);
    } catch (const cv::Exception&) {
        return false;
    }
}

double FrameSource::next_index() const {
    return decoder_ ? next_index_ : cap_.get(cv::CAP_PROP_POS_FRAMES);
}

double FrameSource::position_ms() const {
    return position_ms_;
}

double FrameSource::fps() const {
    const double rate = cap_.get(cv::CAP_PROP_FPS);
    return std::isfinite(rate) && rate > 0 ? rate : 0.0;
}

int FrameSource::whole_fps() const {
    return static_cast<int>(std::min<long long>(whole(cap_.get(cv::CAP_PROP_FPS)), INT_MAX));
}

long long FrameSource::frame_count() const {
    return whole(cap_.get(cv::CAP_PROP_FRAME_COUNT));
}

FrameInfo FrameSource::grabbed() const {
    FrameInfo info;
    info.next_index = next_index();
    info.ms = position_ms();
    info.whole_fps = whole_fps();
    info.fps = fps();
    return info;
}

} // namespace tavrix
