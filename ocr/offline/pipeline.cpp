#include "pipeline.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <opencv2/imgproc.hpp>

namespace tavrix::offline {

namespace {

// Crops are at most a display row wide; larger pictures are shrunk to keep detection fast.
constexpr int kMaxDetectionSide = 1600;
constexpr int kRecognitionHeight = 48;
constexpr int kMinRecognitionWidth = 320;

int round_up_32(int v) {
    return std::max(32, (v + 31) / 32 * 32);
}

// Corners ordered top-left, top-right, bottom-right, bottom-left.
std::array<cv::Point2f, 4> ordered_corners(const cv::RotatedRect& box) {
    std::array<cv::Point2f, 4> p;
    box.points(p.data());
    std::sort(p.begin(), p.end(), [](auto a, auto b) { return a.x < b.x; });
    if (p[0].y > p[1].y)
        std::swap(p[0], p[1]);
    if (p[2].y > p[3].y)
        std::swap(p[2], p[3]);
    return {p[0], p[2], p[3], p[1]};
}

// Mean probability inside the box, as DBNet scores its candidates.
float box_score(const cv::Mat& probability, const cv::RotatedRect& box) {
    cv::Rect bounds = box.boundingRect() & cv::Rect(0, 0, probability.cols, probability.rows);
    if (bounds.empty())
        return 0;
    std::array<cv::Point2f, 4> corners;
    box.points(corners.data());
    std::vector<cv::Point> polygon;
    for (const auto& c : corners)
        polygon.emplace_back(cvRound(c.x) - bounds.x, cvRound(c.y) - bounds.y);
    cv::Mat mask = cv::Mat::zeros(bounds.size(), CV_8U);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(1));
    return static_cast<float>(cv::mean(probability(bounds), mask)[0]);
}

} // namespace

DetectionInput detection_input(const cv::Mat& bgr) {
    DetectionInput in;
    cv::Mat image = bgr;
    int longest = std::max(bgr.cols, bgr.rows);
    if (longest > kMaxDetectionSide) {
        in.scale = double(kMaxDetectionSide) / longest;
        cv::resize(bgr, image, cv::Size(), in.scale, in.scale, cv::INTER_AREA);
    }
    const int h = round_up_32(image.rows), w = round_up_32(image.cols);
    const int dims[] = {1, 3, h, w};
    in.blob = cv::Mat(4, dims, CV_32F, cv::Scalar(0));
    // The model was trained on pictures read as BGR, normalised with the ImageNet figures in that
    // channel order.
    const float mean[3] = {0.485f, 0.456f, 0.406f};
    const float stdev[3] = {0.229f, 0.224f, 0.225f};
    for (int c = 0; c < 3; ++c) {
        cv::Mat plane(h, w, CV_32F, in.blob.ptr<float>(0, c));
        cv::Mat channel;
        cv::extractChannel(image, channel, c);
        channel.convertTo(plane(cv::Rect(0, 0, image.cols, image.rows)), CV_32F,
                          1.0 / (255.0 * stdev[c]), -mean[c] / stdev[c]);
    }
    return in;
}

std::vector<cv::RotatedRect> text_boxes(const cv::Mat& probability, double scale,
                                        cv::Size crop_size, const DetectionParams& params) {
    cv::Mat mask = probability > params.threshold;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::RotatedRect> boxes;
    for (const auto& contour : contours) {
        cv::RotatedRect box = cv::minAreaRect(contour);
        if (std::min(box.size.width, box.size.height) < 3)
            continue;
        if (box_score(probability, box) < params.box_score)
            continue;
        // The network marks a shrunk core of each text region; grow it back by the offset that
        // DBNet's training shrank it with.
        const float area = box.size.area();
        const float perimeter = 2 * (box.size.width + box.size.height);
        const float distance = area * params.unclip_ratio / perimeter;
        box.size.width += 2 * distance;
        box.size.height += 2 * distance;
        if (std::min(box.size.width, box.size.height) < 5)
            continue;
        box.center.x /= scale;
        box.center.y /= scale;
        box.size.width /= scale;
        box.size.height /= scale;
        // Keep the box on the crop.
        const cv::Rect2f bounds = box.boundingRect2f();
        const float left = std::max(0.f, bounds.x), top = std::max(0.f, bounds.y);
        const float right = std::min<float>(crop_size.width, bounds.br().x);
        const float bottom = std::min<float>(crop_size.height, bounds.br().y);
        if (right - left < 1 || bottom - top < 1)
            continue;
        if (std::abs(std::remainder(box.angle, 90.f)) < 1e-3f) {
            // Upright boxes, almost all subtitle lines, are clipped exactly.
            box = cv::RotatedRect(cv::Point2f((left + right) / 2, (top + bottom) / 2),
                                  cv::Size2f(right - left, bottom - top), 0);
        }
        boxes.push_back(box);
    }
    return boxes;
}

std::vector<size_t> reading_order(const std::vector<cv::RotatedRect>& boxes) {
    std::vector<size_t> order(boxes.size());
    std::iota(order.begin(), order.end(), 0);
    auto top = [&](size_t i) { return boxes[i].boundingRect2f().y; };
    auto bottom = [&](size_t i) { return boxes[i].boundingRect2f().br().y; };
    auto left = [&](size_t i) { return boxes[i].boundingRect2f().x; };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return top(a) < top(b); });
    // A box starts a new row when it lies mostly below the row's first box.
    std::vector<size_t> result;
    size_t row_start = 0;
    for (size_t i = 1; i <= order.size(); ++i) {
        if (i < order.size()) {
            const size_t first = order[row_start], box = order[i];
            const float overlap = std::min(bottom(first), bottom(box)) - top(box);
            const float smaller = std::min(bottom(first) - top(first), bottom(box) - top(box));
            if (overlap > smaller / 2)
                continue;
        }
        std::stable_sort(order.begin() + row_start, order.begin() + i,
                         [&](size_t a, size_t b) { return left(a) < left(b); });
        row_start = i;
    }
    return order;
}

cv::Mat cut_box(const cv::Mat& bgr, const cv::RotatedRect& box) {
    const auto c = ordered_corners(box);
    const int width = std::max(1, cvRound(std::max(cv::norm(c[0] - c[1]), cv::norm(c[3] - c[2]))));
    const int height = std::max(1, cvRound(std::max(cv::norm(c[0] - c[3]), cv::norm(c[1] - c[2]))));
    const cv::Point2f target[4] = {
        {0, 0}, {float(width), 0}, {float(width), float(height)}, {0, float(height)}};
    cv::Mat transform = cv::getPerspectiveTransform(c.data(), target);
    cv::Mat line;
    cv::warpPerspective(bgr, line, transform, cv::Size(width, height), cv::INTER_CUBIC,
                        cv::BORDER_REPLICATE);
    // A box much taller than wide is a line written top to bottom; lay it down.
    if (height >= 1.5 * width)
        cv::rotate(line, line, cv::ROTATE_90_COUNTERCLOCKWISE);
    return line;
}

cv::Mat recognition_input(const cv::Mat& line) {
    const double ratio = double(line.cols) / line.rows;
    const int resized_width = std::max(1, int(std::ceil(kRecognitionHeight * ratio)));
    const int width = std::max(kMinRecognitionWidth, resized_width);
    cv::Mat resized;
    cv::resize(line, resized, cv::Size(resized_width, kRecognitionHeight), 0, 0, cv::INTER_LINEAR);
    const int dims[] = {1, 3, kRecognitionHeight, width};
    cv::Mat blob(4, dims, CV_32F, cv::Scalar(0));
    for (int c = 0; c < 3; ++c) {
        cv::Mat plane(kRecognitionHeight, width, CV_32F, blob.ptr<float>(0, c));
        cv::Mat channel;
        cv::extractChannel(resized, channel, c);
        channel.convertTo(plane(cv::Rect(0, 0, resized_width, kRecognitionHeight)), CV_32F,
                          2.0 / 255.0, -1.0);
    }
    return blob;
}

Decoded ctc_greedy_decode(const float* probabilities, int steps, int classes,
                          const QStringList& charset) {
    Decoded out;
    int previous = 0;
    double sum = 0;
    int kept = 0;
    for (int t = 0; t < steps; ++t) {
        const float* row = probabilities + size_t(t) * classes;
        const int best = int(std::max_element(row, row + classes) - row);
        if (best != 0 && best != previous && best - 1 < charset.size()) {
            out.text += charset[best - 1];
            sum += row[best];
            ++kept;
        }
        previous = best;
    }
    out.confidence = kept ? float(sum / kept) : 0.f;
    return out;
}

QJsonDocument words_result(const QStringList& lines) {
    QJsonArray words;
    for (const auto& line : lines)
        words.append(QJsonObject{{"words", line}});
    return QJsonDocument(QJsonObject{{"words_result", words}, {"words_result_num", words.size()}});
}

} // namespace tavrix::offline
