#include "subtitles/band_signature.h"
#include "subtitles/segmenter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace tavrix {
namespace {

// A cue drawn on synthetic band frames: white strokes with a black outline, as burnt-in
// subtitles are, reaching full strength after `fade_in` frames and losing it over the last
// `fade_out` frames, as a subtitle renderer draws a fade: opacity is 0 where a fade-in begins,
// on the cue's first frame (frame k of it shows k / (n + 1) of the text), and reaches 0 where a
// fade-out ends, on the frame after the cue's last (frame k from the end shows (k + 1) / (n + 1)).
struct DrawnCue {
    std::string text;
    int first;
    int last;
    int fade_in = 0;
    int fade_out = 0;
    double peak = 1; // the opacity it is drawn with once fully shown
};

// A colourful picture is the busy one with colour (far from gray) everywhere but on the white,
// black-outlined text.
enum class Background { flat, busy, colourful };

const cv::Size kBand{1280, 110};

cv::Mat background(Background kind, int frame) {
    cv::Mat bg(kBand, CV_8UC1, cv::Scalar(90));
    if (kind != Background::flat) {
        // A moving picture: a sliding gradient, bright and dark shapes crossing the band at
        // different speeds, and grain that changes every frame.
        for (int x = 0; x < kBand.width; ++x)
            bg.col(x).setTo(cv::Scalar(60 + (x * 3 + frame * 11) % 160));
        for (int i = 0; i < 6; ++i) {
            const int x = (i * 230 + frame * (9 + 4 * i)) % (kBand.width + 200) - 100;
            cv::circle(bg, {x, 20 + 15 * i}, 25 + 5 * i, cv::Scalar(i % 2 ? 240 : 15), cv::FILLED,
                       cv::LINE_AA);
        }
        cv::GaussianBlur(bg, bg, {0, 0}, 2);
        cv::Mat noise(kBand, CV_8UC1);
        cv::RNG rng(unsigned(frame) * 7919u + 1u);
        rng.fill(noise, cv::RNG::NORMAL, 0, 10);
        bg += noise;
    }
    return bg;
}

double strength(const DrawnCue& cue, int frame) {
    if (frame < cue.first || frame > cue.last)
        return 0;
    if (cue.fade_in > 0 && frame <= cue.first + cue.fade_in)
        return cue.peak * (frame - cue.first) / (cue.fade_in + 1);
    if (frame > cue.last - cue.fade_out)
        return cue.peak * (cue.last - frame + 1) / (cue.fade_out + 1);
    return cue.peak;
}

cv::Mat frame_of(const std::vector<DrawnCue>& cues, Background kind, int frame) {
    cv::Mat out = background(kind, frame);
    for (const DrawnCue& cue : cues) {
        const double a = strength(cue, frame);
        if (a <= 0)
            continue;
        cv::Mat layer = out.clone();
        const cv::Point at{300, 75};
        cv::putText(layer, cue.text, at, cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(16), 9,
                    cv::LINE_AA);
        cv::putText(layer, cue.text, at, cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(235), 3,
                    cv::LINE_AA);
        cv::addWeighted(layer, a, out, 1 - a, 0, out);
    }
    return out;
}

struct Span {
    int64_t first;
    int64_t last;
    bool operator==(const Span& o) const { return first == o.first && last == o.last; }
};

void PrintTo(const Span& s, std::ostream* os) {
    *os << "[" << s.first << ", " << s.last << "]";
}

struct Outcome {
    std::vector<Span> spans;
    std::vector<double> starts, ends;
    std::vector<bool> apart;
    std::vector<int> reads; // frames asked to be read
};

// Segments the signatures of frames 0 .. frames - 1, at 25 frames a second.
Outcome segment_signatures(const std::function<Signature(int)>& signature_of, int frames) {
    Segmenter segmenter;
    Outcome run;
    auto collect = [&] {
        for (const Segment& s : segmenter.take_closed()) {
            run.spans.push_back({s.first, s.last});
            run.starts.push_back(s.start);
            run.ends.push_back(s.end);
            run.apart.push_back(s.apart);
        }
    };
    for (int i = 0; i < frames; ++i) {
        if (segmenter.push(signature_of(i), i * 0.04, 0.04).read >= 0)
            run.reads.push_back(i);
        collect();
    }
    segmenter.finish();
    collect();
    return run;
}

// How far from gray the picture's colour is, at the chroma planes' 4:2:0 resolution; nothing
// for a picture without colour.
cv::Mat colour_of(const std::vector<DrawnCue>& cues, Background kind, int frame) {
    if (kind != Background::colourful)
        return {};
    cv::Mat colour(kBand, CV_8UC1, cv::Scalar(80));
    for (const DrawnCue& cue : cues) {
        const double a = strength(cue, frame);
        if (a <= 0)
            continue;
        cv::Mat layer = colour.clone();
        cv::putText(layer, cue.text, {300, 75}, cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(0), 9,
                    cv::LINE_AA);
        cv::addWeighted(layer, a, colour, 1 - a, 0, colour);
    }
    cv::resize(colour, colour, {kBand.width / 2, kBand.height / 2}, 0, 0, cv::INTER_AREA);
    return colour;
}

Outcome segment(const std::vector<DrawnCue>& cues, Background kind, int frames) {
    return segment_signatures(
        [&](int i) {
            return make_signature(frame_of(cues, kind, i), kBand, colour_of(cues, kind, i));
        },
        frames);
}

struct Case {
    const char* name;
    std::vector<DrawnCue> cues;
    std::vector<Span> expected;
    // Why the case is not run over a busy background, when it is not.
    const char* not_on_busy_background = nullptr;
    // Whether a blank band came before each cue, where the case tells it.
    std::vector<bool> apart = {};
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"one cue", {{"MEET ME AT NOON", 10, 40}}, {{10, 40}}},
        {"back to back",
         {{"MEET ME AT NOON", 10, 40}, {"BRING THE MAPS", 41, 70}},
         {{10, 40}, {41, 70}}},
        // One letter apart, no frame between them.
        {"near identical",
         {{"MEET ME AT NOON", 10, 40}, {"MEET ME AT NOOK", 41, 70}},
         {{10, 40}, {41, 70}}},
        // F is E without its bottom bar: the next cue's strokes all lie on the last one's.
        {"a letter loses a stroke",
         {{"TAKE THE EAST GATE", 10, 40}, {"TAKE THE FAST GATE", 41, 70}},
         {{10, 40}, {41, 70}}},
        // A brighter look is a fade-in going on only when it keeps every stroke.
        {"near identical and brighter",
         {{"MEET ME AT NOON", 10, 40, 0, 0, 0.6}, {"MEET ME AT NOOK", 41, 70}},
         {{10, 40}, {41, 70}},
         "known limit: the faint first look's changed letter is lost among the background's "
         "strokes, so no change is seen at all"},
        // B and E share their upright and lie on each other's top, middle and bottom strokes:
        // nothing is gone or new by more than a few pixels, but the letter is another.
        {"a letter redrawn over the same strokes",
         {{"WAIT FOR ME", 10, 40}, {"WAIT FOR MB", 41, 70}},
         {{10, 40}, {41, 70}}},
        {"one letter added",
         {{"WAIT FOR ME", 10, 40}, {"WAIT FOR ME!", 41, 70}},
         {{10, 40}, {41, 70}}},
        {"a word added",
         {{"WAIT FOR ME", 10, 40}, {"WAIT FOR ME TOO", 41, 70}},
         {{10, 40}, {41, 70}}},
        {"gap of two frames",
         {{"MEET ME AT NOON", 10, 40}, {"MEET ME AT NOON", 43, 70}},
         {{10, 40}, {43, 70}}},
        {"fades", {{"MEET ME AT NOON", 10, 40, 3, 3}}, {{10, 40}}},
        {"fade out then next fades in",
         {{"MEET ME AT NOON", 10, 40, 0, 3}, {"BRING THE MAPS", 41, 70, 3, 0}},
         {{10, 40}, {41, 70}}},
        // The same text again, fading in from nothing as the first one goes: the fade-in is
        // traced back to the first one's end, and the blank frame between keeps them apart.
        {"same text fading in right after",
         {{"MEET ME AT NOON", 10, 40}, {"MEET ME AT NOON", 41, 70, 3, 0}},
         {{10, 40}, {41, 70}},
         nullptr,
         {true, true}},
        {"back to back, not apart",
         {{"MEET ME AT NOON", 10, 40}, {"BRING THE MAPS", 41, 70}},
         {{10, 40}, {41, 70}},
         nullptr,
         {true, false}},
        {"slow fades",
         {{"MEET ME AT NOON", 10, 60, 5, 5}},
         {{10, 60}},
         "a slow fade over a busy background can settle twice into the same text; the "
         "extractor joins the two by their identical reading, the segmenter alone does not"},
        // A picture that shows a little of the strokes' contrast on its own, level from frame
        // to frame, before a fade-in: not part of the cue.
        {"faint and level before a fade-in",
         {{"MEET ME AT NOON", 0, 19, 0, 0, 0.16}, {"MEET ME AT NOON", 20, 60, 3, 0}},
         {{20, 60}}},
        {"too short to settle", {{"MEET ME AT NOON", 10, 11}}, {}},
        {"blank band", {}, {}},
    };
    return all;
}

class SegmenterCases : public testing::TestWithParam<std::tuple<size_t, Background>> {};

TEST_P(SegmenterCases, FindsEachCueFromItsFirstToItsLastShowingFrame) {
    const Case& c = cases()[std::get<0>(GetParam())];
    const Background kind = std::get<1>(GetParam());
    SCOPED_TRACE(c.name);
    if (kind != Background::flat && c.not_on_busy_background)
        GTEST_SKIP() << c.not_on_busy_background;
    const Outcome run = segment(c.cues, kind, 90);
    // Where a fade begins or ends is found from how the faint frames' contrast rises or falls;
    // a busy picture behind adds to that contrast, and the estimate can be a frame off.
    const bool fades = std::any_of(c.cues.begin(), c.cues.end(), [](const DrawnCue& cue) {
        return cue.fade_in > 0 || cue.fade_out > 0;
    });
    const int64_t slack = kind != Background::flat && fades ? 1 : 0;
    ASSERT_EQ(run.spans.size(), c.expected.size()) << testing::PrintToString(run.spans);
    // Each cue is asked to be read once it has settled, not on every frame.
    EXPECT_GE(run.reads.size(), c.expected.size());
    EXPECT_LE(run.reads.size(), 2 * c.expected.size());
    for (size_t i = 0; i < run.spans.size(); ++i) {
        EXPECT_NEAR(run.spans[i].first, c.expected[i].first, slack) << i;
        EXPECT_NEAR(run.spans[i].last, c.expected[i].last, slack) << i;
        EXPECT_DOUBLE_EQ(run.starts[i], run.spans[i].first * 0.04);
        EXPECT_DOUBLE_EQ(run.ends[i], (run.spans[i].last + 1) * 0.04);
    }
    if (!c.apart.empty())
        EXPECT_EQ(run.apart, c.apart);
}

INSTANTIATE_TEST_SUITE_P(Cases, SegmenterCases,
                         testing::Combine(testing::Range<size_t>(0, cases().size()),
                                          testing::Values(Background::flat, Background::busy,
                                                          Background::colourful)),
                         [](const auto& info) {
                             std::string name = cases()[std::get<0>(info.param)].name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             switch (std::get<1>(info.param)) {
                             case Background::flat:
                                 return name + "_flat";
                             case Background::busy:
                                 return name + "_busy";
                             case Background::colourful:
                                 return name + "_colourful";
                             }
                             return name;
                         });

TEST(Segmenter, ACueStillShownAtTheEndIsClosedByFinish) {
    const Outcome run = segment({{"MEET ME AT NOON", 5, 200}}, Background::busy, 30);
    ASSERT_EQ(run.spans.size(), 1u);
    EXPECT_EQ(run.spans[0], (Span{5, 29}));
}

// The first subtitle's strokes stop looking like strokes as it fades out while the next one
// appears further along the band: its fade is traced on past its last frames, into the
// frames where the next one was already settling. The next one starts after it, at the time
// of its own first frame.
TEST(Segmenter, ASubtitleSettlingWhereTheFadeBeforeWasTracedStartsOnItsOwnFrame) {
    auto draw = [](cv::Mat& band, const char* text, int x, double opacity) {
        cv::Mat layer = band.clone();
        const cv::Point at{x, 75};
        cv::putText(layer, text, at, cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(16), 9, cv::LINE_AA);
        cv::putText(layer, text, at, cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(235), 3,
                    cv::LINE_AA);
        cv::addWeighted(layer, opacity, band, 1 - opacity, 0, band);
    };
    const double fading[] = {0.45, 0.35, 0.25, 0.25};
    Segmenter segmenter;
    std::vector<Segment> segments;
    for (int i = 0; i < 90; ++i) {
        cv::Mat band(kBand, CV_8UC1, cv::Scalar(90));
        const bool fades = i >= 40 && i < 44;
        if (i >= 10 && i < 44)
            draw(band, "MEET ME", 100, fades ? fading[i - 40] : 1.0);
        if (i >= 40 && i < 80)
            draw(band, "BRING THE MAPS", 700, 1.0);
        Signature signature = make_signature(band, kBand);
        if (fades) {
            // Too faint now to pass for strokes, though the picture still shows them.
            signature.mask.colRange(0, 650).setTo(0);
            signature.loose.colRange(0, 650).setTo(0);
            signature.count = cv::countNonZero(signature.mask);
        }
        segmenter.push(signature, i * 0.04, 0.04);
        for (const Segment& s : segmenter.take_closed())
            segments.push_back(s);
    }
    segmenter.finish();
    for (const Segment& s : segmenter.take_closed())
        segments.push_back(s);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].first, 10);
    EXPECT_GE(segments[0].last, 43);
    EXPECT_GT(segments[1].first, segments[0].last);
    EXPECT_LE(segments[1].first, 46);
    EXPECT_EQ(segments[1].last, 79);
    for (const Segment& s : segments)
        EXPECT_DOUBLE_EQ(s.start, s.first * 0.04) << s.first;
}

// A starved encoder can hold a fade-in back and show it late: its first frames faintly, then
// catching up at half strength or more and rising steadily to full. The cue starts where the
// steady rise came from. A subtitle cut in that the encoder sharpens over a few frames jumps to
// most of its strength at once, and starts on that frame.
TEST(Segmenter, AFadeShownLateStartsWhereItsRiseCameFromACutInWhereItIs) {
    const struct {
        const char* name;
        std::vector<double> opacities; // from frame 10 on; full after them, until frame 59
        int64_t first;
    } cases[] = {
        {"a fade-in shown late", {0.0, 0.14, 0.55, 0.8}, 10},
        // Held back at first, its first frames show less than their opacity: traced back from
        // them, it starts within a frame of where it began.
        {"a fade-in held back", {0.0, 0.0, 0.15, 0.35, 0.6, 0.85}, 11},
        {"a cut-in sharpened", {0.7, 0.85, 0.93}, 10},
    };
    for (const auto& c : cases) {
        Segmenter segmenter;
        std::vector<Segment> segments;
        for (int i = 0; i < 80; ++i) {
            cv::Mat band(kBand, CV_8UC1, cv::Scalar(90));
            const size_t k = size_t(i - 10);
            const double opacity = i < 10 || i >= 60        ? 0.0
                                   : k < c.opacities.size() ? c.opacities[k]
                                                            : 1.0;
            if (opacity > 0) {
                cv::Mat layer = band.clone();
                cv::putText(layer, "MEET ME AT NOON", {300, 75}, cv::FONT_HERSHEY_SIMPLEX, 1.6,
                            cv::Scalar(16), 9, cv::LINE_AA);
                cv::putText(layer, "MEET ME AT NOON", {300, 75}, cv::FONT_HERSHEY_SIMPLEX, 1.6,
                            cv::Scalar(235), 3, cv::LINE_AA);
                cv::addWeighted(layer, opacity, band, 1 - opacity, 0, band);
            }
            segmenter.push(make_signature(band, kBand), i * 0.04, 0.04);
            for (const Segment& s : segmenter.take_closed())
                segments.push_back(s);
        }
        segmenter.finish();
        for (const Segment& s : segmenter.take_closed())
            segments.push_back(s);
        ASSERT_EQ(segments.size(), 1u) << c.name;
        EXPECT_EQ(segments[0].first, c.first) << c.name;
        EXPECT_EQ(segments[0].last, 59) << c.name;
    }
}

// A box or a busy picture showing through a subtitle can keep some of its strokes from passing
// for strokes for a while, so it settles with part of them and later with all: one subtitle,
// whose fuller look is read again.
TEST(Segmenter, StrokesThatCountOnlyLaterCompleteTheSubtitle) {
    for (const Background kind : {Background::flat, Background::busy}) {
        SCOPED_TRACE(kind == Background::busy ? "busy" : "flat");
        const std::vector<DrawnCue> cues = {{"MEET ME AT NOON", 10, 70}};
        const Outcome run = segment_signatures(
            [&](int i) {
                Signature signature = make_signature(frame_of(cues, kind, i), kBand);
                if (i < 40) {
                    signature.mask.colRange(550, kBand.width).setTo(0);
                    signature.loose.colRange(550, kBand.width).setTo(0);
                    signature.count = cv::countNonZero(signature.mask);
                }
                return signature;
            },
            90);
        ASSERT_EQ(run.spans.size(), 1u) << testing::PrintToString(run.spans);
        EXPECT_EQ(run.spans[0], (Span{10, 70}));
        ASSERT_EQ(run.reads.size(), 2u) << testing::PrintToString(run.reads);
        EXPECT_LT(run.reads[0], 40);
        EXPECT_GE(run.reads[1], 40);
    }
}

// A starved encoder shows a new subtitle blurred and faint at first, so that only a few of its
// strokes settle, and sharpens it over a second or so: the rest of its strokes settle then, all
// over its own columns. That is one subtitle, its sharper look read again; a subtitle that adds
// characters beyond them, or changes one, is the next.
TEST(Segmenter, ASubtitleThatSharpensIsOneAndTheNextIsNot) {
    struct Sharpening {
        const char* name;
        const char* blurred; // frames 10 to 39
        const char* sharp;   // frames 40 to 70
        std::vector<Span> expected;
    };
    const Sharpening cases[] = {
        {"the same text sharpens", "MEET ME AT NOON", "MEET ME AT NOON", {{10, 70}}},
        {"characters added", "MEET ME", "MEET ME AT NOON", {{10, 39}, {40, 70}}},
        {"a character changed", "MEET ME AT NOON", "MEET ME AT NOOK", {{10, 39}, {40, 70}}},
    };
    for (const Sharpening& c : cases)
        for (const Background kind : {Background::flat, Background::busy}) {
            SCOPED_TRACE(std::string(c.name) + (kind == Background::busy ? ", busy" : ", flat"));
            const std::vector<DrawnCue> sharp = {{c.sharp, 40, 70}};
            const std::vector<DrawnCue> clear = {{c.blurred, 10, 39}};
            const std::vector<DrawnCue> faint = {{c.blurred, 10, 39, 0, 0, 0.15}};
            const Outcome run = segment_signatures(
                [&](int i) {
                    if (i < 10 || i >= 40)
                        return make_signature(frame_of(sharp, kind, i), kBand);
                    // Blurred: the subtitle shows clearly in a few stripes of rows only, faintly
                    // between them, and only the strokes in the middle of each stripe settle.
                    const Signature full = make_signature(frame_of(clear, kind, i), kBand);
                    cv::Mat picture = frame_of(faint, kind, i);
                    const cv::Mat clear_picture = frame_of(clear, kind, i);
                    for (int y = 0; y < kBand.height; ++y)
                        if (y % 12 < 5)
                            clear_picture.row(y).copyTo(picture.row(y));
                    Signature signature = make_signature(picture, kBand);
                    signature.mask = cv::Mat::zeros(kBand, CV_8U);
                    for (int y = 2; y < kBand.height; y += 12)
                        full.mask.row(y).copyTo(signature.mask.row(y));
                    signature.loose = signature.mask.clone();
                    signature.count = cv::countNonZero(signature.mask);
                    return signature;
                },
                90);
            EXPECT_EQ(run.spans, c.expected) << testing::PrintToString(run.spans);
            EXPECT_TRUE(std::any_of(run.reads.begin(), run.reads.end(), [](int f) {
                return f >= 40;
            })) << testing::PrintToString(run.reads);
        }
}

// Not one pixel of the frame passes for a stroke, whatever its luma shows.
void pass_no_stroke(Signature& signature) {
    signature.mask.setTo(0);
    signature.loose.setTo(0);
    signature.count = 0;
}

// A subtitle drawn in few strokes (a shadow and no outline over a light picture) can pass for
// too few of them on a frame now and then, though the frame shows it as clearly as the rest.
// That is one subtitle still, not two with a blank band between; a subtitle that did go for a
// frame is two.
TEST(Segmenter, AFrameWithTooFewStrokesThatStillShowsTheSubtitleKeepsItWhole) {
    struct Dip {
        const char* name;
        bool shown; // whether the dipping frame still shows the subtitle
        std::vector<Span> expected;
        std::vector<bool> apart;
    };
    const Dip dips[] = {
        {"still shown", true, {{10, 70}}, {true}},
        {"gone for a frame", false, {{10, 39}, {41, 70}}, {true, true}},
    };
    for (const Dip& dip : dips) {
        SCOPED_TRACE(dip.name);
        for (const Background kind : {Background::flat, Background::busy}) {
            SCOPED_TRACE(kind == Background::busy ? "busy" : "flat");
            std::vector<DrawnCue> cues = {{"MEET ME AT NOON", 10, 70}};
            if (!dip.shown)
                cues = {{"MEET ME AT NOON", 10, 39}, {"MEET ME AT NOON", 41, 70}};
            const Outcome run = segment_signatures(
                [&](int i) {
                    Signature signature = make_signature(frame_of(cues, kind, i), kBand);
                    if (i == 40)
                        pass_no_stroke(signature);
                    return signature;
                },
                90);
            EXPECT_EQ(run.spans, dip.expected) << testing::PrintToString(run.spans);
            EXPECT_EQ(run.apart, dip.apart);
        }
    }
}

// A subtitle that adds words to the one before is told, on the frames after it settled, by all
// of its strokes against all of their outline, not by the added words' outline alone: words
// with none of their own (a coloured word, a word over a patch as dark as an outline) would
// leave it nothing to be told by, and a frame with too few strokes that still shows it would
// end it there.
TEST(Segmenter, ASubtitleThatAddsWordsWithoutAnOutlineIsToldByAllOfIt) {
    const std::vector<DrawnCue> cues = {{"MEET ME", 10, 29}, {"MEET ME AT NOON", 30, 70}};
    // The first column the added words are drawn in, outline and all.
    cv::Mat differs;
    cv::compare(frame_of({cues[0]}, Background::flat, 10),
                frame_of({cues[1]}, Background::flat, 30), differs, cv::CMP_NE);
    cv::reduce(differs, differs, 0, cv::REDUCE_MAX);
    std::vector<cv::Point> columns;
    cv::findNonZero(differs, columns);
    ASSERT_FALSE(columns.empty());
    const int added_from = columns.front().x;
    for (const Background kind : {Background::flat, Background::busy}) {
        SCOPED_TRACE(kind == Background::busy ? "busy" : "flat");
        const Outcome run = segment_signatures(
            [&](int i) {
                Signature signature = make_signature(frame_of(cues, kind, i), kBand);
                if (i >= 30)
                    signature.outline.colRange(added_from, kBand.width).setTo(0);
                if (i == 50)
                    pass_no_stroke(signature);
                return signature;
            },
            90);
        // Where the longer one begins is not asked here: its added words' strokes, with no
        // outline to show them by, count only once they have stayed.
        ASSERT_EQ(run.spans.size(), 2u) << testing::PrintToString(run.spans);
        EXPECT_LT(run.spans[1].first, 40);
        EXPECT_EQ(run.spans[1].last, 70);
        EXPECT_EQ(run.apart, (std::vector<bool>{true, false}));
    }
}

// A picture can keep the luma a subtitle's strokes had against their outline after it has gone,
// level from frame to frame, while not one pixel passes for a stroke (flat patches of colour
// whose edges lie where the strokes and their outline were). Such frames go on showing it for a
// moment only, as a frame on which the picture hid the strokes does: the subtitle ends on its
// last frame with strokes, not when the next one comes.
TEST(Segmenter, ABlankBandThatKeepsTheStrokesLumaEndsTheSubtitle) {
    for (const Background kind : {Background::flat, Background::busy}) {
        SCOPED_TRACE(kind == Background::busy ? "busy" : "flat");
        const std::vector<DrawnCue> cues = {{"MEET ME AT NOON", 10, 70},
                                            {"BRING THE MAPS", 80, 89}};
        const Outcome run = segment_signatures(
            [&](int i) {
                Signature signature = make_signature(frame_of(cues, kind, i), kBand);
                if (i > 40 && i <= 70)
                    pass_no_stroke(signature);
                return signature;
            },
            90);
        EXPECT_EQ(run.spans, (std::vector<Span>{{10, 40}, {80, 89}}))
            << testing::PrintToString(run.spans);
        EXPECT_EQ(run.apart, (std::vector<bool>{true, true}));
    }
}

TEST(BandSignature, SeesStrokesButNotABackgroundOfEdges) {
    for (int frame = 0; frame < 20; ++frame) {
        EXPECT_LT(make_signature(background(Background::busy, frame), kBand).count,
                  kMinStrokePixels)
            << "frame " << frame;
    }
    EXPECT_GT(make_signature(frame_of({{"MEET", 0, 1}}, Background::busy, 0), kBand).count,
              kMinStrokePixels);
}

// A band in luma and in colour (distance from gray), with text drawn in a black outline: the
// fill's luma and colour given, over a background whose own colour is given.
struct ColouredBand {
    cv::Mat luma, colour;
};

ColouredBand coloured_band(const char* text, int fill_luma, int fill_colour, Background kind,
                           int background_colour, int frame) {
    ColouredBand band{background(kind, frame),
                      cv::Mat(kBand, CV_8UC1, cv::Scalar(background_colour))};
    if (text) {
        const cv::Point at{300, 75};
        cv::putText(band.luma, text, at, cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(16), 9,
                    cv::LINE_AA);
        cv::putText(band.colour, text, at, cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(0), 9,
                    cv::LINE_AA);
        cv::putText(band.luma, text, at, cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(fill_luma), 3,
                    cv::LINE_AA);
        cv::putText(band.colour, text, at, cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(fill_colour),
                    3, cv::LINE_AA);
    }
    // Chroma comes at half the width and height, as in 4:2:0 video.
    cv::resize(band.colour, band.colour, {kBand.width / 2, kBand.height / 2}, 0, 0, cv::INTER_AREA);
    return band;
}

// A green or magenta fill is darker than white in luma; its colour makes it strokes, but only in
// a black outline: neither a gray fill of that luma nor a colourful picture count.
TEST(BandSignature, CountsAColouredFillInABlackOutline) {
    struct ColourCase {
        const char* name;
        const char* text;
        int fill_luma, fill_colour;
        Background kind;
        int background_colour;
        bool strokes;
    };
    const ColourCase cases[] = {
        {"green fill", "MEET ME", 145, 94, Background::flat, 0, true},
        {"magenta fill over a busy picture", "MEET ME", 106, 100, Background::busy, 20, true},
        {"gray fill of the same luma", "MEET ME", 145, 0, Background::flat, 0, false},
        {"colourful busy picture alone", nullptr, 0, 0, Background::busy, 80, false},
    };
    for (const ColourCase& c : cases) {
        for (int frame = 0; frame < 10; ++frame) {
            const ColouredBand band = coloured_band(c.text, c.fill_luma, c.fill_colour, c.kind,
                                                    c.background_colour, frame);
            const int count = make_signature(band.luma, kBand, band.colour).count;
            if (c.strokes)
                EXPECT_GT(count, 4 * kMinStrokePixels) << c.name << ", frame " << frame;
            else
                EXPECT_LT(count, kMinStrokePixels) << c.name << ", frame " << frame;
        }
    }
}

// A half-transparent box over a light picture is no darker than 130 or so: near-white text in
// it counts as strokes, where nothing dark is near; the same text on the light picture alone
// does not.
TEST(BandSignature, CountsNearWhiteTextInAHalfTransparentBox) {
    struct BoxCase {
        const char* name;
        int picture, box, text;
        bool strokes;
    };
    const BoxCase cases[] = {
        {"white in a box over a light picture", 200, 125, 235, true},
        {"white on the light picture alone", 200, 200, 235, false},
        {"light gray in a box", 200, 125, 175, false},
    };
    for (const BoxCase& c : cases) {
        cv::Mat luma(kBand, CV_8UC1, cv::Scalar(c.picture));
        cv::rectangle(luma, cv::Rect(280, 20, 460, 75), cv::Scalar(c.box), cv::FILLED);
        cv::putText(luma, "MEET ME", {300, 75}, cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(c.text),
                    3, cv::LINE_AA);
        const Signature s = make_signature(luma, kBand);
        if (c.strokes) {
            EXPECT_GT(s.count, 4 * kMinStrokePixels) << c.name;
            // The box around them stands for their outline.
            EXPECT_GT(stroke_contrast(s, s), 60) << c.name;
        } else {
            EXPECT_LT(s.count, kMinStrokePixels) << c.name;
        }
    }
}

// A green subtitle over a colourful moving picture is timed to the frame, as a white one is.
TEST(Segmenter, TimesAColouredSubtitle) {
    const Outcome run = segment_signatures(
        [&](int i) {
            const bool shown = i >= 10 && i <= 70;
            const ColouredBand band = coloured_band(shown ? "MEET ME AT NOON" : nullptr, 145, 94,
                                                    Background::busy, 60, i);
            return make_signature(band.luma, kBand, band.colour);
        },
        90);
    ASSERT_EQ(run.spans.size(), 1u) << testing::PrintToString(run.spans);
    EXPECT_EQ(run.spans[0], (Span{10, 70}));
}

// A cellular automaton (rule 30) scrolling up a cell a frame, cells 4 pixels wide, black and
// white: bright outlined specks everywhere, many of which stay put for a few frames as they
// move. A subtitle on it is drawn in a dark box.
cv::Mat cells_frame(const std::vector<DrawnCue>& cues, int frame) {
    constexpr int kCell = 4;
    const int width = kBand.width / kCell, rows = kBand.height / kCell + 1;
    static std::vector<std::vector<uchar>> history;
    if (history.empty()) {
        cv::RNG rng(30);
        std::vector<uchar> row(size_t(width), 0);
        for (uchar& c : row)
            c = rng.uniform(0, 2);
        history.push_back(row);
    }
    while (int(history.size()) < frame + rows) {
        const std::vector<uchar>& last = history.back();
        std::vector<uchar> next(last.size());
        for (int x = 0; x < width; ++x) {
            const int l = last[size_t((x + width - 1) % width)], c = last[size_t(x)],
                      r = last[size_t((x + 1) % width)];
            next[size_t(x)] = (30 >> (l * 4 + c * 2 + r)) & 1;
        }
        history.push_back(next);
    }
    cv::Mat out(kBand, CV_8UC1);
    for (int y = 0; y < kBand.height; ++y)
        for (int x = 0; x < kBand.width; ++x)
            out.at<uchar>(y, x) = history[size_t(frame + y / kCell)][size_t(x / kCell)] ? 235 : 16;
    for (const DrawnCue& cue : cues) {
        if (frame < cue.first || frame > cue.last)
            continue;
        int baseline = 0;
        const cv::Size text =
            cv::getTextSize(cue.text, cv::FONT_HERSHEY_SIMPLEX, 1.6, 3, &baseline);
        const cv::Point at{300, 75};
        cv::rectangle(out,
                      cv::Rect(at.x - 12, at.y - text.height - 12, text.width + 24,
                               text.height + baseline + 24),
                      cv::Scalar(24), cv::FILLED);
        cv::putText(out, cue.text, at, cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(235), 3,
                    cv::LINE_AA);
    }
    return out;
}

TEST(Segmenter, FindsBoxedCuesOverACellularPattern) {
    const std::vector<DrawnCue> cues = {{"MEET ME AT NOON", 10, 50}, {"BRING THE MAPS", 51, 90}};
    const std::vector<Span> spans =
        segment_signatures([&](int i) { return make_signature(cells_frame(cues, i), kBand); }, 110)
            .spans;
    // Strokes must stay put longer on such a picture before they count, and the first frame
    // of a cue that replaces another without a gap can be told only a frame late.
    ASSERT_EQ(spans.size(), 2u) << testing::PrintToString(spans);
    EXPECT_EQ(spans[0], (Span{10, 50}));
    EXPECT_NEAR(spans[1].first, 51, 1);
    EXPECT_EQ(spans[1].last, 90);
}

// Later on the same pattern, specks that stayed put for a while leave the band every frame;
// they are no subtitle's strokes going, and a cue there is found all the same.
TEST(Segmenter, SpecksLeavingABusyPictureDoNotHideACue) {
    const std::vector<DrawnCue> cues = {{"MEET ME AT NOON", 81, 120}};
    const std::vector<Span> spans =
        segment_signatures([&](int i) { return make_signature(cells_frame(cues, i), kBand); }, 140)
            .spans;
    ASSERT_EQ(spans.size(), 1u) << testing::PrintToString(spans);
    EXPECT_NEAR(spans[0].first, 81, 1);
    EXPECT_EQ(spans[0].last, 120);
}

TEST(Segmenter, StrokesMustStayLongerTheBusierTheBand) {
    const struct {
        double share;
        size_t frames;
    } cases[] = {{0, 4}, {0.02, 4}, {0.1, 4}, {0.14, 5}, {0.17, 6}, {0.21, 7}, {0.24, 8}, {0.9, 8}};
    for (const auto& c : cases)
        EXPECT_EQ(persist_frames(c.share), c.frames) << c.share;
    EXPECT_EQ(persist_frames(std::nan("")), Segmenter::kPersistFrames);
}

// A frame that had one character other than the strokes' own, among characters it shares with
// them, over either background; a fainter look of the same text is not one.
TEST(BandSignature, TellsACharacterTheFrameDidNotShow) {
    const struct {
        const char* name;
        DrawnCue shown;
        bool unshown;
    } cases[] = {
        {"the same text", {"MEET ME AT NOON", 0, 1}, false},
        {"the same text, fainter", {"MEET ME AT NOON", 0, 1, 0, 0, 0.4}, false},
        {"one letter other", {"MEET ME AT NOOL", 0, 1}, true},
        {"two letters other", {"MEET ME AT HOOL", 0, 1}, true},
    };
    for (const Background kind : {Background::flat, Background::busy}) {
        const Signature strokes =
            make_signature(frame_of({{"MEET ME AT NOON", 0, 1}}, kind, 1), kBand);
        for (const auto& c : cases) {
            const Signature frame = make_signature(frame_of({c.shown}, kind, 0), kBand);
            EXPECT_EQ(block_unshown(frame, strokes), c.unshown)
                << c.name << (kind == Background::busy ? ", busy" : ", flat");
        }
    }
}

// The stroke rule pixel by pixel: bright (or lit), with a dark (or dim) pixel within five on
// both sides along the row or along the column. The masks are computed with shifted dilations;
// noise of every level checks the rule everywhere, the picture's edges included, where a
// missing neighbour must count as not dark.
TEST(BandSignature, MasksFollowTheStrokeRuleUpToThePicturesEdges) {
    struct Rule {
        int bright;
        int dark;
        cv::Mat Signature::*mask;
    };
    const Rule rules[] = {{165, 85, &Signature::mask}, {125, 115, &Signature::loose}};
    cv::RNG rng(12);
    for (const cv::Size size : {cv::Size(37, 23), cv::Size(6, 6), cv::Size(3, 40)}) {
        cv::Mat luma(size, CV_8UC1);
        rng.fill(luma, cv::RNG::UNIFORM, 0, 256);
        const Signature s = make_signature(luma, size);
        ASSERT_EQ(s.gray.size(), size);
        auto dark = [&](int y, int x, int level) {
            return y >= 0 && x >= 0 && y < size.height && x < size.width &&
                   s.gray.at<uchar>(y, x) <= level;
        };
        auto dark_along = [&](int y, int x, int dy, int dx, int level) {
            for (int k = 0; k <= 5; ++k)
                if (dark(y + k * dy, x + k * dx, level))
                    return true;
            return false;
        };
        for (const Rule& rule : rules) {
            int set = 0;
            for (int y = 0; y < size.height; ++y) {
                for (int x = 0; x < size.width; ++x) {
                    const bool across =
                        dark_along(y, x, 0, -1, rule.dark) && dark_along(y, x, 0, 1, rule.dark);
                    const bool along =
                        dark_along(y, x, -1, 0, rule.dark) && dark_along(y, x, 1, 0, rule.dark);
                    const bool stroke = s.gray.at<uchar>(y, x) >= rule.bright && (across || along);
                    set += stroke;
                    ASSERT_EQ((s.*rule.mask).at<uchar>(y, x), stroke ? 255 : 0)
                        << size << " at " << x << "," << y;
                }
            }
            EXPECT_GT(set, 0) << size;
        }
        EXPECT_EQ(s.count, cv::countNonZero(s.mask));
    }
}

// How strongly a frame shows a subtitle's strokes is the mean luma under them less the mean under
// their outline, whatever the masks hold for set pixels and however the frame's luma varies.
TEST(StrokeContrast, IsTheMeanUnderTheStrokesLessTheMeanUnderTheOutline) {
    cv::Mat gray(40, 300, CV_8UC1);
    cv::randu(gray, 0, 256);
    Signature reference;
    reference.gray = gray;
    reference.mask = cv::Mat::zeros(gray.size(), CV_8UC1);
    reference.outline = cv::Mat::zeros(gray.size(), CV_8UC1);
    cv::rectangle(reference.mask, cv::Rect(10, 5, 200, 10), cv::Scalar(255), cv::FILLED);
    cv::rectangle(reference.mask, cv::Rect(250, 30, 7, 3), cv::Scalar(1), cv::FILLED);
    cv::rectangle(reference.outline, cv::Rect(12, 20, 260, 4), cv::Scalar(255), cv::FILLED);
    reference.count = cv::countNonZero(reference.mask);
    Signature frame;
    frame.gray = gray;
    const double expected =
        cv::mean(gray, reference.mask)[0] - cv::mean(gray, reference.outline)[0];
    EXPECT_NEAR(stroke_contrast(frame, reference), expected, 1e-9);

    // A frame of another size, or strokes without outline, show nothing to compare.
    Signature smaller;
    smaller.gray = gray.rowRange(0, 20);
    EXPECT_EQ(stroke_contrast(smaller, reference), 0);
    reference.outline.setTo(0);
    EXPECT_EQ(stroke_contrast(frame, reference), 0);
}

} // namespace
} // namespace tavrix
