#include "pipeline.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <optional>

namespace tavrix::offline {

namespace {

// Crops are at most a display row wide; larger pictures are shrunk to keep detection fast.
constexpr int kMaxDetectionSide = 1600;
constexpr int kRecognitionHeight = 48;
constexpr int kMinRecognitionWidth = 320;
// A full-width mark is about one text height wide; half of one on each side reaches the first
// mark the detector leaves out at an end.
constexpr float kRowMargin = 0.5f;

// How far past a line's boxes a closing quotation mark or an ellipsis is looked for.
constexpr float kTrailingReach = 1.0f;
// A character the detector left out at a line's end follows the one before it by this many of
// the line's character widths.
constexpr double kLeastCarriedAdvance = 0.75;
constexpr double kMostCarriedAdvance = 1.2;
// The recogniser reads such a character as surely as the line's others; the picture beyond the
// text, or a full stop it could not make out, is read as an unsure character.
constexpr float kLeastCarriedLikelihood = 0.5f;
// Closing quotation marks, looked for there with the dots of an ellipsis and one mark that ends
// a sentence.
const QString kClosingMarks = QStringLiteral("”’」』");
const QString kSentenceEnds = QStringLiteral("。！？!?");
// Marks that open a line: quotation marks, brackets and a speaker's dash.
const QString kOpeningMarks = QStringLiteral("“‘「『《（【(\"'—-");

// A gap in a line is at most a few marks wide, even where the detector missed an ellipsis.
constexpr float kMaxGapInLine = 3.f;
// How sure the detector must be of a region to count beside a line when it is too thin or too
// faint to be a box of its own.
constexpr float kLeastFaintScore = 0.4f;

// How likely a blank beside a Latin word must be to be written. Where the characters stand
// further apart than their widths account for, a slighter chance will do: each Chinese
// character's width of room beyond them counts as this many tenfolds of likelihood.
constexpr float kLatinBlank = 0.1f;
constexpr double kBlankPerExcess = 4.0;
constexpr double kLeastBlankScore = -2.0;
// Beside a figure that much room beyond the two characters' widths, in Chinese characters'
// widths, is needed as well.
constexpr double kLeastFigureBlankRoom = 0.15;
// Between two Latin words the letters stand further apart than within one, but the
// recogniser's steps wander within a word: a blank there needs this much more room than the
// line's usual step from letter to letter, and each such step of room counts as this many
// tenfolds of likelihood.
constexpr double kLeastLatinRoom = 1.3;
constexpr double kLatinBlankPerRoom = 1.5;
constexpr double kLeastLatinBlankScore = -1.5;

// An ellipsis unread between two characters: a gap of this many character widths, over which
// the dots' likelihood sums to this share of a character width's steps and reaches this much at
// one step at least.
constexpr double kEllipsisGap = 1.6;
constexpr double kEllipsisDots = 0.1;
constexpr float kEllipsisMostDots = 0.15f;
// Between the characters on either side of a Chinese ellipsis stand three characters' widths.
constexpr double kDottedEllipsisGap = 2.4;
// A full stop between two Chinese characters this many widths apart, where a Chinese character
// was this likely, is that character.
constexpr double kDottedCharacterGap = 1.6;
constexpr float kLeastDottedCharacter = 0.1f;
// A middle dot between Chinese characters is a comma where the marks that part a clause were
// together this likely at it, or where the dot itself was read less surely than this; a name's
// dot leaves those marks a few hundredths at most and is read at 0.9 or more.
const QString kMiddleDots = QStringLiteral("·‧•");
const QString kClauseMarks = QStringLiteral("，：；、");
constexpr float kLeastClauseMarkForDot = 0.1f;
constexpr float kLeastNameDot = 0.85f;
// A middle dot that ends a line after a Chinese character is its full stop where the stop was
// this likely at it: fonts for traditional Chinese set the stop in the middle of its cell, where
// the recogniser takes the ring for a dot and still gives the stop a third or more. A speck of
// the picture there leaves the stop a hundredth.
constexpr float kLeastCentredStop = 0.1f;
// Over a gap that wide, dots a tenth as likely still make an ellipsis: blanks between words
// leave the dots a hundredth of that.
constexpr double kFaintEllipsisDots = 0.01;
constexpr float kFaintEllipsisMostDots = 0.015f;

// A full-width mark unread in a gap: the gap has this many character widths of room beyond the
// two characters' own, and the mark was this likely at one step of it.
const QString kFullWidthMarks = QStringLiteral("，。！？：；、");
constexpr double kMarkRoom = 0.6;
constexpr float kLeastFaintMark = 0.05f;
// A comma, enumeration comma or stop read less surely than this in a gap with room for two
// cells is what an ellipsis left there.
const QString kOneCellMarks = QStringLiteral("，、。");
constexpr float kMostFaintEllipsisMark = 0.3f;
// Chinese sets its marks in a character's cell: that much room between two Chinese characters,
// where no mark was read at all, is a mark lost to the picture behind it, most often a comma.
constexpr double kUnreadMarkRoom = 0.8;
// Room for two cells: the one mark that takes two, an ellipsis, or a mark and a quotation mark.
constexpr double kTwoCells = 1.6;
// A Chinese character unread at every step: at least this far in character widths from the one
// before, this likely where the blank was less likely than this.
constexpr double kFaintCharacterAdvance = 0.8;
constexpr float kLeastFaintCharacter = 0.25f;
constexpr float kMostBlank = 0.5f;
// Or where Chinese characters were this likely together at one step: a blurred character the
// recogniser cannot tell from a few that look like it.
constexpr float kLeastFaintCharacters = 0.4f;
// A line's faint last character or full stop stands at most this many character widths on from
// the character before; the stop is read where it was this likely at one step.
constexpr double kMostEndAdvance = 1.5;
const QString kSmallMarks = QStringLiteral("，。：；、");
// A small mark's ink sits low in the left of its cell, nearer the character before than the
// cell's middle; where the next character would stand, past this many widths on, the
// recogniser now and then sees a faint comma in the blank after a line.
constexpr double kMostSmallMarkAdvance = 0.75;
constexpr float kLeastFaintEndMark = 0.2f;

// A Latin word of this many letters and figures or more is mended by an English word within one
// edit of it, from this many within two; an English word is taken to be this much likelier (in
// natural logarithms: twenty times) than a string of letters that is none.
constexpr int kShortestMendedWord = 3;
constexpr int kLongMendedWord = 5;
constexpr double kEnglishWordBonus = 3.0;

// How likely quotation marks must be at one step for an unclosed quotation's end to be there.
constexpr float kLeastQuotationMark = 0.08f;

// Marks the recogniser takes for one another when it reads the dots of an ellipsis.
const QString kDots = QStringLiteral(".·…．‧•⋯");

// A pixel this much brighter or darker than its 5 x 5 neighbourhood is a sharp detail.
constexpr int kSharpDetail = 40;

// A subtitle's strokes are about a tenth of its height wide; an opening a quarter of the height
// wide removes them and keeps the picture.
constexpr double kStrokeOpening = 0.25;
// The fill must be this much brighter than most of the row for bright text to be there at all.
constexpr double kLeastFillOverPicture = 40;
// A picture nearly as bright as the fill (this share of it), over this share of the row, is
// what hides a white line.
constexpr double kBrightPicture = 0.7;
constexpr double kLeastBrightPicture = 0.1;
// A character is exchanged only for one the recogniser gave at least this likelihood, and its
// likelihoods weigh this much against how common the words are.
constexpr float kLeastLikelyAlternative = 0.01f;
constexpr float kReadingWeight = 1.5f;
constexpr int kMostAlternatives = 6;

int round_up_32(int v) {
    return std::max(32, (v + 31) / 32 * 32);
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

DetectionInput detection_input(const cv::Mat& bgr, double enlarged) {
    DetectionInput in;
    cv::Mat image = bgr;
    const int longest = std::max(bgr.cols, bgr.rows);
    in.scale = std::min(1.0, double(kMaxDetectionSide) / longest) * enlarged;
    if (in.scale != 1.0)
        cv::resize(bgr, image, cv::Size(), in.scale, in.scale,
                   in.scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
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
    // The network marks a shrunk core of each text region; grown back by the offset that
    // DBNet's training shrank it with, and brought to the crop's coordinates.
    auto finished = [&](cv::RotatedRect box) -> std::optional<cv::RotatedRect> {
        const float area = box.size.area();
        const float perimeter = 2 * (box.size.width + box.size.height);
        const float distance = area * params.unclip_ratio / perimeter;
        box.size.width += 2 * distance;
        box.size.height += 2 * distance;
        if (std::min(box.size.width, box.size.height) < 5)
            return std::nullopt;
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
            return std::nullopt;
        if (std::abs(std::remainder(box.angle, 90.f)) < 1e-3f) {
            // Upright boxes, almost all subtitle lines, are clipped exactly.
            box = cv::RotatedRect(cv::Point2f((left + right) / 2, (top + bottom) / 2),
                                  cv::Size2f(right - left, bottom - top), 0);
        }
        return box;
    };
    // Regions the network was less sure of count only on the middle of a line beside them: a
    // line's first or last character, or the thin letters of a Latin word, seen faintly at a
    // low bit rate. Lost, they take the punctuation after them along; the edges of a box or of
    // the picture leave such regions off a line's middle.
    std::vector<cv::RotatedRect> boxes, faint;
    for (const auto& contour : contours) {
        const cv::RotatedRect box = cv::minAreaRect(contour);
        const float thinnest = std::min(box.size.width, box.size.height);
        const float score = box_score(probability, box);
        if (score < kLeastFaintScore)
            continue;
        if (thinnest < 3) {
            // A core a pixel or two thin stands for a character's square around it.
            const float longest = std::max(box.size.width, box.size.height);
            if (thinnest >= 1 && longest >= 3)
                if (auto square = finished(cv::RotatedRect(box.center, {longest, longest}, 0)))
                    faint.push_back(*square);
            continue;
        }
        if (auto grown = finished(box))
            (score >= params.box_score ? boxes : faint).push_back(*grown);
    }
    const size_t lines = boxes.size();
    for (const cv::RotatedRect& region : faint) {
        const cv::Rect2f r = region.boundingRect2f();
        const bool beside_line =
            std::any_of(boxes.begin(), boxes.begin() + long(lines), [&](const auto& box) {
                const cv::Rect2f b = box.boundingRect2f();
                const float apart = std::max(b.x - r.br().x, r.x - b.br().x);
                const float off_middle = std::abs((r.y + r.br().y) - (b.y + b.br().y)) / 2;
                return off_middle <= b.height / 4 && r.height <= b.height &&
                       apart <= kMaxGapInLine * b.height;
            });
        if (beside_line)
            boxes.push_back(region);
    }
    return boxes;
}

bool reaches_cut_side(const std::vector<cv::RotatedRect>& boxes, int width, bool cut_left,
                      bool cut_right) {
    return std::any_of(boxes.begin(), boxes.end(), [&](const cv::RotatedRect& box) {
        const cv::Rect2f r = box.boundingRect2f();
        const float near = r.height / 2;
        return (cut_left && r.x <= near) || (cut_right && r.br().x >= width - near);
    });
}

std::vector<Row> text_rows(const std::vector<cv::RotatedRect>& boxes) {
    struct Span {
        float top, bottom;
        Row row;
    };
    std::vector<size_t> by_height(boxes.size());
    std::iota(by_height.begin(), by_height.end(), 0);
    auto bounds = [&](size_t i) { return boxes[i].boundingRect2f(); };
    // Whole words first, so that a lone punctuation mark finds the line it belongs to.
    std::stable_sort(by_height.begin(), by_height.end(),
                     [&](size_t a, size_t b) { return bounds(a).height > bounds(b).height; });
    std::vector<Span> spans;
    for (size_t i : by_height) {
        const cv::Rect2f r = bounds(i);
        Span* best = nullptr;
        float best_overlap = 0;
        for (auto& span : spans) {
            const float overlap = std::min(span.bottom, r.br().y) - std::max(span.top, r.y);
            const float lower = std::min(span.bottom - span.top, r.height);
            if (overlap > lower / 2 && overlap / lower > best_overlap)
                best = &span, best_overlap = overlap / lower;
        }
        if (best) {
            best->top = std::min(best->top, r.y);
            best->bottom = std::max(best->bottom, r.br().y);
            best->row.push_back(i);
        } else {
            spans.push_back({r.y, r.br().y, {i}});
        }
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.top + a.bottom < b.top + b.bottom; });
    std::vector<Row> rows;
    for (auto& span : spans) {
        std::sort(span.row.begin(), span.row.end(),
                  [&](size_t a, size_t b) { return bounds(a).x < bounds(b).x; });
        // Texts far apart on one height, say two speakers' lines side by side, stay apart.
        const float widest_gap = kMaxGapInLine * (span.bottom - span.top);
        const size_t first = rows.size();
        float right = 0;
        for (size_t i : span.row) {
            if (rows.size() == first || bounds(i).x - right > widest_gap)
                rows.emplace_back();
            rows.back().push_back(i);
            right = std::max(right, bounds(i).br().x);
        }
    }
    return rows;
}

std::vector<size_t> reading_order(const std::vector<cv::RotatedRect>& boxes) {
    std::vector<size_t> order;
    for (const auto& row : text_rows(boxes))
        order.insert(order.end(), row.begin(), row.end());
    return order;
}

RowCrop row_crop(const std::vector<cv::RotatedRect>& boxes, const Row& row, cv::Size crop_size) {
    cv::Rect2f united;
    for (size_t i : row)
        united = united.empty() ? boxes[i].boundingRect2f() : united | boxes[i].boundingRect2f();
    const float margin = kRowMargin * united.height;
    const float reach = kTrailingReach * united.height;
    const cv::Rect widened(cvFloor(united.x - margin), cvFloor(united.y),
                           cvCeil(united.width + margin + reach), cvCeil(united.height));
    RowCrop crop;
    crop.rect = widened & cv::Rect(cv::Point(), crop_size);
    crop.text_begin = std::max(0, cvFloor(united.x - margin / 2) - crop.rect.x);
    crop.text_end = cvCeil(united.br().x + margin / 2) - crop.rect.x;
    return crop;
}

double stroke_coverage(const std::vector<cv::RotatedRect>& boxes, const cv::Mat& strokes) {
    const int all = strokes.empty() ? 0 : cv::countNonZero(strokes);
    if (all == 0)
        return 1.0;
    cv::Mat within(strokes.size(), CV_8U, cv::Scalar(0));
    const cv::Rect frame(cv::Point(), strokes.size());
    for (const cv::RotatedRect& box : boxes)
        within(box.boundingRect() & frame).setTo(255);
    return double(cv::countNonZero(strokes & within)) / all;
}

cv::Mat strokes_alone(const cv::Mat& bgr, const cv::Mat& strokes, int reach) {
    cv::Mat near;
    cv::dilate(strokes, near, cv::Mat::ones(2 * reach + 1, 2 * reach + 1, CV_8U));
    cv::Mat out(bgr.size(), bgr.type(), cv::Scalar::all(0));
    bgr.copyTo(out, near);
    return out;
}

cv::Mat strokes_drawn(const cv::Mat& strokes) {
    cv::Mat out(strokes.size(), CV_8UC3, cv::Scalar::all(0));
    out.setTo(cv::Scalar::all(255), strokes);
    cv::GaussianBlur(out, out, cv::Size(3, 3), 0);
    return out;
}

double sharp_picture_share(const cv::Mat& bgr, const cv::Mat& strokes, int reach) {
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    cv::Mat blurred, detail;
    cv::GaussianBlur(gray, blurred, cv::Size(5, 5), 0);
    cv::absdiff(gray, blurred, detail);
    cv::Mat away;
    cv::dilate(strokes, away, cv::Mat::ones(2 * reach + 1, 2 * reach + 1, CV_8U));
    away = away == 0;
    const int all = cv::countNonZero(away);
    return all == 0 ? 0.0 : double(cv::countNonZero((detail > kSharpDetail) & away)) / all;
}

cv::Mat flatten_background(const cv::Mat& bgr) {
    if (bgr.empty())
        return bgr;
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    const int size = std::max(3, int(gray.rows * kStrokeOpening) | 1);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(size, size));
    // Opening takes the thin strokes away and leaves the picture under them.
    cv::Mat wide;
    cv::morphologyEx(gray, wide, cv::MORPH_OPEN, kernel);
    std::vector<uchar> values(gray.begin<uchar>(), gray.end<uchar>());
    const size_t brightest = values.size() * 98 / 100;
    std::nth_element(values.begin(), values.begin() + long(brightest), values.end());
    const double fill = values[brightest];
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + long(middle), values.end());
    // Dark text on a light picture: nothing brighter than the picture is text.
    if (fill - values[middle] < kLeastFillOverPicture)
        return bgr;
    // On a dark picture the bright fill stands out as it is.
    const double bright_wide =
        double(cv::countNonZero(wide >= kBrightPicture * fill)) / double(gray.total());
    if (bright_wide < kLeastBrightPicture)
        return bgr;
    cv::Mat strokes = gray - wide;
    cv::normalize(strokes, strokes, 0, 255, cv::NORM_MINMAX);
    cv::Mat out;
    cv::cvtColor(strokes, out, cv::COLOR_GRAY2BGR);
    return out;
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

namespace {

// Widths of characters in a CJK font, in parts of the Chinese character's width: enough to tell
// the usual advance from one with a blank in it.
double advance_share(QChar c) {
    const ushort u = c.unicode();
    const bool full_width_mark =
        (u >= 0x3000 && u < 0x3040) || (u >= 0xff01 && u <= 0xff5e) || (u >= 0x2018 && u <= 0x201d);
    if (is_chinese_character(c) || full_width_mark)
        return 1.0;
    if (QStringLiteral("iljftrI").contains(c))
        return 0.3;
    if (QStringLiteral("mwMW").contains(c))
        return 0.85;
    return c.isUpper() ? 0.65 : 0.55;
}

// The classes (from 1, 0 being the blank) whose character is one of `characters`.
std::vector<int> classes_of(const QString& characters, int classes, const QStringList& charset) {
    std::vector<int> found;
    for (int k = 1; k < classes && k - 1 < charset.size(); ++k)
        if (charset[k - 1].size() == 1 && characters.contains(charset[k - 1][0]))
            found.push_back(k);
    return found;
}

// The middle of `values` once sorted, or 0 when there are fewer than `least` of them.
double median(std::vector<double> values, size_t least = 1) {
    if (values.empty() || values.size() < least)
        return 0;
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// The likeliest class so far of those looked at: its likelihood, the class and the step.
struct Likeliest {
    float likelihood = 0;
    int k = 0;
    int step = 0;
    // Looks at the classes `among` at step `t`.
    void look(const float* probabilities, int classes, int t, const std::vector<int>& among) {
        const float* row = probabilities + size_t(t) * classes;
        for (int c : among)
            if (row[c] > likelihood)
                likelihood = row[c], k = c, step = t;
    }
};

bool latin_letter_or_figure(QChar c) {
    return c.unicode() < 0x80 && c.isLetterOrNumber();
}

float sum_of(const float* probabilities, int classes, int t, const std::vector<int>& among) {
    float sum = 0;
    for (int c : among)
        sum += probabilities[size_t(t) * classes + c];
    return sum;
}

// Where the recogniser saw a character: the steps around `t`, weighed by the class's likelihood.
double position_of(const float* probabilities, int steps, int classes, int t, int k) {
    double at = 0, weight = 0;
    for (int u = std::max(0, t - 3); u < std::min(steps, t + 4); ++u) {
        const float p = probabilities[size_t(u) * classes + k];
        at += p * u;
        weight += p;
    }
    return weight > 0 ? at / weight : t;
}

// One character as the recogniser read it, with what was seen between it and the one before.
struct Read {
    QString c;
    int step;
    double position;
    float blank;     // the most likely a blank between words was since the character before
    float dots;      // the likelihood of dots summed over the steps since the character before
    float most_dots; // and the most of it at one step
};

const QString kOpeningQuotes = QStringLiteral("“「『");
const QString kClosingQuotes = QStringLiteral("”」』");
const QString kQuotationMarks = QStringLiteral("“”\"＂‘’「」『』");

bool one_of(const QString& marks, const Read& r) {
    return r.c.size() == 1 && marks.contains(r.c[0]);
}

// Puts `mark` at the step from `from` to before `to` that holds no character read and where the
// recogniser found quotation marks likeliest, if they were likely enough there.
void put_quotation_mark(std::vector<Read>& read, const float* probabilities, int classes,
                        const QStringList& charset, int from, int to, const QString& mark) {
    const std::vector<int> mark_classes = classes_of(kQuotationMarks, classes, charset);
    float likeliest = 0;
    int at = -1;
    auto next = read.begin();
    for (int t = from; t < to; ++t) {
        while (next != read.end() && next->step < t)
            ++next;
        if (next != read.end() && next->step == t)
            continue;
        const float* row = probabilities + size_t(t) * classes;
        float here = 0;
        for (int k : mark_classes)
            here += row[k];
        if (here > likeliest)
            likeliest = here, at = t;
    }
    if (at < 0 || likeliest < kLeastQuotationMark)
        return;
    auto after = std::find_if(read.begin(), read.end(), [&](const Read& r) { return r.step > at; });
    read.insert(after, Read{mark, at, double(at), 0.f, 0.f, 0.f});
}

// A quotation closed in a line where none was opened. A closing mark read right before an
// opening one stood for the mark that brings a quotation in: the colon. Otherwise the opening
// mark went unread, thin as it is; it is put where the recogniser found quotation marks
// likeliest before the closing one, if they were likely enough anywhere.
void open_quotation(std::vector<Read>& read, const float* probabilities, int classes,
                    const QStringList& charset) {
    const auto first = std::find_if(read.begin(), read.end(), [](const Read& r) {
        return one_of(kOpeningQuotes, r) || one_of(kClosingQuotes, r);
    });
    if (first == read.end() || one_of(kOpeningQuotes, *first))
        return;
    if (std::next(first) != read.end() && one_of(kOpeningQuotes, *std::next(first))) {
        first->c = QStringLiteral("：");
        return;
    }
    put_quotation_mark(read, probabilities, classes, charset, 0, first->step,
                       kOpeningQuotes.mid(kClosingQuotes.indexOf(first->c[0]), 1));
}

// A quotation that is opened and not closed in a line most often has its closing mark unread:
// the mark is thin and stands apart. It is put where the recogniser found quotation marks
// likeliest after the opening one, if they were likely enough anywhere.
void close_quotation(std::vector<Read>& read, const float* probabilities, int steps, int classes,
                     const QStringList& charset) {
    int open = -1;
    for (int i = int(read.size()) - 1; i >= 0 && open < 0; --i) {
        if (one_of(kClosingQuotes, read[size_t(i)]))
            return;
        if (one_of(kOpeningQuotes, read[size_t(i)]))
            open = i;
    }
    if (open < 0)
        return;
    put_quotation_mark(read, probabilities, classes, charset, read[size_t(open)].step + 1, steps,
                       kClosingQuotes.mid(kOpeningQuotes.indexOf(read[size_t(open)].c[0]), 1));
}

} // namespace

Decoded ctc_greedy_decode(const float* probabilities, int steps, int classes,
                          const QStringList& charset) {
    const std::vector<int> dots = classes_of(kDots, classes, charset);
    auto is_dot = [&](int k) { return std::find(dots.begin(), dots.end(), k) != dots.end(); };
    const int space_class = int(charset.lastIndexOf(QStringLiteral(" "))) + 1;
    auto latin = [](const QString& c) { return c.size() == 1 && latin_letter_or_figure(c[0]); };
    auto han = [](const QString& c) { return c.size() == 1 && is_chinese_character(c[0]); };
    // Where a blank may stand: between Latin words, and between a Latin word and Chinese.
    auto blank_between = [&](const QString& a, const QString& b) {
        return (latin(a) && (latin(b) || han(b))) || (han(a) && latin(b));
    };
    std::vector<Read> read;
    int previous = 0;
    double sum = 0;
    float space_since_last = 0;
    float dots_since_last = 0, most_dots_since_last = 0;
    for (int t = 0; t < steps; ++t) {
        const float* row = probabilities + size_t(t) * classes;
        if (space_class > 0 && space_class < classes)
            space_since_last = std::max(space_since_last, row[space_class]);
        int best = int(std::max_element(row, row + classes) - row);
        float p = row[best];
        // The small dots of an ellipsis are read as several kinds of dot, each less likely than
        // a blank while together they are more likely; the likeliest kind stands for them.
        float dot_sum = 0;
        int likeliest_dot = 0;
        for (int k : dots) {
            dot_sum += row[k];
            if (!likeliest_dot || row[k] > row[likeliest_dot])
                likeliest_dot = k;
        }
        if (likeliest_dot && dot_sum > p)
            best = likeliest_dot, p = dot_sum;
        const bool repeat = best == previous || (is_dot(best) && is_dot(previous));
        if (best == 0) {
            dots_since_last += dot_sum;
            most_dots_since_last = std::max(most_dots_since_last, dot_sum);
        }
        if (best != 0 && !repeat && best - 1 < charset.size()) {
            // A blank read as the likeliest is written as it is, unless it starts the line.
            if (best != space_class || !read.empty()) {
                read.push_back({charset[best - 1], t,
                                position_of(probabilities, steps, classes, t, best),
                                space_since_last, dots_since_last, most_dots_since_last});
                sum += p;
            }
            space_since_last = dots_since_last = most_dots_since_last = 0;
        }
        previous = best;
    }

    // A Chinese character's width in steps, from the line's own neighbouring characters.
    std::vector<double> advances;
    for (size_t i = 1; i < read.size(); ++i)
        if (han(read[i - 1].c) && han(read[i].c))
            advances.push_back(read[i].position - read[i - 1].position);
    const double em = median(advances);
    // How much further apart the characters `i` - 1 and `i` stand than their widths account
    // for, in Chinese characters' widths.
    auto room_before = [&](size_t i) {
        const Read& a = read[i - 1];
        const Read& b = read[i];
        const double expected = em * (advance_share(a.c[0]) + advance_share(b.c[0])) / 2;
        return (b.position - a.position - expected) / em;
    };
    // A Latin letter's step, from the line's own neighbouring letters.
    std::vector<double> letter_advances;
    for (size_t i = 1; i < read.size(); ++i)
        if (latin(read[i - 1].c) && latin(read[i].c))
            letter_advances.push_back(read[i].position - read[i - 1].position);
    const double letter_advance = median(letter_advances, 3);
    // The blank beside a Latin word is narrow and seldom the likeliest reading of any step. It
    // is written where the recogniser gave it a fair chance, or a slighter one where the two
    // characters stand further apart than their widths account for.
    auto blank_before = [&](size_t i) {
        const Read& a = read[i - 1];
        const Read& b = read[i];
        if (!blank_between(a.c, b.c))
            return false;
        if (b.blank >= kLatinBlank)
            return true;
        // A narrow figure set among Chinese characters without a blank leaves a gap that gives
        // the blank a slight chance beside it; a blank there also leaves room beyond the gap.
        if (((a.c[0].isDigit() && han(b.c)) || (han(a.c) && b.c[0].isDigit())) &&
            (em <= 0 || room_before(i) < kLeastFigureBlankRoom))
            return false;
        const double chance = std::log10(std::max(b.blank, 1e-5f));
        if (latin(a.c) && latin(b.c)) {
            if (letter_advance <= 0)
                return false;
            const double room = (b.position - a.position) / letter_advance;
            return room >= kLeastLatinRoom &&
                   chance + kLatinBlankPerRoom * (room - 1) >= kLeastLatinBlankScore;
        }
        return em > 0 && chance + kBlankPerExcess * room_before(i) >= kLeastBlankScore;
    };
    // The faint dots of an ellipsis between two words may lose to the blank class at every step
    // while the steps together make them plain: a gap wider than a character, over which dots
    // were likely throughout, holds one.
    const QString ellipsis = QStringLiteral("…");
    auto ellipsis_before = [&](size_t i) {
        const Read& a = read[i - 1];
        const Read& b = read[i];
        if (em <= 0 || kDots.contains(a.c) || kDots.contains(b.c))
            return false;
        const double gap = b.position - a.position;
        return (gap >= kEllipsisGap * em && b.dots >= kEllipsisDots * em &&
                b.most_dots >= kEllipsisMostDots) ||
               (gap >= kDottedEllipsisGap * em && b.dots >= kFaintEllipsisDots * em &&
                b.most_dots >= kFaintEllipsisMostDots);
    };
    // One dot read in a gap as wide as an ellipsis between two characters is the ellipsis; the
    // dot that parts a foreign name's parts leaves a narrower one.
    for (size_t i = 1; i + 1 < read.size(); ++i)
        if (em > 0 && read[i].c.size() == 1 && kDots.contains(read[i].c[0]) &&
            !kDots.contains(read[i - 1].c) && !kDots.contains(read[i + 1].c) &&
            read[i + 1].position - read[i - 1].position >= kDottedEllipsisGap * em)
            read[i].c = ellipsis;
    // A full stop read between two Chinese characters with a character's room between them is
    // a faint character the recogniser took for a dot, if one was likely enough there: Chinese
    // text ends its sentences with 。, and a name's dot is read as ·.
    std::vector<int> chinese_classes;
    for (int k = 1; k < classes && k - 1 < charset.size(); ++k)
        if (han(charset[k - 1]))
            chinese_classes.push_back(k);
    for (size_t i = 1; i + 1 < read.size(); ++i) {
        if (em <= 0 || read[i].c != QStringLiteral(".") || !han(read[i - 1].c) ||
            !han(read[i + 1].c) ||
            read[i + 1].position - read[i - 1].position < kDottedCharacterGap * em)
            continue;
        // The dot is read at its first step and often held over the next.
        Likeliest character;
        for (int t = read[i].step; t <= read[i].step + 1 && t < read[i + 1].step; ++t)
            character.look(probabilities, classes, t, chinese_classes);
        if (character.k && character.likelihood >= kLeastDottedCharacter)
            read[i].c = charset[character.k - 1];
    }
    // A brush font's comma is a round dot, which the recogniser reads as the middle dot that
    // parts a foreign name; it still gives the marks that part a clause a chance there, which
    // it gives a name's dot next to none of, or is less sure of the dot than of a name's.
    const std::vector<int> clause_marks = classes_of(kClauseMarks, classes, charset);
    const int comma = int(charset.indexOf(QStringLiteral("，"))) + 1;
    for (size_t i = 1; i + 1 < read.size() && comma; ++i) {
        if (read[i].c.size() != 1 || !kMiddleDots.contains(read[i].c[0]) || !han(read[i - 1].c) ||
            !han(read[i + 1].c))
            continue;
        float most = 0;
        for (int t = read[i].step; t <= read[i].step + 1 && t < read[i + 1].step; ++t) {
            float sum = 0;
            for (int k : clause_marks)
                sum += probabilities[size_t(t) * classes + k];
            most = std::max(most, sum);
        }
        const int dot = int(charset.indexOf(read[i].c)) + 1;
        const float sure = dot > 0 ? probabilities[size_t(read[i].step) * classes + dot] : 1.f;
        if (most >= kLeastClauseMarkForDot || sure < kLeastNameDot)
            read[i].c = charset[comma - 1];
    }
    // A stop set in the middle of its cell, read as a middle dot at the line's end.
    const int stop = int(charset.indexOf(QStringLiteral("。"))) + 1;
    if (stop > 0 && stop < classes && read.size() >= 2 && read.back().c.size() == 1 &&
        kMiddleDots.contains(read.back().c[0]) && han(read[read.size() - 2].c)) {
        float most = 0;
        for (int t = read.back().step; t <= read.back().step + 1 && t < steps; ++t)
            most = std::max(most, probabilities[size_t(t) * classes + stop]);
        if (most >= kLeastCentredStop)
            read.back().c = charset[stop - 1];
    }
    // A Chinese character can lose to the blank class at its every step too, most often the
    // second of a doubled one (等等, 谢谢) that follows the first closely: one nearly as likely
    // as the blank at a step a character's width on from the character before is read.
    if (em > 0) {
        for (size_t i = read.size(); i-- > 1;) {
            const Read& a = read[i - 1];
            const Read& b = read[i];
            Likeliest character;
            float together = 0;
            for (int t = a.step + 1; t < b.step; ++t)
                if (t - a.position >= kFaintCharacterAdvance * em &&
                    b.position - t >= kFaintCharacterAdvance * em / 2 &&
                    probabilities[size_t(t) * classes] < kMostBlank) {
                    character.look(probabilities, classes, t, chinese_classes);
                    together =
                        std::max(together, sum_of(probabilities, classes, t, chinese_classes));
                }
            const bool among_chinese = han(a.c) && han(b.c);
            if (character.k && (character.likelihood >= kLeastFaintCharacter ||
                                (among_chinese && together >= kLeastFaintCharacters))) {
                sum += character.likelihood;
                const int at = character.step;
                read.insert(read.begin() + std::ptrdiff_t(i),
                            Read{charset[character.k - 1], at,
                                 position_of(probabilities, steps, classes, at, character.k), 0.f,
                                 0.f, 0.f});
            }
        }
    }
    // At the line's end nothing follows to show a gap: a faint last character (了 is thin) and
    // the full stop after it are read where they stand a character's width on, and were likely
    // enough there, however the blank came out.
    if (em > 0 && !read.empty() && han(read.back().c)) {
        const Read& a = read.back();
        Likeliest character;
        for (int t = a.step + 1; t < steps && t - a.position <= kMostEndAdvance * em; ++t)
            if (t - a.position >= kFaintCharacterAdvance * em &&
                probabilities[size_t(t) * classes] < kMostBlank)
                character.look(probabilities, classes, t, chinese_classes);
        if (character.k && character.likelihood >= kLeastFaintCharacter) {
            sum += character.likelihood;
            const int at = character.step;
            read.push_back(Read{charset[character.k - 1], at,
                                position_of(probabilities, steps, classes, at, character.k), 0.f,
                                0.f, 0.f});
        }
    }
    if (em > 0 && !read.empty() && han(read.back().c)) {
        const Read& a = read.back();
        // Each mark that ends a sentence, with the narrow form the recogniser gives a faint
        // question or exclamation mark to as well.
        Likeliest mark;
        for (const QString& forms :
             {QStringLiteral("。"), QStringLiteral("！!"), QStringLiteral("？?")}) {
            const std::vector<int> group = classes_of(forms, classes, charset);
            const int full = int(charset.indexOf(forms.left(1))) + 1;
            if (full <= 0)
                continue;
            for (int t = a.step + 1; t < steps && t - a.position <= kMostEndAdvance * em; ++t)
                if (const float sum = sum_of(probabilities, classes, t, group);
                    sum > mark.likelihood)
                    mark.likelihood = sum, mark.k = full, mark.step = t;
        }
        // At a low bit rate a line's full stop can be a faint blur the recogniser gives to
        // any of the small marks, a comma most of all; at the end of a line it is the stop.
        const std::vector<int> small = classes_of(kSmallMarks, classes, charset);
        float most_small = 0;
        int small_step = -1;
        for (int t = a.step + 1; t < steps && t - a.position <= kMostSmallMarkAdvance * em; ++t)
            if (const float sum = sum_of(probabilities, classes, t, small); sum > most_small)
                most_small = sum, small_step = t;
        if (mark.k && mark.likelihood >= kLeastFaintEndMark)
            read.push_back(Read{charset[mark.k - 1], mark.step, double(mark.step), 0.f, 0.f, 0.f});
        else if (small_step >= 0 && most_small >= kLeastFaintEndMark)
            read.push_back(
                Read{QStringLiteral("。"), small_step, double(small_step), 0.f, 0.f, 0.f});
    }
    // A full-width mark beside a quotation mark or in a wide gap may lose to the blank class
    // too; a gap with a mark's width of room to spare holds the mark the recogniser found
    // likeliest in it, if it was likely enough. A comma or an ellipsis over a busy picture can
    // leave no trace in the recogniser's steps at all, only its cells between two Chinese
    // characters.
    const std::vector<int> mark_classes = classes_of(kFullWidthMarks, classes, charset);
    for (size_t i = read.size(); i-- > 1;) {
        const Read& a = read[i - 1];
        const Read& b = read[i];
        if (em <= 0 || a.c.size() != 1 || b.c.size() != 1 || kDots.contains(a.c) ||
            kDots.contains(b.c) || ellipsis_before(i))
            continue;
        const double room = room_before(i);
        if (room < kMarkRoom)
            continue;
        Likeliest mark;
        for (int t = a.step + 1; t < b.step; ++t)
            mark.look(probabilities, classes, t, mark_classes);
        if (mark.k && mark.likelihood >= kLeastFaintMark) {
            // A colon with a second cell of room after it, before a Chinese character, brings
            // in a quotation whose opening mark is thin: "他说：“…".
            QString found = charset[mark.k - 1];
            // An ellipsis takes two cells and a comma or a stop one; over a busy picture its
            // dots can leave only a faint trace of one of those in its room.
            if (room >= kTwoCells && han(a.c) && han(b.c) &&
                mark.likelihood < kMostFaintEllipsisMark && kOneCellMarks.contains(found))
                found = ellipsis;
            const bool quotation = found == QStringLiteral("：") && han(b.c) && room >= kTwoCells;
            const int quote_step = (mark.step + b.step) / 2;
            read.insert(read.begin() + std::ptrdiff_t(i),
                        Read{found, mark.step, double(mark.step), 0.f, 0.f, 0.f});
            if (quotation)
                read.insert(
                    read.begin() + std::ptrdiff_t(i + 1),
                    Read{kOpeningQuotes.left(1), quote_step, double(quote_step), 0.f, 0.f, 0.f});
        } else if (comma && han(a.c) && han(b.c) && room >= kUnreadMarkRoom) {
            const int at = (a.step + b.step) / 2;
            const QString lost = room >= kTwoCells ? ellipsis : charset[comma - 1];
            read.insert(read.begin() + std::ptrdiff_t(i),
                        Read{lost, at, double(at), 0.f, 0.f, 0.f});
        }
    }
    open_quotation(read, probabilities, classes, charset);
    close_quotation(read, probabilities, steps, classes, charset);
    Decoded out;
    for (size_t i = 0; i < read.size(); ++i) {
        if (i > 0 && ellipsis_before(i)) {
            out.text += ellipsis;
            out.steps.push_back((read[i - 1].step + read[i].step) / 2);
        }
        if (i > 0 && read[i].c != QStringLiteral(" ") && blank_before(i)) {
            out.text += ' ';
            out.steps.push_back(read[i].step);
        }
        out.text += read[i].c;
        out.steps.insert(out.steps.end(), size_t(read[i].c.size()), read[i].step);
    }
    out.confidence = read.empty() ? 0.f : float(sum / double(read.size()));
    return out;
}

Decoded within_text(const Decoded& decoded, int text_begin, int text_end, int height,
                    const cv::Mat& probabilities) {
    constexpr int kColumnsPerStep = 8;
    const double columns_per_step = double(kColumnsPerStep) * height / kRecognitionHeight;
    auto column = [&](int i) { return (decoded.steps[size_t(i)] + 0.5) * columns_per_step; };
    auto past_end = [&](int i) { return column(i) > text_end; };
    auto before_begin = [&](int i) { return column(i) < text_begin; };
    // One dot out there is a speck of the picture; an ellipsis is two or more, or one "…".
    auto dots_where = [&](auto outside) {
        int dots = 0;
        for (int i = 0; i < decoded.text.size(); ++i)
            if (outside(i) && kDots.contains(decoded.text[i]))
                dots += decoded.text[i] == QChar(0x2026) ? 2 : 1;
        return dots;
    };
    const int dots = dots_where(past_end);
    const int leading_dots = dots_where(before_begin);
    // The detector can leave a line's last character out of its box. A Chinese character just
    // past the end that follows the last one within it by one character's width, as the line's
    // own characters follow each other, is that character; the picture beyond the text is read
    // as characters at no such step.
    std::vector<double> advances;
    for (int i = 1; i < decoded.text.size() && !past_end(i); ++i)
        if (is_chinese_character(decoded.text[i - 1]) && is_chinese_character(decoded.text[i]))
            advances.push_back(decoded.steps[size_t(i)] - decoded.steps[size_t(i - 1)]);
    const double em = median(advances, 2);
    auto last_character = [&](int i) {
        if (em <= 0 || i == 0 || past_end(i - 1) || !is_chinese_character(decoded.text[i]) ||
            !is_chinese_character(decoded.text[i - 1]))
            return false;
        const double advance = (decoded.steps[size_t(i)] - decoded.steps[size_t(i - 1)]) / em;
        if (advance < kLeastCarriedAdvance || advance > kMostCarriedAdvance)
            return false;
        const int step = decoded.steps[size_t(i)];
        if (probabilities.empty() || step >= probabilities.rows)
            return true;
        double likeliest = 0;
        // Class 0 is the blank.
        cv::minMaxLoc(probabilities.row(step).colRange(1, probabilities.cols), nullptr, &likeliest);
        return likeliest >= kLeastCarriedLikelihood;
    };
    Decoded out;
    out.confidence = decoded.confidence;
    for (int i = 0; i < decoded.text.size(); ++i) {
        QChar c = decoded.text[i];
        // Nothing opens past a line's text: a curly quotation mark read there as an opening one,
        // where the line has opened a quotation it has not closed, is the closing one, its
        // mirror image, which a low bit rate blurs into it; read twice, it is one.
        if (past_end(i) && (c == QChar(0x201c) || c == QChar(0x2018)) &&
            out.text.count(c) > out.text.count(QChar(c.unicode() + 1))) {
            c = QChar(c.unicode() + 1);
            if (i + 1 < decoded.text.size() && decoded.text[i + 1] == c)
                continue;
        }
        const bool ends_sentence = kSentenceEnds.contains(c) && !out.text.isEmpty() &&
                                   !kSentenceEnds.contains(out.text.back()) &&
                                   !kDots.contains(out.text.back());
        // The margin before a line holds what the detector leaves out there, an opening mark, or
        // the picture (a box's edge, the busy picture beside it) read as a character.
        if (before_begin(i)) {
            if (!kOpeningMarks.contains(c) && !(leading_dots >= 2 && kDots.contains(c)))
                continue;
        } else if (past_end(i) && !kClosingMarks.contains(c) && !(dots >= 2 && kDots.contains(c)) &&
                   !ends_sentence && !last_character(i)) {
            continue;
        }
        out.text += c;
        out.steps.push_back(decoded.steps[size_t(i)]);
    }
    return out;
}

QString tidy_blanks(const QString& text) {
    const QString t = text.simplified();
    auto latin = [](QChar c) { return c.unicode() < 0x80; };
    QString out;
    for (int i = 0; i < t.size(); ++i) {
        // simplified() leaves no blank at either end.
        if (t[i] == ' ' && !latin(t[i - 1]) && !latin(t[i + 1]))
            continue;
        out += t[i];
    }
    return out;
}

bool slight_line(const QString& text) {
    if (text.toUcs4().size() == 1)
        return true;
    if (std::any_of(text.begin(), text.end(), is_chinese_character))
        return false;
    return std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); }) <
           2;
}

QString tidy_marks(const QString& text) {
    // No line starts with a mark that closes a clause; one read there is the picture's. Nor
    // with a middle dot, which stands between the parts of a name, nor does one follow a mark:
    // a speck read beside the line's first character or a comma.
    static const QString closing = QStringLiteral("，。、：；！？,;:!?");
    int start = 0;
    while (start < text.size() &&
           (closing.contains(text[start]) || kMiddleDots.contains(text[start])))
        ++start;
    QString out = text.mid(start);
    for (int i = out.size() - 1; i >= 1; --i)
        if (kMiddleDots.contains(out[i]) && closing.contains(out[i - 1]))
            out.remove(i, 1);
    // Nor ends with a dot after a stop or after Chinese: a speck read at the line's end.
    static const QString stops = QStringLiteral("。！？!?…");
    while (out.size() >= 2 &&
           (out.back() == '.' || out.back() == QChar(0xb7) ||
            (out.back() == QChar(0x3002) && stops.contains(out[out.size() - 2])))) {
        const QChar before = out[out.size() - 2];
        if (!stops.contains(before) && before.unicode() < 0x3400)
            break;
        out.chop(1);
    }
    // Nor with marks that part a clause after one that ends a sentence.
    static const QString clause = QStringLiteral("，、：；,;:");
    int clause_marks = 0;
    while (clause_marks < out.size() && clause.contains(out[out.size() - 1 - clause_marks]))
        ++clause_marks;
    if (clause_marks > 0 && clause_marks < out.size() &&
        kSentenceEnds.contains(out[out.size() - 1 - clause_marks]))
        out.chop(clause_marks);
    // A hyphen belongs between Latin words or figures, or opens a speaker's line; one between
    // Chinese characters or marks is a speck.
    for (int i = out.size() - 2; i >= 1; --i)
        if (out[i] == '-' && !latin_letter_or_figure(out[i - 1]) &&
            !latin_letter_or_figure(out[i + 1]) && out[i - 1] != ' ' && out[i + 1] != ' ')
            out.remove(i, 1);
    // Chinese writes a dash as two; one between two Chinese characters is the character 一,
    // a single stroke the recogniser also knows as a dash.
    for (int i = 1; i + 1 < out.size(); ++i)
        if ((out[i] == QChar(0x2014) || out[i] == QChar(0x2015)) &&
            is_chinese_character(out[i - 1]) && is_chinese_character(out[i + 1]))
            out[i] = QChar(0x4e00);
    // A colon between figures is a time of day, written with the narrow colon.
    for (int i = 1; i + 1 < out.size(); ++i)
        if (out[i] == QChar(0xff1a) && out[i - 1].isDigit() && out[i + 1].isDigit())
            out[i] = ':';
    // Chinese takes the full-width forms of its marks, which the recogniser reads as the narrow
    // ones now and then: a narrow mark beside a Chinese character, and a question or exclamation
    // mark that ends a line with Chinese in it, are the full-width ones.
    static const QString narrow = QStringLiteral("?!,;:");
    static const QString full_width = QStringLiteral("？！，；：");
    const bool has_chinese = std::any_of(out.begin(), out.end(), is_chinese_character);
    for (int i = 0; i < out.size(); ++i) {
        const int k = int(narrow.indexOf(out[i]));
        if (k < 0)
            continue;
        const bool beside_chinese = (i > 0 && is_chinese_character(out[i - 1])) ||
                                    (i + 1 < out.size() && is_chinese_character(out[i + 1]));
        const bool ends_chinese_line = k < 2 && i + 1 == out.size() && has_chinese;
        if (beside_chinese || ends_chinese_line)
            out[i] = full_width[k];
    }
    // What a colon introduces follows it on the same line, so a line seldom ends with one, and
    // never after a character that ends a sentence (了, 吗) or names a thing. A low bit rate
    // breaks a full stop's small circle into two bright arcs, one above the other, which the
    // recogniser takes surely for a colon. After a word that introduces what is said or listed
    // (说, 道, 如下) the colon may be the line's own and stays.
    static const QString introduces = QStringLiteral("说道问答讲喊叫写曰是下括示");
    if (out.size() >= 2 && out.back() == QChar(0xff1a) &&
        is_chinese_character(out[out.size() - 2]) && !introduces.contains(out[out.size() - 2]))
        out.back() = QChar(0x3002);
    return out;
}

QString tidy_ellipses(const QString& text) {
    // A full stop among the dots is one of them misread.
    static const QString dots = kDots + QStringLiteral("。");
    auto chinese = [](QChar c) { return c.unicode() >= 0x2e80; };
    QString out;
    // Over a busy picture one of the dots can be read as a hyphen or a dash.
    static const QString dashes = QStringLiteral("-‐‑–—―");
    for (int i = 0; i < text.size();) {
        int end = i;
        while (end < text.size() && (dots.contains(text[end]) ||
                                     (end > i && end + 1 < text.size() &&
                                      dashes.contains(text[end]) && dots.contains(text[end + 1]))))
            ++end;
        if (end == i) {
            out += text[i++];
            continue;
        }
        const QString run = text.mid(i, end - i);
        const bool beside_chinese =
            (i > 0 && chinese(text[i - 1])) || (end < text.size() && chinese(text[end]));
        // One full stop is a sentence's end, not an ellipsis.
        const bool ellipsis = run.size() >= 2 || run == QStringLiteral("…");
        out += ellipsis && beside_chinese ? QStringLiteral("……") : run;
        i = end;
    }
    return out;
}

double ctc_log_likelihood(const float* probabilities, int classes, int first, int last,
                          const std::vector<int>& labels) {
    const double impossible = -std::numeric_limits<double>::infinity();
    if (first > last)
        return labels.empty() ? 0.0 : impossible;
    // The labels with a blank before, between and after them; alpha[s] is the likelihood of
    // having read the first s of those by the step, scaled to sum to 1 at each step.
    const size_t states = 2 * labels.size() + 1;
    auto class_of = [&](size_t s) { return s % 2 == 0 ? 0 : labels[s / 2]; };
    std::vector<double> alpha(states, 0.0), next(states);
    alpha[0] = probabilities[size_t(first) * classes];
    if (states > 1)
        alpha[1] = probabilities[size_t(first) * classes + class_of(1)];
    double log_scale = 0;
    for (int t = first;; ++t) {
        const double sum = std::accumulate(alpha.begin(), alpha.end(), 0.0);
        if (sum <= 0)
            return impossible;
        log_scale += std::log(sum);
        for (double& a : alpha)
            a /= sum;
        if (t == last)
            break;
        const float* row = probabilities + size_t(t + 1) * classes;
        for (size_t s = 0; s < states; ++s) {
            double a = alpha[s] + (s > 0 ? alpha[s - 1] : 0.0);
            if (s > 1 && s % 2 == 1 && class_of(s) != class_of(s - 2))
                a += alpha[s - 2];
            next[s] = a * row[class_of(s)];
        }
        std::swap(alpha, next);
    }
    const double end = alpha[states - 1] + (states > 1 ? alpha[states - 2] : 0.0);
    return end > 0 ? std::log(end) + log_scale : impossible;
}

namespace {

// Shorter runs of letters are most often one word, or a name, as read.
constexpr int kShortestRun = 6;

bool ascii_letter(QChar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A word listed in small letters (not a name); of one letter "a" or "I", and of two letters one
// of the common few: the lists hold many abbreviations of two.
bool common_english_word(const QString& word, const EnglishWords& words) {
    static const QStringList kTwoLetterWords =
        QStringLiteral("am an as at be by do go he hi if in is it me my no of oh ok on or so to "
                       "up us we")
            .split(QLatin1Char(' '));
    if (word.size() == 1)
        return word == QLatin1String("a") || word == QLatin1String("A") ||
               word == QLatin1String("I");
    const QString lowered = word.toLower();
    if (word.size() == 2)
        return kTwoLetterWords.contains(lowered);
    // The index answers most pieces at once; only a listed word's letter case needs the list.
    if (!words.contains(lowered))
        return false;
    for (const std::string& listed : words.near(lowered, 0))
        if (QString::fromStdString(listed) == lowered)
            return true;
    return false;
}

// The commonest English words: where two ways of parting a run need as many words, the one
// with more of these is likelier ("here is" rather than "he reis").
bool function_word(const QString& word) {
    static const QStringList kFunctionWords =
        QStringLiteral("a i the be to of and in that have it for not on with he as you do at this "
                       "but his by from they we say her she or an will my one all would there "
                       "their what so up out if about who get which go me when make can like "
                       "time no just him know take people into year your good some could them "
                       "see other than then now look only come its over think also back after "
                       "use two how our work first well way even new want because any these "
                       "give day most us is are was were here has had did am been")
            .split(QLatin1Char(' '));
    return kFunctionWords.contains(word.toLower());
}

} // namespace

bool mostly_latin(const QString& line) {
    const int letters = int(std::count_if(line.begin(), line.end(), ascii_letter));
    const int chinese = int(std::count_if(line.begin(), line.end(), is_chinese_character));
    return letters >= kShortestRun && letters >= 2 * chinese;
}

int letters_in_english_words(const QString& line, const EnglishWords& words) {
    int letters = 0;
    for (int i = 0; i < line.size();) {
        if (!ascii_letter(line[i])) {
            ++i;
            continue;
        }
        int end = i;
        while (end < line.size() && ascii_letter(line[end]))
            ++end;
        const QString word = line.mid(i, end - i);
        if (common_english_word(word, words))
            letters += word.size();
        i = end;
    }
    return letters;
}

QString blanks_between_run_together_words(const QString& line, const EnglishWords& words) {
    if (words.empty() || !mostly_latin(line))
        return line;
    // The fewest common words that make up `run`, the longer ones where as few will do.
    auto split = [&](const QString& run) -> QString {
        const int n = run.size();
        struct Best {
            int words = std::numeric_limits<int>::max();
            int common = 0;  // pieces that are function words
            int squares = 0; // the pieces' lengths squared, summed: longer words first
            int from = -1;
        };
        std::vector<Best> best(size_t(n) + 1);
        best[0].words = 0;
        for (int end = 1; end <= n; ++end)
            for (int begin = 0; begin < end; ++begin) {
                const Best& before = best[size_t(begin)];
                if (before.words == std::numeric_limits<int>::max())
                    continue;
                const QString piece = run.mid(begin, end - begin);
                if (!common_english_word(piece, words))
                    continue;
                const Best candidate{before.words + 1, before.common + int(function_word(piece)),
                                     before.squares + int(piece.size() * piece.size()), begin};
                Best& here = best[size_t(end)];
                if (std::make_tuple(-candidate.words, candidate.common, candidate.squares) >
                    std::make_tuple(-here.words, here.common, here.squares))
                    here = candidate;
            }
        if (best[size_t(n)].words < 2 || best[size_t(n)].from < 0)
            return run;
        QStringList pieces;
        for (int end = n; end > 0; end = best[size_t(end)].from)
            pieces.prepend(run.mid(best[size_t(end)].from, end - best[size_t(end)].from));
        return pieces.join(QLatin1Char(' '));
    };
    QString out;
    for (int i = 0; i < line.size();) {
        // The blank after a comma or a stop sits low beside the mark, where the recogniser can
        // take it for an underscore ("Hey,_where").
        if (line[i] == QLatin1Char('_') && i > 0 &&
            QStringLiteral(",.;:!?").contains(line[i - 1]) && i + 1 < line.size() &&
            ascii_letter(line[i + 1])) {
            out += QLatin1Char(' ');
            ++i;
            continue;
        }
        if (!ascii_letter(line[i])) {
            out += line[i++];
            continue;
        }
        int end = i;
        while (end < line.size() && ascii_letter(line[end]))
            ++end;
        const QString run = line.mid(i, end - i);
        // A run that goes on in a figure ("mp3", "A4") is no run of words.
        const bool figure_beside =
            (i > 0 && line[i - 1].isDigit()) || (end < line.size() && line[end].isDigit());
        out +=
            run.size() >= kShortestRun && !figure_beside && !words.contains(run) ? split(run) : run;
        i = end;
    }
    return out;
}

Decoded prefer_english_words(const Decoded& decoded, const float* probabilities, int steps,
                             int classes, const QStringList& charset, const EnglishWords& words) {
    if (words.empty() || decoded.steps.size() != size_t(decoded.text.size()))
        return decoded;
    std::array<int, 128> classes_of_ascii{};
    for (int k = 0; k < charset.size() && k + 1 < classes; ++k)
        if (charset[k].size() == 1 && charset[k][0].unicode() < 128)
            classes_of_ascii[charset[k][0].unicode()] = k + 1;
    auto labels_of = [&](const QString& word) {
        std::vector<int> labels;
        for (const QChar c : word) {
            if (c.unicode() >= 128 || !classes_of_ascii[c.unicode()])
                return std::vector<int>{};
            labels.push_back(classes_of_ascii[c.unicode()]);
        }
        return labels;
    };
    Decoded out = decoded;
    for (int end = out.text.size(); end > 0;) {
        if (!latin_letter_or_figure(out.text[end - 1])) {
            --end;
            continue;
        }
        int begin = end;
        while (begin > 0 && latin_letter_or_figure(out.text[begin - 1]))
            --begin;
        const QString read = out.text.mid(begin, end - begin);
        const int letters =
            int(std::count_if(read.begin(), read.end(), [](QChar c) { return c.isLetter(); }));
        const int word_end = end;
        end = begin;
        if (read.size() < kShortestMendedWord || letters < 2)
            continue;
        // The steps between the characters on either side of the word; a blank written before
        // it was placed at its first letter's step.
        const int first =
            begin > 0 ? std::min(out.steps[size_t(begin - 1)] + 1, out.steps[size_t(begin)]) : 0;
        const int last = word_end < out.text.size() ? std::max(out.steps[size_t(word_end)] - 1,
                                                               out.steps[size_t(word_end - 1)])
                                                    : steps - 1;
        if (first > last || last >= steps)
            continue;
        auto score = [&](const QString& word) {
            const std::vector<int> labels = labels_of(word);
            if (labels.empty())
                return -std::numeric_limits<double>::infinity();
            return ctc_log_likelihood(probabilities, classes, first, last, labels) +
                   (words.contains(word) ? kEnglishWordBonus : 0.0);
        };
        QString best = read;
        double best_score = score(read);
        const int most = read.size() < kLongMendedWord ? 1 : 2;
        for (const std::string& listed : words.near(read, most)) {
            const QString word = QString::fromStdString(listed);
            QString capitalised = word.toLower();
            capitalised[0] = capitalised[0].toUpper();
            for (const QString& form : {word, word.toLower(), capitalised, word.toUpper()}) {
                const double s = score(form);
                if (s > best_score)
                    best = form, best_score = s;
            }
        }
        if (best == read)
            continue;
        // The mended word's letters stand evenly over the steps the misread one was read at.
        const int from = out.steps[size_t(begin)], to = out.steps[size_t(word_end - 1)];
        std::vector<int> placed;
        for (int i = 0; i < best.size(); ++i)
            placed.push_back(best.size() == 1 ? from : from + (to - from) * i / (best.size() - 1));
        out.text.replace(begin, read.size(), best);
        out.steps.erase(out.steps.begin() + begin, out.steps.begin() + word_end);
        out.steps.insert(out.steps.begin() + begin, placed.begin(), placed.end());
    }
    return out;
}

bool same_words_as_many_marks(const QString& a, const QString& b) {
    struct Parts {
        QString words;
        int marks = 0;
    };
    auto parts = [](const QString& text) {
        Parts out;
        for (const QChar c : text) {
            if (c.isLetterOrNumber())
                out.words += c;
            else if (!c.isSpace())
                ++out.marks;
        }
        return out;
    };
    const Parts pa = parts(a), pb = parts(b);
    return pa.words == pb.words && pa.marks >= pb.marks;
}

QJsonDocument words_result(const std::vector<Line>& lines) {
    QJsonArray words;
    for (const auto& line : lines)
        words.append(QJsonObject{{"words", line.text}});
    return QJsonDocument(QJsonObject{{"words_result", words}, {"words_result_num", words.size()}});
}

namespace {

struct Alternative {
    QChar character;
    float log_likelihood;
};

// The Chinese characters the recogniser found likely enough at one step, likeliest first.
std::vector<Alternative> alternatives_at(const float* row, int classes, const QStringList& charset,
                                         QChar read) {
    std::vector<Alternative> found;
    for (int k = 1; k < classes && k - 1 < charset.size(); ++k) {
        const QString& c = charset[k - 1];
        if (c.size() == 1 && is_chinese_character(c[0]) &&
            (row[k] >= kLeastLikelyAlternative || c[0] == read))
            found.push_back({c[0], std::log(std::max(row[k], 1e-6f))});
    }
    std::sort(found.begin(), found.end(), [](const Alternative& a, const Alternative& b) {
        return a.log_likelihood > b.log_likelihood;
    });
    if (found.size() > size_t(kMostAlternatives))
        found.resize(size_t(kMostAlternatives));
    const bool kept = std::any_of(found.begin(), found.end(),
                                  [&](const Alternative& a) { return a.character == read; });
    if (!kept)
        return {{read, 0.f}};
    return found;
}

// The best reading of one run of Chinese characters: words of up to Lexicon::kLongestWord
// characters, each scored by the characters' likelihoods and the word's share.
QString best_words(const std::vector<std::vector<Alternative>>& choices, const Lexicon& lexicon) {
    struct Word {
        uint64_t key;
        float likelihood;
    };
    const int n = int(choices.size());
    std::vector<float> best(size_t(n) + 1, -INFINITY);
    std::vector<int> word_start(size_t(n) + 1, 0);
    std::vector<uint64_t> word_key(size_t(n) + 1, 0);
    best[0] = 0;
    std::vector<Word> words, longer;
    for (int start = 0; start < n; ++start) {
        if (best[size_t(start)] == -INFINITY)
            continue;
        // Every word of the alternatives that starts here, character by character.
        words.assign(1, Word{0, 0.f});
        for (int end = start; end < n && end - start < Lexicon::kLongestWord; ++end) {
            longer.clear();
            for (const Word& word : words)
                for (const Alternative& a : choices[size_t(end)])
                    longer.push_back({Lexicon::longer_key(word.key, a.character),
                                      word.likelihood + kReadingWeight * a.log_likelihood});
            words.swap(longer);
            for (const Word& word : words) {
                std::optional<float> share = lexicon.log_share(word.key);
                if (!share && end == start)
                    share = lexicon.unlisted_character();
                if (!share)
                    continue;
                const float score = best[size_t(start)] + word.likelihood + *share;
                if (score > best[size_t(end) + 1]) {
                    best[size_t(end) + 1] = score;
                    word_start[size_t(end) + 1] = start;
                    word_key[size_t(end) + 1] = word.key;
                }
            }
        }
    }
    // Back from the end, word by word; a key holds its characters 16 bits each, the last lowest.
    QString reading(n, QChar());
    for (int end = n; end > 0; end = word_start[size_t(end)]) {
        uint64_t key = word_key[size_t(end)];
        for (int i = end - 1; i >= word_start[size_t(end)]; --i, key >>= 16)
            reading[i] = QChar(ushort(key & 0xffff));
    }
    return reading;
}

} // namespace

QString prefer_words(const Decoded& decoded, const float* probabilities, int steps, int classes,
                     const QStringList& charset, const Lexicon& lexicon) {
    QString text = decoded.text;
    if (lexicon.empty() || decoded.steps.size() != size_t(text.size()))
        return text;
    for (int i = 0; i < text.size();) {
        if (!is_chinese_character(text[i])) {
            ++i;
            continue;
        }
        std::vector<std::vector<Alternative>> choices;
        const int first = i;
        for (; i < text.size() && is_chinese_character(text[i]); ++i) {
            const int step = decoded.steps[size_t(i)];
            if (step < 0 || step >= steps)
                return decoded.text;
            choices.push_back(
                alternatives_at(probabilities + size_t(step) * classes, classes, charset, text[i]));
        }
        const QString words = best_words(choices, lexicon);
        if (words.size() == i - first)
            text.replace(first, words.size(), words);
    }
    return text;
}

QString prefer_likely_marks(const Decoded& decoded, const float* probabilities, int steps,
                            int classes, const QStringList& charset) {
    // How often each mark stands where a short line puts it, against the likeliest there: a line
    // of subtitle is about one clause or sentence, so inside it clauses are parted by commas,
    // it ends with a stop, and a colon introduces a quotation. In the order of kSmallMarks.
    // A stop at the end blurred by a low bit rate loses its hole and reads as a comma, at times
    // tens of times as likely as a stop; a comma that really ends a line is rare, and read
    // sharply it is a thousand times as likely.
    const QString& marks = kSmallMarks;
    static constexpr float kInside[] = {1.0f, 0.35f, 0.3f, 0.2f, 0.5f};
    static constexpr float kAtEnd[] = {0.03f, 1.0f, 0.3f, 0.1f, 0.01f};
    static constexpr float kBeforeQuotation[] = {0.5f, 0.3f, 1.0f, 0.1f, 0.1f};
    // A mark its step gave less than this was put there for the room the line leaves, not
    // read; it stays.
    constexpr float kRead = 0.05f;
    QString text = decoded.text;
    if (decoded.steps.size() != size_t(text.size()))
        return text;
    std::vector<int> mark_classes;
    for (QChar m : marks) {
        mark_classes.push_back(int(charset.indexOf(QString(m))) + 1);
        if (mark_classes.back() <= 0 || mark_classes.back() >= classes)
            return text;
    }
    auto word = [](QChar c) { return is_chinese_character(c) || latin_letter_or_figure(c); };
    // A narrow full stop between two Chinese characters is a full-width mark blurred small, a
    // comma as often as a stop: it counts as a stop read, as likely as the two together. After
    // a Latin word it is that word's own.
    const int stop = int(marks.indexOf(QChar(0x3002)));
    const int narrow_stop = int(charset.indexOf(QStringLiteral("."))) + 1;
    for (int i = 0; i < text.size(); ++i) {
        const bool narrow = text[i] == '.' && narrow_stop > 0 && narrow_stop < classes;
        const int read_as = narrow ? stop : int(marks.indexOf(text[i]));
        const int step = decoded.steps[size_t(i)];
        if (read_as < 0 || step < 0 || step >= steps)
            continue;
        const float* row = probabilities + size_t(step) * classes;
        auto likelihood = [&](int m) {
            return row[mark_classes[size_t(m)]] + (narrow && m == stop ? row[narrow_stop] : 0.f);
        };
        if (likelihood(read_as) < kRead)
            continue;
        int before = i - 1, after = i + 1;
        while (before >= 0 && text[before] == ' ')
            --before;
        while (after < text.size() && (text[after] == ' ' || kClosingQuotes.contains(text[after])))
            ++after;
        if (before < 0 || !word(text[before]))
            continue;
        const float* weights = nullptr;
        if (after == text.size())
            weights = kAtEnd;
        else if (kOpeningQuotes.contains(text[after]))
            weights = kBeforeQuotation;
        else if (word(text[after]) &&
                 (is_chinese_character(text[before]) || is_chinese_character(text[after])))
            weights = kInside;
        const bool between_chinese = after < text.size() && is_chinese_character(text[before]) &&
                                     is_chinese_character(text[after]);
        if (!weights || (narrow && !between_chinese))
            continue;
        int best = read_as;
        for (int m = 0; m < marks.size(); ++m)
            if (likelihood(m) * weights[m] > likelihood(best) * weights[best])
                best = m;
        text[i] = marks[best];
    }
    return text;
}

} // namespace tavrix::offline
