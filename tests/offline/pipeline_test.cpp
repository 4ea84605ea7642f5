#include "ocr/offline/pipeline.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace tavrix::offline {
namespace {

// Per step, the class that wins (with probability 0.9).
std::vector<float> steps_of(const std::vector<int>& winners, int classes) {
    std::vector<float> p(winners.size() * size_t(classes), 0.1f / float(classes));
    for (size_t t = 0; t < winners.size(); ++t)
        p[t * size_t(classes) + size_t(winners[t])] = 0.9f;
    return p;
}

TEST(CtcGreedyDecode, MergesRepeatsAndDropsBlanks) {
    const QStringList charset = {"你", "好", "a", " "};
    struct Case {
        std::vector<int> winners;
        QString text;
    } cases[] = {
        {{0, 0, 0}, ""},          {{1, 1, 1, 2, 2}, "你好"},
        {{1, 0, 1}, "你你"}, // a blank between two equal characters keeps both
        {{0, 3, 4, 3, 0}, "a a"}, {{2, 0, 0, 2, 2, 0}, "好好"},
    };
    for (const auto& c : cases) {
        const auto p = steps_of(c.winners, 5);
        const Decoded d = ctc_greedy_decode(p.data(), int(c.winners.size()), 5, charset);
        EXPECT_EQ(d.text, c.text);
        EXPECT_FLOAT_EQ(d.confidence, c.text.isEmpty() ? 0.f : 0.9f);
    }
}

TEST(CtcGreedyDecode, ConfidenceIsTheMeanOfTheKeptCharacters) {
    const QStringList charset = {"x", "y"};
    const std::vector<float> p = {0.2f, 0.8f, 0.0f,  // x at 0.8
                                  0.9f, 0.1f, 0.0f,  // blank, not counted
                                  0.1f, 0.0f, 0.4f}; // y at 0.4 (still the largest)
    const Decoded d = ctc_greedy_decode(p.data(), 3, 3, charset);
    EXPECT_EQ(d.text, "xy");
    EXPECT_NEAR(d.confidence, 0.6f, 1e-6);
}

TEST(ReadingOrder, RowsTopToBottomThenLeftToRight) {
    auto box = [](float x, float y, float w, float h) {
        return cv::RotatedRect(cv::Point2f(x + w / 2, y + h / 2), cv::Size2f(w, h), 0);
    };
    // Right box of the first row a little higher than its left neighbour; the second row's
    // boxes listed before the first row's.
    const std::vector<cv::RotatedRect> boxes = {box(700, 62, 200, 40), box(100, 60, 200, 40),
                                                box(600, 8, 200, 40), box(100, 12, 300, 40)};
    EXPECT_EQ(reading_order(boxes), (std::vector<size_t>{3, 2, 1, 0}));
    EXPECT_TRUE(reading_order({}).empty());
}

TEST(TextBoxes, KeepsConfidentRegionsAndGrowsThemBack) {
    cv::Mat probability(64, 320, CV_32F, cv::Scalar(0));
    probability(cv::Rect(40, 20, 200, 20)).setTo(0.9); // text
    probability(cv::Rect(260, 20, 40, 20))
        .setTo(0.45); // above the pixel threshold, below the box score
    const auto boxes = text_boxes(probability, 1.0, cv::Size(320, 50));
    ASSERT_EQ(boxes.size(), 1u);
    const cv::Rect2f r = boxes[0].boundingRect2f();
    // Grown by area * 1.5 / perimeter = 4000 * 1.5 / 440 = 13.6 on each side, cut at the crop.
    EXPECT_NEAR(r.x, 40 - 13.6, 1.5);
    EXPECT_NEAR(r.width, 200 + 27.3, 3);
    EXPECT_NEAR(r.y, 20 - 13.6, 1.5);
    EXPECT_NEAR(r.br().y, 50, 0.01); // the crop is 50 high, the map padded to 64

    // With a shrunk crop the boxes come back in crop coordinates.
    const auto scaled = text_boxes(probability, 0.5, cv::Size(640, 100));
    ASSERT_EQ(scaled.size(), 1u);
    EXPECT_NEAR(scaled[0].boundingRect2f().x, 2 * (40 - 13.6), 3);
}

TEST(ModelInputs, AreSizedAndScaledForTheNetworks) {
    const cv::Mat crop(70, 1000, CV_8UC3, cv::Scalar(255, 0, 128));
    const DetectionInput det = detection_input(crop);
    ASSERT_EQ(det.blob.dims, 4);
    EXPECT_EQ(det.blob.size[1], 3);
    EXPECT_EQ(det.blob.size[2], 96);
    EXPECT_EQ(det.blob.size[3], 1024);
    EXPECT_NEAR(det.blob.ptr<float>(0, 0)[0], (1.0 - 0.485) / 0.229, 1e-4); // blue
    EXPECT_NEAR(det.blob.ptr<float>(0, 1)[0], (0.0 - 0.456) / 0.224, 1e-4); // green
    EXPECT_EQ(det.blob.ptr<float>(0, 0)[1023], 0.f);                        // padding

    const cv::Mat line(24, 48, CV_8UC3, cv::Scalar(255, 0, 128));
    const cv::Mat rec = recognition_input(line);
    ASSERT_EQ(rec.dims, 4);
    EXPECT_EQ(rec.size[2], 48);
    EXPECT_EQ(rec.size[3], 320); // 96 wide after scaling, padded to the least width
    EXPECT_NEAR(rec.ptr<float>(0, 0)[0], 1.0, 1e-5);
    EXPECT_NEAR(rec.ptr<float>(0, 1)[0], -1.0, 1e-5);
    EXPECT_EQ(rec.ptr<float>(0, 0)[200], 0.f);

    const cv::Mat long_line(40, 2000, CV_8UC3, cv::Scalar(0, 0, 0));
    EXPECT_EQ(recognition_input(long_line).size[3], 2400);
}

} // namespace
} // namespace tavrix::offline
