#pragma once

#include "subtitles/cue.h"

#include <opencv2/core.hpp>

namespace tavrix {

// The size a frame of `source` size has once fitted into the 1280 x 720 display area, with the
// same integer arithmetic the window uses.
cv::Size fitted_size(cv::Size source);

// Where a display band falls on a source frame.
struct SourceBand {
    int fitted_top = 0;  // first band row on the fitted picture
    int fitted_rows = 0; // band rows on the fitted picture, 0 when the band misses the picture
    int source_top = 0;  // the source rows that cover them
    int source_rows = 0;
};

SourceBand map_band(const DisplayBand& band, cv::Size source);

// The crop the window would cut from a whole BGR picture: fitted, then the band's rows.
cv::Mat band_crop(const cv::Mat& bgr_picture, const DisplayBand& band);

// The same crop from the source rows `rows` maps the band to (`source_rows`, of any type, and
// at the source's scale or scaled down as a whole), as the whole picture fitted would give it.
cv::Mat fitted_band(const cv::Mat& source_rows, const SourceBand& rows, cv::Size source);

} // namespace tavrix
