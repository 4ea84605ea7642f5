/*
 * Reduces a stream's display matrix to a clockwise angle, then applies that angle to pixels and to
 * row ranges. The angle from display_turn is what the last two functions expect as `turn`. Cutting
 * out stored_part_of_shown_rows and passing it to turned_upright gives the same rows as turning
 * the whole picture first, so their cases must change together.
 */
#include "media/orientation.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <cmath>
#include <opencv2/core.hpp>

namespace tavrix {

namespace {

const int32_t* display_matrix(const AVStream* stream) {
    // Shorter side data counts as no matrix, so callers may index all nine entries.
    constexpr size_t kMatrixSize = 9 * sizeof(int32_t);
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 29, 100)
    const AVPacketSideData* side =
        av_packet_side_data_get(stream->codecpar->coded_side_data,
                                stream->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    return side && side->size >= kMatrixSize ? reinterpret_cast<const int32_t*>(side->data)
                                             : nullptr;
#else
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    return data && size >= kMatrixSize ? reinterpret_cast<const int32_t*>(data) : nullptr;
#endif
}

} // namespace

int clockwise_turn(const int32_t* matrix) {
    if (!matrix)
        return 0;
    // A mirrored picture's matrix has a negative determinant; its angle means something else.
    const double determinant = double(matrix[0]) * matrix[4] - double(matrix[1]) * matrix[3];
    if (determinant <= 0)
        return 0;
    // libavutil gives the angle counter-clockwise; players turn the other way by as much.
    const double clockwise = -av_display_rotation_get(matrix);
    if (!std::isfinite(clockwise))
        return 0;
    const long quarters = std::lround(clockwise / 90);
    // One degree of tolerance: 89.5 counts as 90, while 88 gives no turn.
    if (std::abs(clockwise - 90.0 * double(quarters)) > 1)
        return 0;
    // The remainder keeps its sign in C++, hence the added 4: -90 gives -1, then 3, so 270.
    return int(((quarters % 4) + 4) % 4) * 90;
}

int display_turn(const AVStream* stream) {
    return stream ? clockwise_turn(display_matrix(stream)) : 0;
}

cv::Mat turned_upright(const cv::Mat& stored, int turn) {
    if (stored.empty())
        return stored;
    cv::Mat out;
    switch (turn) {
    case 90:
        cv::rotate(stored, out, cv::ROTATE_90_CLOCKWISE);
        return out;
    case 180:
        cv::rotate(stored, out, cv::ROTATE_180);
        return out;
    case 270:
        cv::rotate(stored, out, cv::ROTATE_90_COUNTERCLOCKWISE);
        return out;
    default:
        // The result shares its pixels with `stored`; writing to one changes both.
        return stored;
    }
}

// Nothing is clamped here: top and rows must already lie within the shown height.
cv::Rect stored_part_of_shown_rows(cv::Size stored, int turn, int top, int rows) {
    switch (turn) {
    case 90:
        return {top, 0, rows, stored.height};
    case 180:
        return {0, stored.height - top - rows, stored.width, rows};
    case 270:
        // Shown row 0 is the last stored column: at width 1920, rows 900 to 999 are columns 920 to
        // 1019.
        return {stored.width - top - rows, 0, rows, stored.height};
    default:
        return {0, top, stored.width, rows};
    }
}

} // namespace tavrix
