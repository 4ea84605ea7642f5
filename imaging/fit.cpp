/*
 * Picks the side that limits the scaling, derives the other by integer division, then resizes.
 */
#include "fit.h"

#include <opencv2/imgproc.hpp>

namespace tavrix {

cv::Mat img_resize(const cv::Mat& image) {
    const long long h = image.rows;
    const long long w = image.cols;
    int width = 1280;
    int height = 720;
    // 1920 x 800 (ratio 2.4) becomes 1280 x 533; 640 x 480 becomes 960 x 720.
    if (static_cast<double>(w) / h >= 1280.0 / 720.0)
        height = static_cast<int>(h * 1280 / w);
    else
        width = static_cast<int>(w * 720 / h);
    if (width <= 0 || height <= 0)
        CV_Error(cv::Error::StsBadSize, "image cannot be fitted into the display area");
    cv::Mat fitted;
    cv::resize(image, fitted, cv::Size(width, height));
    return fitted;
}

} // namespace tavrix
