#include "subtitles/still_picture.h"

#include <opencv2/imgproc.hpp>
#include <utility>

namespace tavrix {

namespace {

// A pixel this far from its median in luma has changed; compression noise on a still subtitle
// at a few hundred kbit/s stays within it on most frames.
constexpr int kChanged = 40;
// A pixel that changed on more than this share of the frames moved.
constexpr double kMovedShare = 0.3;

} // namespace

StillPicture still_picture(const std::vector<cv::Mat>& frames) {
    StillPicture still;
    if (frames.empty())
        return still;
    for (const cv::Mat& frame : frames)
        if (frame.type() != CV_8UC1 || frame.size() != frames.front().size())
            return still;
    // An odd-even transposition sort of whole pictures: every pixel's values end up in order
    // across the pictures, with vectorised min and max doing the work.
    std::vector<cv::Mat> sorted;
    for (const cv::Mat& frame : frames)
        sorted.push_back(frame.clone());
    const size_t n = sorted.size();
    cv::Mat low, high;
    for (size_t pass = 0; pass < n; ++pass)
        for (size_t i = pass % 2; i + 1 < n; i += 2) {
            cv::min(sorted[i], sorted[i + 1], low);
            cv::max(sorted[i], sorted[i + 1], high);
            std::swap(sorted[i], low);
            std::swap(sorted[i + 1], high);
        }
    still.middle = sorted[n / 2];

    cv::Mat changes(still.middle.size(), CV_8U, cv::Scalar(0)), difference;
    for (const cv::Mat& frame : frames) {
        cv::absdiff(frame, still.middle, difference);
        changes += (difference > kChanged) / 255;
    }
    still.moving = changes > kMovedShare * double(n);
    // A moving pattern matches its median now and then by chance, in specks; a subtitle's
    // strokes are wider than one pixel.
    cv::medianBlur(still.moving, still.moving, 3);
    still.moving_share = double(cv::countNonZero(still.moving)) / double(still.moving.total());
    return still;
}

cv::Mat still_part(const StillPicture& still) {
    cv::Mat out = still.middle.clone();
    if (!still.moving.empty())
        out.setTo(0, still.moving);
    return out;
}

cv::Mat mean_picture(const std::vector<cv::Mat>& frames) {
    if (frames.empty())
        return {};
    cv::Mat sum(frames.front().size(), CV_32F, cv::Scalar(0));
    for (const cv::Mat& frame : frames) {
        if (frame.type() != CV_8UC1 || frame.size() != sum.size())
            return {};
        cv::accumulate(frame, sum);
    }
    cv::Mat mean;
    sum.convertTo(mean, CV_8U, 1.0 / double(frames.size()));
    return mean;
}

} // namespace tavrix
