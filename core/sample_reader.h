#pragma once

#include "core/frame_source.h"
#include "core/sampling.h"
#include "mainwindow/recognition.h"

#include <QString>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>

namespace tavrix {

// A frame chosen for reading, fitted into the display, with the band cut out of it.
struct Sample {
    FrameInfo info;
    Stamp position; // the frame's time, floored to whole seconds
    cv::Mat fitted; // the frame as the display shows it
    cv::Mat crop;   // the band's rows of `fitted`; empty when the band lies off the picture
    QString unfit;  // why the frame could not be fitted; `fitted` and `crop` are empty then
};

// Reads a source frame by frame and hands out its samples. One frame per step, so that a
// caller can space the steps (the window's timer) or run them back to back (the command line).
class SampleReader {
public:
    SampleReader(Sampling sampling, int band_top, int band_height);

    // Opens `path`; on failure, why.
    std::optional<QString> open(const QString& path);

    enum class Step {
        frame,  // a frame was read and passed over
        sample, // a frame was read and is to be read for text
        end,    // no more frames
    };
    // Reads the next frame. At the end of a source that gave no sample (a still picture, a clip
    // shorter than a sampling period) its first frame is handed out as the one sample, at 0 s.
    Step step(Sample& sample);

    long long frames_read() const { return frames_read_; }
    long long samples() const { return samples_; }
    // The frame count the container announces; 0 when it does not say.
    long long frame_count() const { return announced_; }
    // The time of the last frame read.
    double position_ms() const { return last_.ms; }
    // The time of the last frame read, when reading stopped well before the announced end.
    std::optional<double> stopped_early_at_ms() const;

private:
    Sample make_sample(const cv::Mat& frame, const FrameInfo& info, const Stamp& position) const;

    FrameSource source_;
    std::unique_ptr<SamplingPolicy> policy_;
    int band_top_;
    int band_height_;
    long long announced_ = 0;
    long long frames_read_ = 0;
    long long samples_ = 0;
    FrameInfo last_;
    cv::Mat first_frame_;
    FrameInfo first_info_;
    bool ended_ = false;
};

} // namespace tavrix
