#include "subtitles/overlay.h"

#include "media/video_decoder.h"

#include <cmath>
#include <opencv2/imgproc.hpp>

namespace tavrix {

namespace {

// Places of the video looked at, each at the key frame before it, and the fewest different
// frames that tell: a short video has too few key frames (one in ten seconds is common) and
// gives the same frame for several places.
constexpr int kPlaces = 16;
constexpr int kFewestLooks = 8;
// Over a shorter video a subtitle that lasts could be taken for text that stays.
constexpr double kShortestVideo = 60;
// A pixel that passes for a stroke at this share of the places, at least, is text that stays:
// no subtitle lasts that long, and a moving picture's stroke-like specks move. Pixels are
// counted as they are, not with their neighbours: a dense pattern has a stroke near every
// pixel at every place.
constexpr double kStayingShare = 0.9;
// Looks that must show the overlay with hardly a stroke beside it, between subtitles.
constexpr int kFewestLooksAlone = 2;
// The most of the band an overlay may cover.
constexpr double kMostOverlayShare = 0.2;
// How far the overlay reaches past its strokes: their outline, as the band's signature takes it.
constexpr int kOutlineReach = 5;

} // namespace

cv::Mat overlay_of(const std::vector<cv::Mat>& looks) {
    if (int(looks.size()) < kFewestLooks)
        return {};
    cv::Mat seen(looks.front().size(), CV_16U, cv::Scalar(0));
    for (const cv::Mat& look : looks) {
        if (look.size() != seen.size() || look.type() != CV_8U)
            return {};
        cv::add(seen, look / 255, seen, cv::noArray(), CV_16U);
    }
    cv::Mat staying;
    cv::compare(seen, std::ceil(kStayingShare * double(looks.size())), staying, cv::CMP_GE);
    if (cv::countNonZero(staying) < kMinStrokePixels)
        return {};
    cv::Mat overlay;
    cv::dilate(staying, overlay,
               cv::Mat::ones(2 * kOutlineReach + 1, 2 * kOutlineReach + 1, CV_8U));
    // Blacking out much of the band would take the subtitles with it: a picture that keeps
    // that much stroke-like detail in place is left as it is.
    if (cv::countNonZero(overlay) > kMostOverlayShare * double(overlay.total()))
        return {};
    int alone = 0;
    for (const cv::Mat& look : looks)
        if (cv::countNonZero(look & ~overlay) < kMinStrokePixels)
            ++alone;
    return alone >= kFewestLooksAlone ? overlay : cv::Mat();
}

cv::Mat find_overlay(const QString& video, const SourceBand& rows, cv::Size analysis) {
    VideoDecoder decoder;
    QString error;
    if (rows.source_rows <= 0 || analysis.area() <= 0 || !decoder.open(video, &error))
        return {};
    const double duration = decoder.duration();
    if (!(duration >= kShortestVideo))
        return {};
    std::vector<cv::Mat> looks;
    double last_time = -1;
    for (int i = 0; i < kPlaces; ++i) {
        // The key frame at or before each place is near enough, and cheap to get to.
        if (!decoder.seek(duration * (i + 0.5) / kPlaces, false) || decoder.time() == last_time)
            continue;
        last_time = decoder.time();
        const Signature signature =
            make_signature(decoder.luma_rows(rows.source_top, rows.source_rows), analysis,
                           decoder.colour_rows(rows.source_top, rows.source_rows));
        if (signature.mask.size() != analysis)
            continue;
        looks.push_back(signature.mask);
    }
    return overlay_of(looks);
}

void leave_out(Signature& signature, const cv::Mat& overlay) {
    if (overlay.empty() || overlay.size() != signature.mask.size())
        return;
    signature.mask.setTo(0, overlay);
    signature.loose.setTo(0, overlay);
    signature.outline.setTo(0, overlay);
    signature.count = cv::countNonZero(signature.mask);
}

} // namespace tavrix
