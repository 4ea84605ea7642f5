#include "subtitles/band_geometry.h"

#include "mainwindow/recognition.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace tavrix {

cv::Size fitted_size(cv::Size source) {
    const long long w = source.width;
    const long long h = source.height;
    if (w <= 0 || h <= 0)
        return {};
    if (static_cast<double>(w) / h >= 1280.0 / 720.0)
        return {1280, static_cast<int>(h * 1280 / w)};
    return {static_cast<int>(w * 720 / h), 720};
}

SourceBand map_band(const DisplayBand& band, cv::Size source) {
    SourceBand out;
    const cv::Size fitted = fitted_size(source);
    if (fitted.height <= 0 || fitted.width <= 0)
        return out;
    const int picture_top = std::max(0, (720 - fitted.height) / 2);
    const long long first = std::clamp<long long>(band.top - picture_top, 0, fitted.height);
    const long long end = std::clamp<long long>(
        static_cast<long long>(band.top) - picture_top + band.height, 0, fitted.height);
    if (end <= first)
        return out;
    out.fitted_top = int(first);
    out.fitted_rows = int(end - first);
    // A fitted row samples the source around (row + 0.5) * scale; one source row of margin on
    // each side covers the bilinear filter's reach.
    const double scale = double(source.height) / fitted.height;
    const int top = std::max(0, int(std::floor(first * scale)) - 1);
    const int bottom = std::min(source.height, int(std::ceil(end * scale)) + 1);
    out.source_top = top;
    out.source_rows = bottom - top;
    return out;
}

cv::Mat band_crop(const cv::Mat& bgr_picture, const DisplayBand& band) {
    const cv::Size fitted = fitted_size(bgr_picture.size());
    if (fitted.area() <= 0)
        return {};
    cv::Mat picture;
    cv::resize(bgr_picture, picture, fitted);
    return cut_band(picture, band.top - picture_top_in_display(picture), band.height).clone();
}

cv::Mat fitted_band(const cv::Mat& source_rows, const SourceBand& rows, cv::Size source) {
    const cv::Size fitted = fitted_size(source);
    if (source_rows.empty() || rows.fitted_rows <= 0 || fitted.area() <= 0)
        return {};
    // Where cv::resize samples the source for each fitted pixel, pixel centres mapped onto
    // pixel centres, brought to the rows at hand; rows kept at a smaller scale than the
    // source's (`kx`, `ky`) are sampled where those source pixels went.
    const double sx = double(source.width) / fitted.width;
    const double sy = double(source.height) / fitted.height;
    const double kx = double(source_rows.cols) / source.width;
    const double ky = rows.source_rows > 0 ? double(source_rows.rows) / rows.source_rows : 1.0;
    const cv::Matx23d to_source(kx * sx, 0, 0.5 * kx * sx - 0.5, 0, ky * sy,
                                ky * ((rows.fitted_top + 0.5) * sy - rows.source_top) - 0.5);
    cv::Mat out;
    cv::warpAffine(source_rows, out, to_source, cv::Size(fitted.width, rows.fitted_rows),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    return out;
}

} // namespace tavrix
