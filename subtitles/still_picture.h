#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace tavrix {

// What a run of frames showing one subtitle has in common. A subtitle stands still while the
// picture behind it may move: each pixel's middle value over the frames keeps the subtitle and
// drops the compression noise on it, and a pixel far from that value in a good share of the
// frames belongs to the moving picture.
struct StillPicture {
    cv::Mat middle; // each pixel's median over the frames, 8-bit gray
    cv::Mat moving; // 255 where the picture moved
    double moving_share = 0;
};

// `frames` are 8-bit gray pictures of one size; an empty result for none or for mixed sizes.
StillPicture still_picture(const std::vector<cv::Mat>& frames);

// The still picture with what moved made black, the colour nothing of a subtitle's fill is:
// what remains of a busy moving picture is the subtitle, its outline, and the flat parts.
cv::Mat still_part(const StillPicture& still);

// Each pixel's mean over `frames` (8-bit gray pictures of one size), rounded: where the picture
// behind a subtitle stays put, the encoder's noise on its strokes differs from frame to frame
// while the strokes do not, and averaging a dozen frames takes most of it away. An empty result
// for none or for mixed sizes.
cv::Mat mean_picture(const std::vector<cv::Mat>& frames);

} // namespace tavrix
