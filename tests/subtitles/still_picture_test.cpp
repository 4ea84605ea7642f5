#include "subtitles/band_geometry.h"
#include "subtitles/still_picture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace tavrix {
namespace {

// A white bar in a black outline, the middle of the 60 x 200 picture: a subtitle's stroke.
const cv::Rect kFill(70, 24, 60, 12);
const cv::Rect kOutlined(66, 20, 68, 20);

cv::Mat with_subtitle(cv::Mat picture) {
    picture(kOutlined).setTo(20);
    picture(kFill).setTo(235);
    return picture;
}

// Eight frames of a subtitle over `background(i)`, with compression-like noise on everything.
template <typename Background> std::vector<cv::Mat> frames_over(Background background) {
    cv::RNG rng(7);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 8; ++i) {
        cv::Mat frame = with_subtitle(background(i));
        cv::Mat noise(frame.size(), CV_8S);
        rng.fill(noise, cv::RNG::UNIFORM, -15, 16);
        frame.convertTo(frame, CV_16S);
        frame += noise;
        frame.convertTo(frame, CV_8U);
        frames.push_back(frame);
    }
    return frames;
}

// A pattern of black and white cells that scrolls up a row each frame.
cv::Mat scrolling_cells(int frame) {
    cv::RNG rng(3);
    cv::Mat tall(60 + 16, 200 / 2, CV_8U);
    rng.fill(tall, cv::RNG::UNIFORM, 0, 2);
    tall *= 235;
    cv::Mat cells;
    cv::resize(tall, cells, cv::Size(200, tall.rows), 0, 0, cv::INTER_NEAREST);
    return cells.rowRange(frame, frame + 60).clone();
}

TEST(StillPicture, KeepsTheSubtitleAndBlacksOutTheMovingPictureAround) {
    const StillPicture still = still_picture(frames_over(scrolling_cells));
    ASSERT_FALSE(still.middle.empty());
    EXPECT_GT(still.moving_share, 0.6);
    // Nothing of the subtitle moved, outline included, bar the outline's corners the moving
    // cells round off; its fill is the fill, not noise.
    EXPECT_EQ(cv::countNonZero(still.moving(kFill)), 0);
    EXPECT_LE(cv::countNonZero(still.moving(kOutlined)), 4);
    EXPECT_NEAR(cv::mean(still.middle(kFill))[0], 235, 4);
    const cv::Mat part = still_part(still);
    EXPECT_NEAR(cv::mean(part(kFill))[0], 235, 4);
    cv::Mat outline(part.size(), CV_8U, cv::Scalar(0));
    outline(kOutlined).setTo(255);
    outline(kFill).setTo(0);
    EXPECT_NEAR(cv::mean(part, outline)[0], 20, 4);
    // Away from it, where half the pixels are white on any frame, the cells are gone: black,
    // bar those that happened to stay white on most of the frames.
    cv::Mat around = part.clone();
    around(kOutlined).setTo(0);
    EXPECT_LT(cv::countNonZero(around > 128), around.total() / 6);
}

TEST(StillPicture, LeavesAStillPictureAsItIs) {
    const auto gradient = [](int) {
        cv::Mat picture(60, 200, CV_8U);
        for (int x = 0; x < picture.cols; ++x)
            picture.col(x).setTo(40 + x);
        return picture;
    };
    const StillPicture still = still_picture(frames_over(gradient));
    EXPECT_EQ(still.moving_share, 0);
    cv::Mat difference;
    cv::absdiff(still.middle, with_subtitle(gradient(0)), difference);
    EXPECT_LE(cv::norm(difference, cv::NORM_INF), 15);
}

TEST(StillPicture, OneBadFrameNeitherSpoilsTheSubtitleNorCountsAsMoving) {
    std::vector<cv::Mat> frames = frames_over([](int) { return cv::Mat(60, 200, CV_8U, 100); });
    // A frame the encoder smeared: the subtitle's fill there is as dark as its outline.
    frames[3](kFill).setTo(20);
    const StillPicture still = still_picture(frames);
    EXPECT_EQ(cv::countNonZero(still.moving), 0);
    EXPECT_NEAR(cv::mean(still.middle(kFill))[0], 235, 4);
}

TEST(StillPicture, NothingOfNoFramesOrOfFramesThatDoNotMatch) {
    EXPECT_TRUE(still_picture({}).middle.empty());
    EXPECT_TRUE(
        still_picture({cv::Mat(60, 200, CV_8U, 1), cv::Mat(60, 199, CV_8U, 1)}).middle.empty());
    EXPECT_TRUE(still_picture({cv::Mat(60, 200, CV_8UC3)}).middle.empty());
}

TEST(MeanPicture, TakesMostOfTheNoiseOffAStillSubtitle) {
    const auto flat = [](int) { return cv::Mat(60, 200, CV_8U, cv::Scalar(100)); };
    const std::vector<cv::Mat> frames = frames_over(flat);
    const cv::Mat clean = with_subtitle(flat(0));
    const cv::Mat mean = mean_picture(frames);
    ASSERT_EQ(mean.type(), CV_8UC1);
    ASSERT_EQ(mean.size(), clean.size());
    const double noise_of_a_frame = cv::norm(frames[0], clean, cv::NORM_L1) / double(clean.total());
    const double noise_of_the_mean = cv::norm(mean, clean, cv::NORM_L1) / double(clean.total());
    EXPECT_GT(noise_of_a_frame, 6);
    EXPECT_LT(noise_of_the_mean, noise_of_a_frame / 2);
    EXPECT_NEAR(cv::mean(mean(kFill))[0], 235, 3);

    EXPECT_TRUE(mean_picture({}).empty());
    EXPECT_TRUE(mean_picture({cv::Mat(60, 200, CV_8U, 1), cv::Mat(60, 199, CV_8U, 1)}).empty());
    EXPECT_TRUE(mean_picture({cv::Mat(60, 200, CV_8UC3)}).empty());
}

// The band cut from a frame's source rows is the one cut from the whole fitted picture, to the
// rounding of the two resamplers: a reading from either finds the text in the same place.
TEST(FittedBand, IsTheBandCropOfTheWholePicture) {
    struct Case {
        cv::Size source;
        DisplayBand band;
    };
    for (const Case c : {Case{{1920, 1080}, {560, 137}}, Case{{960, 540}, {559, 137}},
                         Case{{960, 408}, {484, 132}}, Case{{640, 480}, {548, 148}},
                         Case{{1280, 720}, {600, 100}}}) {
        SCOPED_TRACE(testing::Message() << c.source.width << "x" << c.source.height);
        cv::Mat picture(c.source, CV_8U);
        cv::RNG(11).fill(picture, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(picture, picture, cv::Size(3, 3), 0);
        cv::Mat bgr;
        cv::cvtColor(picture, bgr, cv::COLOR_GRAY2BGR);
        cv::Mat expected;
        cv::extractChannel(band_crop(bgr, c.band), expected, 0);
        const SourceBand rows = map_band(c.band, c.source);
        const cv::Mat got = fitted_band(
            picture.rowRange(rows.source_top, rows.source_top + rows.source_rows), rows, c.source);
        ASSERT_EQ(got.size(), expected.size());
        cv::Mat difference;
        cv::absdiff(got, expected, difference);
        EXPECT_LT(cv::mean(difference)[0], 1.0);
        EXPECT_LE(cv::norm(difference, cv::NORM_INF), 8);
    }
}

// Rows kept at a smaller scale than a large source's (a 4K picture's at 1920 columns) are sampled
// where the source's own rows would be: over a ramp across or down the picture, whose value is
// where it is sampled, the two bands agree to a hundredth of a source pixel.
TEST(FittedBand, RowsKeptSmallerAreSampledWhereTheSourcesOwnAre) {
    for (const cv::Size source : {cv::Size(3840, 2160), cv::Size(2560, 1440)}) {
        for (const bool across : {true, false}) {
            SCOPED_TRACE(testing::Message() << source.width << (across ? " across" : " down"));
            cv::Mat picture(source, CV_32F);
            for (int y = 0; y < source.height; ++y)
                for (int x = 0; x < source.width; ++x)
                    picture.at<float>(y, x) = float(across ? x : y);
            const SourceBand rows = map_band({560, 137}, source);
            const cv::Mat own =
                picture.rowRange(rows.source_top, rows.source_top + rows.source_rows);
            cv::Mat kept;
            cv::resize(own, kept, cv::Size(1920, int(std::lround(own.rows * 1920.0 / own.cols))), 0,
                       0, cv::INTER_AREA);
            const cv::Mat expected = fitted_band(own, rows, source);
            const cv::Mat got = fitted_band(kept, rows, source);
            ASSERT_EQ(got.size(), expected.size());
            // The columns at either end sample beyond the picture's edge, which either clamps.
            const cv::Rect inside(2, 2, got.cols - 4, got.rows - 4);
            EXPECT_LE(cv::norm(got(inside), expected(inside), cv::NORM_INF), 0.1);
        }
    }
}

} // namespace
} // namespace tavrix
