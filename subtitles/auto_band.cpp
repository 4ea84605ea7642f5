#include "subtitles/auto_band.h"

#include "subtitles/band_geometry.h"
#include "subtitles/band_signature.h"
#include "subtitles/video_decoder.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace tavrix {

namespace {

// A row carries text in a frame when it holds this many stroke pixels (display scale).
constexpr int kRowStrokes = 10;
// Rows with text in at least this share of the frames that show any text are the band's.
constexpr double kShare = 0.25;
// Text rows closer than this (display scale) belong to one band (two lines of a cue).
constexpr int kJoinGap = 28;
// Rows next to the band with text in this share of those frames are a cue's other line.
constexpr double kOtherLineShare = 0.04;
constexpr long long kDecodeAllUpTo = 3000;
// The most of the picture's height a band of subtitles takes.
constexpr double kTallestBand = 0.4;
// Frames between the two looks at one place of the video.
constexpr int kLaterFrame = 2;

} // namespace

BandSearch find_band(const QString& video, int samples) {
    BandSearch search;
    VideoDecoder decoder;
    if (!decoder.open(video, &search.error))
        return search;
    const cv::Size source = decoder.size();
    const cv::Size fitted = fitted_size(source);
    const cv::Size analysis = fitted;
    std::vector<int> rows_with_text(size_t(analysis.height), 0);
    int frames_with_text = 0;
    auto strokes = [&] {
        return make_signature(decoder.luma_rows(0, source.height), analysis).mask;
    };
    // A busy picture (leaves, crowds, a cellular pattern) shows strokes everywhere, but they move
    // while a subtitle stays put: only strokes that a frame shows and a frame a little later
    // shows again, a pixel away at most, count.
    auto count = [&](const cv::Mat& earlier, const cv::Mat& later) {
        ++search.frames_looked_at;
        cv::Mat near_later;
        cv::dilate(later, near_later, cv::Mat::ones(3, 3, CV_8U));
        const cv::Mat kept = earlier & near_later;
        if (cv::countNonZero(kept) < kMinStrokePixels)
            return;
        ++frames_with_text;
        for (int y = 0; y < analysis.height; ++y)
            if (cv::countNonZero(kept.row(y)) >= kRowStrokes)
                ++rows_with_text[size_t(y)];
    };
    const double duration = decoder.duration();
    const long long frames = std::llround(duration * decoder.frame_rate());
    if (frames > 0 && frames <= kDecodeAllUpTo) {
        // A short video is decoded whole (seeking would decode from the same key frame again
        // and again), looking at frames spread over it.
        const long long step = std::max<long long>(1, frames / samples);
        cv::Mat earlier;
        long long later_at = -1;
        for (long long i = 0; decoder.next(); ++i) {
            if (i == later_at) {
                count(earlier, strokes());
                later_at = -1;
            }
            if (later_at < 0 && i % step == step / 2) {
                earlier = strokes();
                later_at = i + kLaterFrame;
            }
        }
    } else {
        // A long one: the key frame at or before each place is near enough.
        double last_time = -1;
        for (int i = 0; i < samples; ++i) {
            if (duration <= 0 ? (i > 0 || !decoder.next())
                              : !decoder.seek(duration * (i + 0.5) / samples, false))
                continue;
            if (decoder.time() == last_time)
                continue;
            last_time = decoder.time();
            const cv::Mat earlier = strokes();
            bool later = true;
            for (int k = 0; k < kLaterFrame && later; ++k)
                later = decoder.next();
            if (later)
                count(earlier, strokes());
        }
    }
    if (frames_with_text == 0)
        return search;
    // Rows of a busy picture show strokes in many frames too: the subtitle's rows show them
    // markedly more often than most rows do.
    std::vector<int> sorted = rows_with_text;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const int usual = sorted[sorted.size() / 2];
    const int needed = std::max(
        {2, int(frames_with_text * kShare + 0.5), usual + int(frames_with_text * kShare + 0.5)});

    // Runs of frequent text rows, joined across small gaps; the busiest wins, lower ones
    // favoured as subtitles sit there.
    int best_top = -1, best_bottom = -1;
    double best_score = 0;
    for (int y = 0; y < analysis.height;) {
        if (rows_with_text[size_t(y)] < needed) {
            ++y;
            continue;
        }
        int top = y, bottom = y, gap = 0;
        double score = 0;
        for (; y < analysis.height && gap <= kJoinGap; ++y) {
            if (rows_with_text[size_t(y)] >= needed) {
                bottom = y;
                gap = 0;
                score += rows_with_text[size_t(y)];
            } else {
                ++gap;
            }
        }
        if (top + bottom > analysis.height)
            score *= 1.5;
        if (score > best_score) {
            best_score = score;
            best_top = top;
            best_bottom = bottom;
        }
    }
    if (best_top < 0)
        return search;
    // Two-line cues are rarer than one-line ones: take in the rows next to the band where text
    // shows now and then.
    const int now_and_then = usual + std::max(1, int(frames_with_text * kOtherLineShare + 0.5));
    for (int y = best_top - 1, gap = 0; y >= 0 && gap <= kJoinGap; --y, ++gap)
        if (rows_with_text[size_t(y)] >= now_and_then)
            best_top = y, gap = 0;
    for (int y = best_bottom + 1, gap = 0; y < analysis.height && gap <= kJoinGap; ++y, ++gap)
        if (rows_with_text[size_t(y)] >= now_and_then)
            best_bottom = y, gap = 0;
    // Subtitles take a line or three; rows with strokes over much of the picture are a busy
    // picture, where no band can be told apart.
    if (best_bottom - best_top + 1 > fitted.height * kTallestBand)
        return search;
    const int picture_top = std::max(0, (720 - fitted.height) / 2);
    const int height = best_bottom - best_top + 1;
    const int room = std::max(8, height / 4);
    const int top = std::max(picture_top, picture_top + best_top - room);
    const int bottom = std::min(picture_top + fitted.height, picture_top + best_bottom + 1 + room);
    search.band = DisplayBand{top, bottom - top};
    return search;
}

} // namespace tavrix
