#include "subtitles/band_signature.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace tavrix {

namespace {

// Luma of subtitle strokes and of their outline, in the video's limited range (16..235).
constexpr int kBright = 165;
constexpr int kDark = 85;
constexpr int kLooseBright = 125;
constexpr int kLooseDark = 115;
// Half a stroke plus its outline, in analysis pixels (the display's scale).
constexpr int kReach = 5;
// Column blocks about one character wide.
constexpr int kBlock = 32;
// Strokes that keep this share of their contrast against their outline are still there.
constexpr double kSameContrast = 0.88;

cv::Mat dark_towards(const cv::Mat& dark, cv::Size kernel, cv::Point anchor) {
    cv::Mat out;
    cv::dilate(dark, out, cv::Mat::ones(kernel, CV_8U), anchor);
    return out;
}

} // namespace

Signature make_signature(const cv::Mat& luma, cv::Size analysis_size) {
    Signature s;
    if (luma.empty() || analysis_size.area() <= 0)
        return s;
    cv::resize(luma, s.gray, analysis_size, 0, 0, cv::INTER_LINEAR);
    cv::Mat bright, dark;
    cv::compare(s.gray, kBright, bright, cv::CMP_GE);
    cv::compare(s.gray, kDark, dark, cv::CMP_LE);
    const cv::Mat left = dark_towards(dark, {kReach + 1, 1}, {kReach, 0});
    const cv::Mat right = dark_towards(dark, {kReach + 1, 1}, {0, 0});
    const cv::Mat above = dark_towards(dark, {1, kReach + 1}, {0, kReach});
    const cv::Mat below = dark_towards(dark, {1, kReach + 1}, {0, 0});
    s.mask = bright & ((left & right) | (above & below));
    s.count = cv::countNonZero(s.mask);
    // The same test with thresholds halfway to the other side: compression noise moves a
    // stroke pixel across one of the strict thresholds, seldom across these.
    cv::Mat lit, dim;
    cv::compare(s.gray, kLooseBright, lit, cv::CMP_GE);
    cv::compare(s.gray, kLooseDark, dim, cv::CMP_LE);
    s.loose = lit & ((dark_towards(dim, {kReach + 1, 1}, {kReach, 0}) &
                      dark_towards(dim, {kReach + 1, 1}, {0, 0})) |
                     (dark_towards(dim, {1, kReach + 1}, {0, kReach}) &
                      dark_towards(dim, {1, kReach + 1}, {0, 0})));
    cv::dilate(s.mask, s.outline, cv::Mat::ones(3, 3, CV_8U));
    s.outline &= ~s.mask & dark;
    return s;
}

namespace {

cv::Mat grown(const cv::Mat& mask, int size) {
    cv::Mat out;
    cv::dilate(mask, out, cv::Mat::ones(size, size, CV_8U));
    return out;
}

// Whether some character-wide column block holds at least `least` pixels of `found` and a
// fifth of `of`'s pixels there.
bool block_share(const cv::Mat& found, const cv::Mat& of, int least) {
    const int cols = found.cols;
    for (int x = 0; x < cols; x += kBlock / 2) {
        const cv::Range range(x, std::min(cols, x + kBlock));
        const int count = cv::countNonZero(found.colRange(range));
        if (count >= least && count * 5 >= cv::countNonZero(of.colRange(range)))
            return true;
    }
    return false;
}

// Strokes of `a` that `b` no longer shows, not even a pixel away. A stroke is bright between
// dark outline on both sides; a bright background behind a vanished stroke is not.
bool strokes_gone(const Signature& a, const Signature& b) {
    const cv::Mat gone = a.mask & ~grown(b.loose, 3);
    const int cols = gone.cols;
    for (int x = 0; x < cols; x += kBlock / 2) {
        const cv::Range range(x, std::min(cols, x + kBlock));
        const cv::Mat lost = gone.colRange(range);
        const int count = cv::countNonZero(lost);
        if (count < 8 || count * 5 < cv::countNonZero(a.mask.colRange(range)))
            continue;
        // A bright background moving up to a stroke can make it look unoutlined, yet the
        // character's strokes stand out from its outline as much as before; a character
        // replaced by another does not.
        const cv::Mat outline = a.outline.colRange(range);
        const cv::Mat strokes = a.mask.colRange(range);
        if (a.gray.size() == b.gray.size() && cv::countNonZero(outline) > 0) {
            const double before = cv::mean(a.gray.colRange(range), strokes)[0] -
                                  cv::mean(a.gray.colRange(range), outline)[0];
            const double now = cv::mean(b.gray.colRange(range), strokes)[0] -
                               cv::mean(b.gray.colRange(range), outline)[0];
            if (before > 0 && now >= kSameContrast * before)
                continue;
        }
        return true;
    }
    return false;
}

// Strokes of `b` away from any of `a`'s. Near them, a moving background seen through the gaps
// of unchanged strokes looks like strokes too; a character replaced in place is caught by its
// old strokes going instead.
bool strokes_appeared(const Signature& a, const Signature& b) {
    return block_share(b.mask & ~grown(a.mask, 2 * kReach + 3), b.mask, 30);
}

} // namespace

bool text_changed(const Signature& a, const Signature& b) {
    if (a.gray.size() != b.gray.size())
        return true;
    return strokes_gone(a, b) || strokes_appeared(a, b);
}

bool strokes_within(const Signature& part, const Signature& whole) {
    return part.gray.size() == whole.gray.size() && !strokes_gone(part, whole);
}

double stroke_contrast(const Signature& frame, const Signature& reference) {
    if (frame.gray.size() != reference.mask.size() || reference.count == 0 ||
        cv::countNonZero(reference.outline) == 0)
        return 0;
    return cv::mean(frame.gray, reference.mask)[0] - cv::mean(frame.gray, reference.outline)[0];
}

} // namespace tavrix
