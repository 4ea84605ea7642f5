#pragma once

#include <QString>
#include <cstdint>
#include <opencv2/core.hpp>

struct AVStream;

namespace tavrix {

// How far clockwise a player turns a stored picture to show it, from the container's display
// matrix (nine 16.16 and 2.30 fixed-point numbers, as libavutil keeps them): 0, 90, 180 or 270.
// A phone's portrait clip is stored on its side with a quarter turn. No matrix, a turn that is
// not a quarter's multiple and a mirroring all give 0.
int clockwise_turn(const int32_t* display_matrix);

// The turn of a stream opened with libavformat.
int display_turn(const AVStream* stream);

// `stored` as it is shown after a clockwise turn of `turn` degrees (a new picture, or `stored`
// itself for no turn).
cv::Mat turned_upright(const cv::Mat& stored, int turn);

// The part of a stored picture of `stored` size that shows as rows [top, top + rows) once
// turned by `turn`: rows of it, or for a quarter turn columns.
cv::Rect stored_part_of_shown_rows(cv::Size stored, int turn, int top, int rows);

} // namespace tavrix
