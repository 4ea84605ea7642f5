#pragma once

#include <QByteArray>
#include <opencv2/core.hpp>

namespace tavrix {

// The picture (8-bit gray, BGR or BGRA) as a baseline JPEG file of the given quality, as
// OpenCV's encoder writes it with the same quality: libjpeg's defaults, 4:2:0 chroma. Empty
// for an empty picture or one of another kind, or when the encoder fails.
QByteArray jpeg_bytes(const cv::Mat& picture, int quality = 95);

} // namespace tavrix
