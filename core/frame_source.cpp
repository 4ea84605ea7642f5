#include "frame_source.h"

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
    decoder_.reset();
    fps_ = 0;
    frame_count_ = 0;
    path_.clear();
    spliced_ = false;
    sought_ = false;
    next_index_ = 0;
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
    auto decoder = std::make_unique<VideoDecoder>();
    if (!decoder->open(path, nullptr))
        return QStringLiteral("not a video or picture that can be decoded");
    decoder_ = std::move(decoder);
    path_ = path;
    fps_ = decoder_->announced_frame_rate();
    frame_count_ = decoder_->announced_frame_count();
    return std::nullopt;
}

bool FrameSource::grab() {
    if (!decoder_)
        return false;
    if (sought_)
        sought_ = false;
    else if (!decoder_->next())
        return false;
    ++next_index_;
    position_ms_ = decoder_->time() * 1000.0;
    timed_ = true;
    return true;
}

bool FrameSource::retrieve(cv::Mat& frame) {
    if (!decoder_ || !timed_)
        return false;
    frame = decoder_->bgr();
    return !frame.empty();
}

bool FrameSource::read(cv::Mat& frame) {
    return grab() && retrieve(frame);
}

bool FrameSource::seek(double index) {
    const bool timed_before_seek = timed_ && !sought_;
    timed_ = false;
    position_ms_ = 0;
    if (!decoder_)
        return false;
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

double FrameSource::next_index() const {
    return next_index_;
}

double FrameSource::position_ms() const {
    return position_ms_;
}

double FrameSource::fps() const {
    return decoder_ && std::isfinite(fps_) && fps_ > 0 ? fps_ : 0.0;
}

int FrameSource::whole_fps() const {
    return static_cast<int>(std::min<long long>(whole(fps()), INT_MAX));
}

long long FrameSource::frame_count() const {
    return decoder_ && frame_count_ > 0 ? frame_count_ : 0;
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
