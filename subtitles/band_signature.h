#pragma once

#include <opencv2/core.hpp>

namespace tavrix {

// A cheap picture of what the band shows in one frame: its luma at half the display's scale and
// the mask of the pixels that look like subtitle strokes (bright or brightly coloured, with dark
// outline or box on both sides within a stroke's width; or near white, with a half-transparent
// box or a shadow on both sides where nothing dark is near).
struct Signature {
    cv::Mat gray;    // CV_8UC1
    cv::Mat mask;    // CV_8UC1, 0 or 255
    cv::Mat loose;   // the same with looser thresholds: what still may be a stroke
    cv::Mat outline; // the dark pixels right around the strokes
    int count = 0;   // pixels set in mask
};

// Makes the signature of a band from its luma rows, scaled to `analysis_size`. With `colour`
// (how far from gray each pixel's colour is, at any resolution covering the same rows), a
// coloured fill too dark for a white subtitle's test counts as strokes where a black outline
// holds it on both sides.
Signature make_signature(const cv::Mat& luma, cv::Size analysis_size,
                         const cv::Mat& colour = cv::Mat());

// How busy the picture behind the band is. A busy one (stroke-like specks over a tenth of the
// band, such as a cellular pattern) leaves specks among the strokes that stay put a while and
// go: there a block counts as gone only where it held a good share of what the densest block
// held, as a subtitle's characters do.
enum class Picture { calm, busy };

// Whether the text of `a` and `b` differs somewhere: any character-wide column block in which
// a fair share of one's stroke pixels are no longer bright in the other. Compression noise
// seldom moves a stroke pixel that far.
bool text_changed(const Signature& a, const Signature& b, Picture picture = Picture::calm);

// Whether `part`'s strokes all lie on `whole`'s (it shows nothing `whole` does not).
bool strokes_within(const Signature& part, const Signature& whole, Picture picture = Picture::calm);

// Whether `frame` showed some character-wide block of `strokes` far more faintly than the rest
// of them: a character that `frame` did not have, however much of the rest it shares. Measured
// on the luma of `strokes`' own pixels, not on any frame's mask, so it holds where a busy
// picture left a subtitle only a few settled stroke pixels to compare by, and where a character
// was replaced by one whose strokes lie within a few pixels of the old one's. Blocks with few
// strokes for their subtitle (a mark, a box's edge) do not count.
bool block_unshown(const Signature& frame, const Signature& strokes);

// How strongly `frame` shows the strokes of `reference`: the luma of the reference's stroke
// pixels minus that of its dark outline pixels, in `frame`. Near 0 on a background alone, as
// neighbouring pixels of a picture are alike.
double stroke_contrast(const Signature& frame, const Signature& reference);

// Fewer stroke pixels than this is a blank band.
constexpr int kMinStrokePixels = 60;

} // namespace tavrix
