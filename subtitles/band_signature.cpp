#include "subtitles/band_signature.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace tavrix {

namespace {

// Luma of subtitle strokes and of their outline, in the video's limited range (16..235).
constexpr int kBright = 165;
constexpr int kDark = 85;
// Half a stroke plus its outline, in analysis pixels (half the display's scale).
constexpr int kReach = 4;
// Column blocks about one character wide.
constexpr int kBlock = 16;

cv::Mat dark_towards(const cv::Mat& dark, cv::Size kernel, cv::Point anchor) {
    cv::Mat out;
    cv::dilate(dark, out, cv::Mat::ones(kernel, CV_8U), anchor);
    return out;
}

cv::Mat grown(const cv::Mat& mask) {
    cv::Mat out;
    cv::dilate(mask, out, cv::Mat::ones(3, 3, CV_8U));
    return out;
}

} // namespace

Signature make_signature(const cv::Mat& luma, cv::Size analysis_size) {
    Signature s;
    if (luma.empty() || analysis_size.area() <= 0)
        return s;
    cv::resize(luma, s.gray, analysis_size, 0, 0, cv::INTER_AREA);
    cv::Mat bright, dark;
    cv::compare(s.gray, kBright, bright, cv::CMP_GE);
    cv::compare(s.gray, kDark, dark, cv::CMP_LE);
    const cv::Mat left = dark_towards(dark, {kReach + 1, 1}, {kReach, 0});
    const cv::Mat right = dark_towards(dark, {kReach + 1, 1}, {0, 0});
    const cv::Mat above = dark_towards(dark, {1, kReach + 1}, {0, kReach});
    const cv::Mat below = dark_towards(dark, {1, kReach + 1}, {0, 0});
    s.mask = bright & ((left & right) | (above & below));
    s.count = cv::countNonZero(s.mask);
    return s;
}

namespace {

// Stroke pixels of `a` with no stroke of `b` within a pixel, per column block, against the
// stroke pixels either has there.
bool any_block_gains(const cv::Mat& gained, const cv::Mat& a, const cv::Mat& b) {
    const int cols = gained.cols;
    for (int x = 0; x < cols; x += kBlock / 2) {
        const cv::Range range(x, std::min(cols, x + kBlock));
        const int diff = cv::countNonZero(gained.colRange(range));
        if (diff < 10)
            continue;
        const int mass =
            std::max(cv::countNonZero(a.colRange(range)), cv::countNonZero(b.colRange(range)));
        if (diff * 10 >= mass * 3)
            return true;
    }
    return false;
}

} // namespace

bool text_changed(const Signature& a, const Signature& b) {
    if (a.mask.size() != b.mask.size())
        return true;
    const cv::Mat appeared = b.mask & ~grown(a.mask);
    const cv::Mat vanished = a.mask & ~grown(b.mask);
    return any_block_gains(appeared, a.mask, b.mask) || any_block_gains(vanished, a.mask, b.mask);
}

bool strokes_within(const Signature& part, const Signature& whole) {
    if (part.mask.size() != whole.mask.size())
        return false;
    const cv::Mat extra = part.mask & ~grown(whole.mask);
    return !any_block_gains(extra, part.mask, whole.mask);
}

double stroke_contrast(const Signature& frame, const Signature& reference) {
    if (frame.gray.size() != reference.mask.size() || reference.count == 0)
        return 0;
    cv::Mat ring;
    cv::dilate(reference.mask, ring, cv::Mat::ones(5, 5, CV_8U));
    ring &= ~reference.mask;
    const double stroke = cv::mean(frame.gray, reference.mask)[0];
    const double outline = cv::countNonZero(ring) ? cv::mean(frame.gray, ring)[0] : 0.0;
    return stroke - outline;
}

} // namespace tavrix
