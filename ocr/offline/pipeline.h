#pragma once

// The image side of the offline engine, apart from the neural networks: what goes into them and
// what is made of what comes out.

#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>
#include <vector>

namespace tavrix::offline {

// Detection input: the BGR crop normalised with the ImageNet mean and deviation and padded with
// zeros to multiples of 32, as a 1 x 3 x H x W blob. `scale` is how much the crop was shrunk.
struct DetectionInput {
    cv::Mat blob; // CV_32F, 4 dimensions
    double scale = 1.0;
};
DetectionInput detection_input(const cv::Mat& bgr);

struct DetectionParams {
    float threshold = 0.3f; // a pixel belongs to text above this probability
    float box_score = 0.6f; // a region is text when its mean probability reaches this
    float unclip_ratio = 1.5f;
};

// Text boxes found in the detection network's probability map (the size of the blob), in the
// coordinates of the crop of size `crop_size` that was shrunk by `scale`.
std::vector<cv::RotatedRect> text_boxes(const cv::Mat& probability, double scale,
                                        cv::Size crop_size, const DetectionParams& params = {});

// Indices of `boxes` in reading order: rows top to bottom, each row left to right.
std::vector<size_t> reading_order(const std::vector<cv::RotatedRect>& boxes);

// The box cut out of the crop, upright.
cv::Mat cut_box(const cv::Mat& bgr, const cv::RotatedRect& box);

// Recognition input: the line scaled to height 48, at least 320 wide, mapped to [-1, 1] and
// padded with zeros on the right, as a 1 x 3 x 48 x W blob.
cv::Mat recognition_input(const cv::Mat& line);

// Greedy CTC decoding of `steps` x `classes` probabilities: the most likely class per step,
// repeats merged, blanks (class 0) dropped; class k > 0 is charset[k - 1].
struct Decoded {
    QString text;
    float confidence = 0; // mean probability of the kept characters, 0 for none
};
Decoded ctc_greedy_decode(const float* probabilities, int steps, int classes,
                          const QStringList& charset);

// The answer in the web service's shape.
QJsonDocument words_result(const QStringList& lines);

} // namespace tavrix::offline
