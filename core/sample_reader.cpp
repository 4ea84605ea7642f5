#include "sample_reader.h"

#include "core/collector.h"
#include "imaging/fit.h"

#include <algorithm>

namespace tavrix {

SampleReader::SampleReader(Sampling sampling, int band_top, int band_height)
    : policy_(make_sampling_policy(sampling)), band_top_(band_top), band_height_(band_height) {}

std::optional<QString> SampleReader::open(const QString& path) {
    frames_read_ = samples_ = 0;
    last_ = FrameInfo();
    first_frame_.release();
    ended_ = false;
    const std::optional<QString> error = source_.open(path);
    announced_ = error ? 0 : source_.frame_count();
    return error;
}

Sample SampleReader::make_sample(const cv::Mat& frame, const FrameInfo& info,
                                 const Stamp& position) const {
    Sample sample;
    sample.info = info;
    sample.position = position;
    try {
        sample.fitted = img_resize(frame);
        sample.crop = cut_display_band(sample.fitted, band_top_, band_height_);
    } catch (const cv::Exception& e) {
        sample.fitted.release();
        sample.crop.release();
        sample.unfit = QString::fromUtf8(e.what());
    }
    return sample;
}

SampleReader::Step SampleReader::step(Sample& sample) {
    if (ended_)
        return Step::end;
    if (!source_.grab()) {
        ended_ = true;
        source_.release();
        if (samples_ == 0 && !first_frame_.empty()) {
            ++samples_;
            sample = make_sample(first_frame_, first_info_, Stamp{});
            first_frame_.release();
            return Step::sample;
        }
        return Step::end;
    }
    ++frames_read_;
    const FrameInfo info = source_.grabbed();
    last_ = info;

    const bool wanted = policy_->wants(info);
    // The first frame is kept in case no other frame is ever sampled; only the sampled ones and
    // this one are converted.
    const bool keep_first = frames_read_ == 1 && !wanted;
    if (!wanted && !keep_first)
        return Step::frame;
    cv::Mat frame;
    if (!source_.retrieve(frame))
        return Step::frame;
    if (keep_first) {
        first_frame_ = frame.clone();
        first_info_ = info;
        return Step::frame;
    }
    first_frame_.release();
    ++samples_;
    sample = make_sample(frame, info, sample_stamp(info));
    return Step::sample;
}

std::optional<double> SampleReader::stopped_early_at_ms() const {
    // Containers announce an estimate of their frame count: only a read that stops well before
    // it is a cut-off or damaged file rather than the end of the video.
    const double rate = last_.fps;
    if (announced_ <= 0 || frames_read_ == 0 ||
        last_.next_index + std::max(rate, 5.0) + 2 >= static_cast<double>(announced_))
        return std::nullopt;
    return 1000.0 * last_.next_index / std::max(rate, 1.0);
}

} // namespace tavrix
