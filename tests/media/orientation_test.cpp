#include "media/orientation.h"

extern "C" {
#include <libavutil/display.h>
}

#include <gtest/gtest.h>

namespace tavrix {
namespace {

// Display matrices as muxers write them, for a turn clockwise (a phone's portrait clip: 90, which
// ffprobe shows as a rotation of -90). Only quarter turns of an unmirrored picture are turned.
TEST(Orientation, ATurnIsReadFromTheDisplayMatrix) {
    struct Case {
        double written;
        bool mirrored;
        int clockwise;
    };
    for (const Case& c :
         {Case{0, false, 0}, Case{90, false, 90}, Case{-90, false, 270}, Case{180, false, 180},
          Case{-180, false, 180}, Case{270, false, 270}, Case{450, false, 90},
          Case{90.4, false, 90}, Case{45, false, 0}, Case{90, true, 0}}) {
        SCOPED_TRACE(testing::Message() << c.written << (c.mirrored ? " mirrored" : ""));
        int32_t matrix[9];
        av_display_rotation_set(matrix, c.written);
        if (c.mirrored)
            av_display_matrix_flip(matrix, 1, 0);
        EXPECT_EQ(clockwise_turn(matrix), c.clockwise);
    }
    EXPECT_EQ(clockwise_turn(nullptr), 0);
}

} // namespace
} // namespace tavrix
