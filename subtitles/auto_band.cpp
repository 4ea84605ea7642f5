#include "subtitles/auto_band.h"

#include "media/video_decoder.h"
#include "subtitles/band_geometry.h"
#include "subtitles/band_signature.h"

#include <algorithm>
#include <cstdlib>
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
// Rows above and below a row that must show text with it.
constexpr int kNeighbourRows = 1;
// Rows between strokes a line's edge may skip.
constexpr int kLineGapRows = 1;
// Rows showing next to no text that part two lines.
constexpr int kLineSpaceRows = 3;
// Rows above and below a row that it is judged with.
constexpr int kAroundRows = 4;
// Two lines of text, from the top of the upper one's strokes to the bottom of the lower one's,
// in heights of one line's strokes (the line spacing of CJK fonts is about 1.75 of them).
constexpr double kTwoLines = 2.75;
constexpr long long kDecodeAllUpTo = 3000;
// The most of the picture's height a band of subtitles takes.
constexpr double kTallestBand = 0.4;
// Looks at each place of the video, and frames between two of them.
constexpr int kLooks = 4;
constexpr int kLaterFrame = 2;

} // namespace

std::optional<TextRows> text_rows(const std::vector<int>& rows_with_text, int frames_with_text) {
    if (frames_with_text <= 0 || rows_with_text.empty())
        return std::nullopt;
    // A line of text is many rows of strokes one above the other; a busy picture's specks that
    // stayed put line up in lone rows (the edges of a pattern's cells). A row counts as often
    // as the rows next to it do, and is judged with the rows around it.
    const int rows = int(rows_with_text.size());
    std::vector<int> with_neighbours(size_t(rows), 0);
    for (int y = 0; y < rows; ++y) {
        const int from = std::max(0, y - kNeighbourRows),
                  to = std::min(rows - 1, y + kNeighbourRows);
        with_neighbours[size_t(y)] =
            *std::min_element(rows_with_text.begin() + from, rows_with_text.begin() + to + 1);
    }
    std::vector<double> often(size_t(rows), 0);
    for (int y = 0; y < rows; ++y) {
        const int from = std::max(0, y - kAroundRows), to = std::min(rows - 1, y + kAroundRows);
        for (int r = from; r <= to; ++r)
            often[size_t(y)] += with_neighbours[size_t(r)];
        often[size_t(y)] /= to - from + 1;
    }
    // Rows of a busy picture show strokes in many frames too: the subtitle's rows show them
    // markedly more often than most rows do.
    std::vector<double> sorted = often;
    std::sort(sorted.begin(), sorted.end());
    const double usual = sorted[sorted.size() / 2];
    const double spread = sorted[sorted.size() * 3 / 4] - usual;
    const double needed = std::max(2.0, usual + frames_with_text * kShare);

    // Runs of frequent text rows, joined across small gaps; the busiest wins, lower ones
    // favoured as subtitles sit there.
    int best_top = -1, best_bottom = -1;
    double best_score = 0;
    for (int y = 0; y < rows;) {
        if (often[size_t(y)] < needed) {
            ++y;
            continue;
        }
        int top = y, bottom = y, gap = 0;
        double score = 0;
        for (; y < rows && gap <= kJoinGap; ++y) {
            if (often[size_t(y)] >= needed) {
                bottom = y;
                gap = 0;
                score += often[size_t(y)];
            } else {
                ++gap;
            }
        }
        if (top + bottom > rows)
            score *= 1.5;
        if (score > best_score) {
            best_score = score;
            best_top = top;
            best_bottom = bottom;
        }
    }
    if (best_top < 0)
        return std::nullopt;
    // The lines' rows: those of the run that show text at least half as often as its busiest
    // row. A line's rows between strokes show it less often than the rest.
    const int peak = *std::max_element(rows_with_text.begin() + best_top,
                                       rows_with_text.begin() + best_bottom + 1);
    int line_top = best_bottom, line_bottom = best_top;
    for (int y = best_top; y <= best_bottom; ++y)
        if (2 * rows_with_text[size_t(y)] >= peak)
            line_top = std::min(line_top, y), line_bottom = std::max(line_bottom, y);
    // Rows that a line's strokes reach only now and then (a brush font's thin tips, the tops and
    // bottoms of a few characters) show text less often than that, yet clearly more often than
    // the picture does: they are the line's too, up to half as far again.
    const double faint = std::max(peak / 4.0, usual + (peak - usual) / 4);
    auto stretch = [&](const int from, int step, int reach) {
        int edge = from;
        for (int y = from + step, gap = 0;
             y >= 0 && y < rows && std::abs(y - from) <= reach && gap <= kLineGapRows; y += step) {
            if (rows_with_text[size_t(y)] >= faint)
                edge = y, gap = 0;
            else
                ++gap;
        }
        return edge;
    };
    // Lines the frames showed one above the other (a bilingual subtitle's two, cues of two lines
    // shown often) are parted by rows that show next to no text: the line height is the tallest
    // one's, and room for one more line of that height is made above the topmost.
    int top_line = line_top, line = 0;
    for (int y = line_top; y <= line_bottom;) {
        int end = y;
        for (int quiet = 0, x = y; x <= line_bottom && quiet < kLineSpaceRows; ++x) {
            if (rows_with_text[size_t(x)] >= faint)
                end = x, quiet = 0;
            else
                ++quiet;
        }
        const int reach = (end - y + 1) / 2;
        const int top = stretch(y, -1, reach), bottom = stretch(end, 1, reach);
        if (y == line_top)
            top_line = top;
        line = std::max(line, bottom - top + 1);
        y = end + 1;
        while (y <= line_bottom && 2 * rows_with_text[size_t(y)] < peak)
            ++y;
    }
    // The frames looked at may all have shown one line, but a cue of two lines grows upwards
    // from it: the band holds one more line above the topmost one seen, measured from the lines'
    // own rows (rows below them taken in next can be a credit under the subtitles, or a busy
    // picture's).
    best_top = std::max(0, std::min(best_top, top_line - int((kTwoLines - 1) * line)));
    // Two-line cues are rarer than one-line ones: take in the rows next to the band where text
    // shows now and then, more often than a busy picture's. Looked for from the top of the room
    // for that line, a second line set further apart than usual is within reach too.
    const double now_and_then =
        usual + std::max({1.0, frames_with_text * kOtherLineShare, 2 * spread});
    for (int y = best_top - 1, gap = 0; y >= 0 && gap <= kJoinGap; --y, ++gap)
        if (often[size_t(y)] >= now_and_then)
            best_top = y, gap = 0;
    for (int y = best_bottom + 1, gap = 0; y < rows && gap <= kJoinGap; ++y, ++gap)
        if (often[size_t(y)] >= now_and_then)
            best_bottom = y, gap = 0;
    // Subtitles take a line or three; rows with strokes over much of the picture are a busy
    // picture, where no band can be told apart.
    if (best_bottom - best_top + 1 > rows * kTallestBand)
        return std::nullopt;
    return TextRows{best_top, best_bottom};
}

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
    // Coloured text counts only in the picture's lower half: a clock, a score or a channel's
    // name drawn in colour on a dark plate is text that stays put too, and sits near the top
    // more often than subtitles do.
    auto strokes = [&] {
        cv::Mat colour = decoder.colour_rows(0, source.height);
        if (!colour.empty())
            colour.rowRange(0, colour.rows / 2).setTo(0);
        return make_signature(decoder.luma_rows(0, source.height), analysis, colour).mask;
    };
    // A busy picture (leaves, crowds, a cellular pattern) shows strokes everywhere, but they move
    // while a subtitle stays put: only strokes that a frame shows and the frames a little later
    // show again on the same pixels count. A pixel's leeway would let a dense pattern through.
    auto count = [&](const cv::Mat& kept) {
        ++search.frames_looked_at;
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
        cv::Mat kept;
        long long next_at = -1, looks_left = 0;
        for (long long i = 0; decoder.next(); ++i) {
            if (i == next_at) {
                kept &= strokes();
                next_at = --looks_left > 0 ? i + kLaterFrame : -1;
                if (looks_left == 0)
                    count(kept);
            }
            if (next_at < 0 && i % step == step / 2) {
                kept = strokes();
                looks_left = kLooks - 1;
                next_at = i + kLaterFrame;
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
            cv::Mat kept = strokes();
            bool later = true;
            for (int look = 1; look < kLooks && later; ++look) {
                for (int k = 0; k < kLaterFrame && later; ++k)
                    later = decoder.next();
                if (later)
                    kept &= strokes();
            }
            if (later)
                count(kept);
        }
    }
    const std::optional<TextRows> found = text_rows(rows_with_text, frames_with_text);
    if (!found)
        return search;
    const int best_top = found->top, best_bottom = found->bottom;
    const int picture_top = std::max(0, (720 - fitted.height) / 2);
    const int height = best_bottom - best_top + 1;
    const int room = std::max(8, height / 4);
    const int top = std::max(picture_top, picture_top + best_top - room);
    const int bottom = std::min(picture_top + fitted.height, picture_top + best_bottom + 1 + room);
    search.band = DisplayBand{top, bottom - top};
    return search;
}

} // namespace tavrix
