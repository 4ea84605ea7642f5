#pragma once

#include <opencv2/core.hpp>

namespace tavrix {

// Fits an 8-bit image into the 1280 x 720 display area, keeping its aspect ratio: 1280 wide
// when it is at least as wide as 16:9, 720 high otherwise. Throws cv::Exception when the
// fitted width or height would be 0.
cv::Mat img_resize(const cv::Mat& image);

} // namespace tavrix
