#pragma once

#include "imaging/fit.h"

#include <QPixmap>
#include <opencv2/core.hpp>

namespace tavrix {

// An independent pixmap of an 8-bit 3-channel BGR image.
QPixmap img_np_to_QPixmap(const cv::Mat& image);

} // namespace tavrix
