/*
 * Checks how images are fitted into the 1280 x 720 display area and how a BGR matrix becomes a
 * pixmap. One table of sizes drives the fitting test, where the smaller of the two scale factors
 * decides; separate tests cover images that cannot be fitted and the copying of pixels.
 */
#include "imaging/imaging.h"

#include <QImage>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

struct FitCase {
    int width, height;
    int fitted_width, fitted_height;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height;
}

class ImgResize : public testing::TestWithParam<FitCase> {};

TEST_P(ImgResize, FitsIntoTheDisplayArea) {
    const FitCase c = GetParam();
    const cv::Mat fitted = img_resize(cv::Mat(c.height, c.width, CV_8UC3, cv::Scalar(1, 2, 3)));
    EXPECT_EQ(fitted.cols, c.fitted_width);
    EXPECT_EQ(fitted.rows, c.fitted_height);
    EXPECT_EQ(fitted.type(), CV_8UC3);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImgResize,
                         testing::Values(FitCase{960, 540, 1280, 720},  // enlarged
                                         FitCase{1920, 1080, 1280, 720},
                                         FitCase{640, 480, 960, 720},   // 4:3
                                         FitCase{100, 50, 1280, 640},   // wider than 16:9
                                         FitCase{720, 1280, 405, 720},  // portrait
                                         FitCase{960, 408, 1280, 544},  // cinema scope
                                         FitCase{1280, 1, 1280, 1},     // as thin as fits
                                         FitCase{1, 720, 1, 720}));

// For 1281 x 1 the scale is 1280/1281, which leaves less than one whole row; 1 x 721 loses its
// single column likewise.
TEST(ImgResize, RejectsAnImageTooThinToFit) {
    EXPECT_THROW(img_resize(cv::Mat(1, 1281, CV_8UC3)), cv::Exception);
    EXPECT_THROW(img_resize(cv::Mat(721, 1, CV_8UC3)), cv::Exception);
}

TEST(ImgNpToQPixmap, SwapsBlueAndRedAndOwnsItsPixels) {
    cv::Mat image(4, 6, CV_8UC3, cv::Scalar(255, 0, 0)); // pure blue in BGR order
    image.at<cv::Vec3b>(1, 2) = cv::Vec3b(0, 128, 255);  // orange
    const QPixmap pixmap = img_np_to_QPixmap(image);
    // Overwriting the matrix after the conversion shows whether the pixmap still depends on its
    // memory. Matrix positions are (row, column) and pixmap positions (x, y), so (1, 2) above is
    // (2, 1) below.
    image.setTo(cv::Scalar::all(0));

    const QImage shown = pixmap.toImage();
    ASSERT_EQ(shown.size(), QSize(6, 4));
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(0, 0, 255));
    EXPECT_EQ(shown.pixelColor(2, 1), QColor(255, 128, 0));
}

} // namespace
} // namespace tavrix
