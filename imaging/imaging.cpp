/*
 * Converts an OpenCV picture for display by Qt.
 */
#include "imaging.h"

#include <QImage>
#include <opencv2/imgproc.hpp>

namespace tavrix {

QPixmap img_np_to_QPixmap(const cv::Mat& image) {
    cv::Mat rgb;
    cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
    // `wrapped` borrows the pixels of `rgb`, whose step tells Qt where each row starts.
    const QImage wrapped(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step),
                         QImage::Format_RGB888);
    return QPixmap::fromImage(wrapped.copy());
}

} // namespace tavrix
