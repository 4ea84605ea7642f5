#pragma once

// The image side of the offline engine, apart from the neural networks: what goes into them and
// what is made of what comes out.

#include "english_words.h"
#include "lexicon.h"

#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>
#include <vector>

namespace tavrix::offline {

// Detection input: the BGR crop, `enlarged` that many times, normalised with the ImageNet mean
// and deviation and padded with zeros to multiples of 32, as a 1 x 3 x H x W blob. A crop longer
// than 1600 pixels is shrunk to that first. `scale` is the blob's scale against the crop.
struct DetectionInput {
    cv::Mat blob; // CV_32F, 4 dimensions
    double scale = 1.0;
};
DetectionInput detection_input(const cv::Mat& bgr, double enlarged = 1.0);

struct DetectionParams {
    float threshold = 0.3f; // a pixel belongs to text above this probability
    float box_score = 0.6f; // a region is text when its mean probability reaches this
    float unclip_ratio = 1.5f;
};

// Text boxes found in the detection network's probability map (the size of the blob), in the
// coordinates of the crop of size `crop_size` that was shrunk by `scale`.
std::vector<cv::RotatedRect> text_boxes(const cv::Mat& probability, double scale,
                                        cv::Size crop_size, const DetectionParams& params = {});

// Whether a text region found on a part of a crop `width` columns wide reaches within half its
// height of a side of the part that cuts the crop (`cut_left`, `cut_right`): its text may go on
// past that side.
bool reaches_cut_side(const std::vector<cv::RotatedRect>& boxes, int width, bool cut_left,
                      bool cut_right);

// The detector splits a subtitle line where its gaps are wide (after a comma, around quotation
// marks, before an ellipsis). Boxes that overlap vertically by more than half of the lower of the
// two heights are one row, a box joining the row it overlaps most; a gap of more than three
// times the row's height parts it. Indices of `boxes`, rows top to bottom, each row left to
// right.
using Row = std::vector<size_t>;
std::vector<Row> text_rows(const std::vector<cv::RotatedRect>& boxes);

// Indices of `boxes` in reading order: the rows of text_rows, one after the other.
std::vector<size_t> reading_order(const std::vector<cv::RotatedRect>& boxes);

// Where a row is read from: the bounds of its boxes widened, within the crop, by half the row's
// height on the left and by a whole height on the right, so that the marks the detector leaves
// out at the ends of a line are read too. A closing quotation mark or an ellipsis stands far
// from the text before it; past `text_end` (a column of `rect`, a quarter of a height after the
// boxes) only such marks are looked for, and before `text_begin` (a quarter of a height before
// them) only opening ones.
struct RowCrop {
    cv::Rect rect;
    int text_begin = 0;
    int text_end = 0;
};
RowCrop row_crop(const std::vector<cv::RotatedRect>& boxes, const Row& row, cv::Size crop_size);

// The share of `strokes` (pixels taken for a subtitle's strokes, CV_8U, the crop's size) that
// lies within the bounds of `boxes`; 1 where there are no strokes to cover.
double stroke_coverage(const std::vector<cv::RotatedRect>& boxes, const cv::Mat& strokes);

// The crop with all but `strokes` and what lies within `reach` pixels of them (their outline)
// turned black: the subtitle alone, for the detector to find where a busy, high-contrast picture
// around it hides the line's shape.
cv::Mat strokes_alone(const cv::Mat& bgr, const cv::Mat& strokes, int reach);

// `strokes` drawn white on black, their edges softened as print's are, as a BGR image.
cv::Mat strokes_drawn(const cv::Mat& strokes);

// How sharp and fine the picture around a subtitle is: the share of the crop's pixels more than
// `reach` pixels from `strokes` that stand out sharply from their neighbourhood. Foliage, a
// crowd or a patterned shirt behind the line give a tenth or more, a smooth or blurred picture
// next to nothing.
double sharp_picture_share(const cv::Mat& bgr, const cv::Mat& strokes, int reach);

// A burnt-in line is a bright fill in a dark outline. Over a picture about as bright as the fill
// (a white line over light, busy video) the recogniser takes the picture for glyphs; there only
// the thin bright strokes of the row are kept, white on black, and the picture is flattened
// away. Other rows (dark text, a dark picture) are returned as they are.
cv::Mat flatten_background(const cv::Mat& bgr);

// Recognition input: the line scaled to height 48, at least 320 wide, mapped to [-1, 1] and
// padded with zeros on the right, as a 1 x 3 x 48 x W blob.
cv::Mat recognition_input(const cv::Mat& line);

// Greedy CTC decoding of `steps` x `classes` probabilities: the most likely class per step,
// repeats merged, blanks (class 0) dropped; class k > 0 is charset[k - 1]. The kinds of dot
// count as one class, so that an ellipsis is not lost among them; a blank (" " in the charset)
// that had a fair chance is written between a Latin word and the word next to it.
struct Decoded {
    QString text;
    float confidence = 0;   // mean probability of the kept characters, 0 for none
    std::vector<int> steps; // the step each code unit of `text` was read at
};
Decoded ctc_greedy_decode(const float* probabilities, int steps, int classes,
                          const QStringList& charset);

// Where the recogniser found other Chinese characters about as likely as the ones it read (a
// blurred or blocky line), the characters that together make the more common words: each
// character of `decoded.text` has, at the step it was read at, the recogniser's likelihood of
// every class; a reading is scored by those likelihoods and by how often its words are written
// according to `lexicon`. Only Chinese characters are exchanged, one for one; the text is
// returned as it is without a lexicon.
QString prefer_words(const Decoded& decoded, const float* probabilities, int steps, int classes,
                     const QStringList& charset, const Lexicon& lexicon);

// At a low bit rate a comma, a full stop and a colon are a few blurred pixels each, which the
// recogniser tells apart by little. Where it read one of them, the comma, stop, colon, semicolon
// or enumeration comma likeliest for where the mark stands in the line: between two words a
// comma, at the end a stop, before an opening quotation mark a colon, each by how often such a
// line has it there and how likely the recogniser's step made it. A mark put in for the room
// between two characters, a colon between figures and a mark after another are left as read.
QString prefer_likely_marks(const Decoded& decoded, const float* probabilities, int steps,
                            int classes, const QStringList& charset);

// A line as read, with the recogniser's confidence in it.
struct Line {
    QString text;
    float confidence = 0;
};

// What was read of a line image `height` rows high between its columns `text_begin` and
// `text_end`; before them only opening quotation marks, brackets, a dash and an ellipsis, past
// them only closing quotation marks, an ellipsis and one mark that ends the sentence, and a last
// character the detector left out, if `probabilities` (steps x classes, when given) show it read
// surely. The recogniser reads its 48-row input 8 columns a step.
Decoded within_text(const Decoded& decoded, int text_begin, int text_end, int height,
                    const cv::Mat& probabilities = {});

// Whether a line read is too slight to be taken at an ordinary confidence: one character, or
// marks and at most one letter or figure without a Chinese character ("i.", "'i", "‘..·."), as
// a busy picture now and then shows one.
bool slight_line(const QString& text);

// Blanks as a reader expects them: kept, one at a time, between Latin words and figures; none
// between two Chinese characters or punctuation marks, where the recogniser may see one in a
// wide gap.
QString tidy_blanks(const QString& text);

// Marks as a reader expects them: none that closes a clause (comma, stop, colon) at the start
// of a line, no dot after a stop or after Chinese at its end, the narrow colon in a time of day
// ("9：30" is read for "9:30"), 一 for a lone dash between Chinese characters, the
// full-width forms of marks in Chinese ("多少?" is read for "多少？"), and a full stop for a
// colon that ends a line after a character that introduces nothing ("拿了：" for "拿了。").
QString tidy_marks(const QString& text);

// The recogniser reads a Chinese ellipsis as a few dots of any kind ("·…··", "．．．", "·-·" over a
// busy picture); next to Chinese text such a run is written "……" again. Dots among Latin text and a
// lone point between figures stay as they are.
QString tidy_ellipses(const QString& text);

// The natural logarithm of the likelihood that the recogniser's steps `first` to `last` read
// `labels` (classes, the blank being 0), summed over every way of reading it (CTC's forward
// pass); minus infinity where they cannot.
double ctc_log_likelihood(const float* probabilities, int classes, int first, int last,
                          const std::vector<int>& labels);

// The recogniser runs the words of a line of English together where their blanks are narrow (a
// line of English under a Chinese one, in a smaller font: "Weleaveateighttomorrow"). In a line
// that is mostly Latin letters, a run of letters that is no listed word but is a few listed
// words end to end gets its blanks back ("We leave at eight tomorrow"); a run that cannot be
// made of listed words is left as read, and so is every Chinese line. An underscore read
// between a comma or stop and the next word is the blank there.
QString blanks_between_run_together_words(const QString& line, const EnglishWords& words);

// Whether most of `line` is Latin letters (twice as many as Chinese characters, six at least):
// a line of English.
bool mostly_latin(const QString& line);
// How many letters of `line` stand in words of `words` (listed in small letters), its words
// being what its blanks and marks part.
int letters_in_english_words(const QString& line, const EnglishWords& words);

// Where a Latin word of `decoded.text` is not an English word of `words` and one within an edit
// or two of it is, about as likely by the recogniser's steps that read it, that word in the
// letter case the steps make likeliest ("Emall" for "Email", "passwora" for "password").
// Anything else, a word the recogniser read surely among them, is returned as it is.
Decoded prefer_english_words(const Decoded& decoded, const float* probabilities, int steps,
                             int classes, const QStringList& charset, const EnglishWords& words);

// Whether reading `a` of a line has the characters, letters and figures of reading `b` in the
// same order, and at least as many marks (its blanks aside).
bool same_words_as_many_marks(const QString& a, const QString& b);

// The answer in the web service's shape.
QJsonDocument words_result(const std::vector<Line>& lines);

} // namespace tavrix::offline
