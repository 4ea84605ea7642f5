/*
 * Checks the functions that turn recognised lines into stamped text, measure how alike two
 * readings are, cut the subtitle band out of a frame, and name, encode and save the output. Tables
 * of inputs and expected results drive the checks where many cases matter, and none of them needs
 * a window or a service. Saving is tested in a working directory of its own because its paths are
 * relative. Text is compared by code points, so a character outside the basic plane counts once.
 */
#include "mainwindow/recognition.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>

#include <QTextCodec>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

struct RatioCase {
    const char* a;
    const char* b;
    double ratio;
};

void PrintTo(const RatioCase& c, std::ostream* os) {
    *os << '"' << c.a << "\" vs \"" << c.b << '"';
}

class EqualRate : public testing::TestWithParam<RatioCase> {};

// The ratio is twice the number of characters in common divided by the two lengths together,
// repeats counted as often as both texts have them. abc and abd with their line breaks share 3 of
// 4 characters: 6 / 8 = 0.75. Two empty texts count as equal, and swapping the arguments must not
// matter.
TEST_P(EqualRate, CountsCommonCharactersBlindToOrder) {
    const RatioCase c = GetParam();
    const QString a = QString::fromUtf8(c.a);
    const QString b = QString::fromUtf8(c.b);
    EXPECT_NEAR(get_equal_rate_1(a, b), c.ratio, 1e-12);
    EXPECT_NEAR(get_equal_rate_1(b, a), c.ratio, 1e-12);
}

// The longest pair shares no words: 9 of its 16 characters, the two blanks, the brackets, colons,
// zeros and line break, are common, so 18 / 32 = 0.5625.
INSTANTIATE_TEST_SUITE_P(
    Examples, EqualRate,
    testing::Values(RatioCase{"", "", 1.0}, RatioCase{"", "你好\n", 0.0},
                    RatioCase{"abc\n", "abd\n", 0.75}, RatioCase{"ab", "ba", 1.0},
                    RatioCase{"abcde", "abcxy", 0.6}, RatioCase{"abcde", "abxyz", 0.4},
                    RatioCase{"aab", "abb", 2.0 * 2 / 6},
                    // the same line read three seconds apart: 11 of 12 characters in common
                    RatioCase{"你好  [0:0:6]\n", "你好  [0:0:3]\n", 22.0 / 24},
                    // different lines sharing only their stamps
                    RatioCase{"再见  [0:0:6]\n", "你好  [0:0:3]\n", 0.75},
                    RatioCase{"再见\n", "你好\n", 1.0 / 3},
                    RatioCase{"一二三四五六  [0:0:6]\n", "七八九十百千  [0:0:3]\n", 0.5625},
                    // characters outside the basic plane are one character each, not two
                    // UTF-16 units sharing a surrogate
                    RatioCase{"𠀀", "𠀁", 0.0}, RatioCase{"𠀀x", "𠀀y", 0.5}));

TEST(EqualRate, ThresholdDecidesAtExactlyPointSix) {
    // Three common characters of five give 0.6, which is not below the threshold, so such a pair
    // still counts as a duplicate; 0.4 does not.
    EXPECT_FALSE(get_equal_rate_1("abcde", "abcxy") < kDuplicateThreshold);
    EXPECT_TRUE(get_equal_rate_1("abcde", "abxyz") < kDuplicateThreshold);
}

TEST(EditDistance, CountsCodePointsNotUtf16Units) {
    struct Case {
        const char* a;
        const char* b;
        int distance;
    } cases[] = {
        {"", "", 0},
        {"", "你好", 2},
        {"我鸟上过去", "我马上过去", 1},           // one substitution
        {"等一下……让我想想", "等一下让我想想", 2}, // two deletions
        {"kitten", "sitting", 3},
        {"𠀀字", "字", 1}, // a character outside the BMP is one, not two
    };
    // The distance is the same both ways round, so each pair is also measured reversed. kitten to
    // sitting takes two substitutions and one insertion.
    for (const Case& c : cases) {
        EXPECT_EQ(edit_distance(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.distance) << c.a;
        EXPECT_EQ(edit_distance(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), c.distance) << c.b;
    }
}

TEST(RecognitionText, JoinsLinesWithOrWithoutStamp) {
    const std::vector<RecognisedLine> lines = {{QStringLiteral("第一行"), 1.0},
                                               {QStringLiteral("line 2"), 0.4}};
    EXPECT_EQ(recognition_text(lines, std::nullopt), QStringLiteral("第一行\nline 2\n"));
    EXPECT_EQ(recognition_text(lines, Stamp{0, 1, 6}),
              QStringLiteral("第一行  [0:1:6]\nline 2  [0:1:6]\n"));
    EXPECT_EQ(recognition_text({}, Stamp{1, 0, 0}), QString(""));
}

TEST(StampForFrame, FollowsTheTruncatedRate) {
    // The first number divided by the rate gives the seconds, which are then split: 87 * 1200 / 29
    // = 3600 is 1:0:0, and 25 * 3 * 1201 / 25 = 3603 is 1:0:3.
    struct {
        double p;
        int fps;
        long long h, m, s;
    } cases[] = {{75, 25, 0, 0, 3},
                 {225, 25, 0, 0, 9},
                 {1500, 25, 0, 1, 0},
                 {87 * 1200, 29, 1, 0, 0},
                 {25 * 3 * 1201, 25, 1, 0, 3}};
    for (const auto& c : cases) {
        const Stamp s = stamp_for_frame(c.p, c.fps);
        EXPECT_EQ(s.hours, c.h) << c.p;
        EXPECT_EQ(s.minutes, c.m) << c.p;
        EXPECT_EQ(s.seconds, c.s) << c.p;
    }
    EXPECT_EQ(stamp_part(Stamp{0, 1, 6}), QStringLiteral("  [0:1:6]"));
}

TEST(SampleStamp, FollowsTheFramesTimeStampAndNeverOverflows) {
    // Where there is a time stamp, the result is the end of the frame: the stamp plus one frame's
    // length. 2960 ms + 40 ms gives 3.0 s, and 4400 ms + 40 ms gives 4.44 s although 75 / 25 is 3.
    struct {
        double frame_ms, p, fps, seconds;
    } times[] = {
        {2960, 75, 25, 3.0},      // constant rate: exactly p / fps
        {2959.9999, 75, 25, 3.0}, // a time stamp a hair early stays in its second
        {86 * 1001 / 30.0, 87, 30000 / 1001.0, 2.903}, // 29.97: not 3
        {4400, 75, 25, 4.44},                          // variable rate: the stamp, not p / fps
        {0, 75, 25, 3.0},                              // no time stamp: p / fps
        {std::nan(""), 60, 0, 60.0},                   // nothing known: one frame a second
    };
    for (const auto& t : times)
        EXPECT_NEAR(sample_seconds(t.frame_ms, t.p, t.fps), t.seconds, 1e-3) << t.frame_ms;

    // Negative, undefined and infinite times give zero. A finite one that is too large is held at
    // 1e15 s, as 277777777777 h 46 min 40 s comes to exactly that, which keeps the whole numbers
    // from overflowing.
    struct {
        double seconds;
        long long h, m, s;
    } stamps[] = {{3.999, 0, 0, 3},        {3723.5, 1, 2, 3},   {-5, 0, 0, 0},
                  {std::nan(""), 0, 0, 0}, {HUGE_VAL, 0, 0, 0}, {1e300, 277777777777, 46, 40}};
    for (const auto& c : stamps) {
        const Stamp s = stamp_for_seconds(c.seconds);
        EXPECT_EQ(s.hours, c.h) << c.seconds;
        EXPECT_EQ(s.minutes, c.m) << c.seconds;
        EXPECT_EQ(s.seconds, c.s) << c.seconds;
    }
}

TEST(OutputFile, ReplacesTheOldFileOnlyWhenComplete) {
    test::ScopedWorkDir dir;
    ASSERT_TRUE(save_output_text(QStringLiteral("a"), QStringLiteral("第一次\n")));
    ASSERT_TRUE(save_output_text(QStringLiteral("a"), QStringLiteral("第二次\n")));
    QFile file(QStringLiteral("outText/a.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QStringLiteral("第二次\n").toUtf8());
    // A folder in the file's place cannot be replaced: the failure and its reason come back.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("outText/b.txt")));
    QString error;
    EXPECT_FALSE(save_output_text(QStringLiteral("b"), QStringLiteral("x"), &error));
    EXPECT_FALSE(error.isEmpty());
    // No temporary file is left behind by either.
    EXPECT_EQ(QDir(QStringLiteral("outText")).entryList(QDir::Files), QStringList{"a.txt"});
}

TEST(CutBand, KeepsOnlyRowsAndColumnsOnTheFrame) {
    // Rows of the band are counted from the frame's own top, not the display's: 500 + 80 on a
    // frame of 544 rows leaves 544 - 500 = 44. A band from -30 to 770 is cut to 0 to 720.
    struct {
        int frame_w, frame_h, top, height;
        int rows, cols, first_row;
    } cases[] = {
        {1280, 720, 600, 80, 80, 1280, 600}, // inside
        {1280, 720, 680, 80, 40, 1280, 680}, // past the bottom edge
        {1280, 720, -30, 800, 720, 1280, 0}, // taller than the display, negative top
        {1280, 544, 500, 80, 44, 1280, 500}, // wide film: cut at the frame's last row
        {1280, 544, 544, 88, 0, 0, 0},       // wholly below a low frame
        {960, 720, 600, 80, 80, 960, 600},   // 4:3: the frame's full width
        {1280, 720, 600, 0, 0, 0, 0},        // a band of height 0
    };
    for (const auto& c : cases) {
        cv::Mat frame(c.frame_h, c.frame_w, CV_8UC3);
        // Each row is painted with its own number modulo 256, so the first pixel of a crop tells
        // which row it came from; row 600 reads 88.
        for (int r = 0; r < frame.rows; ++r)
            frame.row(r).setTo(cv::Scalar::all(r % 256));
        const cv::Mat crop = cut_band(frame, c.top, c.height);
        EXPECT_EQ(crop.rows, c.rows) << c.top << "+" << c.height;
        EXPECT_EQ(crop.cols, c.cols) << c.top << "+" << c.height;
        if (!crop.empty())
            EXPECT_EQ(crop.at<cv::Vec3b>(0, 0)[0], c.first_row % 256);
    }
}

TEST(PictureTopInDisplay, FramesLowerThanTheDisplayAreCentred) {
    // Half the unused rows go above the picture, rounded down: (720 - 545) / 2 = 87.
    for (const auto& [rows, top] : {std::pair{720, 0}, {544, 88}, {640, 40}, {545, 87}, {1, 359}})
        EXPECT_EQ(picture_top_in_display(cv::Mat(rows, 1280, CV_8UC3)), top) << rows;
}

TEST(OutputNames, StemIsTheFileNameWithoutItsLastExtension) {
    // Names with dots must not meet: "2024.01.05 课程" and "2024.02.11 讲座" are two files.
    const std::pair<const char*, const char*> cases[] = {
        {"D:/v/Lesson.part1.mp4", "Lesson.part1"},
        {"C:\\v\\b.mkv", "b"},
        {"D:Lesson.mp4", "Lesson"},
        {"/home/u/电影 一.mp4", "电影 一"},
        {"noext", "noext"},
        {"下载.mp4", "下载"},
        {"a/b\\c.d.e", "c.d"},
        {"/v/2024.01.05 课程.mp4", "2024.01.05 课程"},
        {"/v/2024.02.11 讲座.mp4", "2024.02.11 讲座"},
        {"/v/.hidden", ".hidden"},
        {"/v.d/clip", "clip"}};
    // Both kinds of slash and the colon of a drive end the folder part. After that the last dot
    // cuts, unless it is the first character as in .hidden; a dot in a folder name, as in v.d, has
    // no say.
    for (const auto& [path, stem] : cases)
        EXPECT_EQ(output_stem_for_video(QString::fromUtf8(path)), QString::fromUtf8(stem)) << path;
    EXPECT_EQ(output_stem_for_window(655), QStringLiteral("外部视频655"));
    EXPECT_EQ(output_path(output_stem_for_window(0)), QStringLiteral("outText/外部视频0.txt"));
    EXPECT_EQ(saved_line(QStringLiteral("Lesson")),
              QStringLiteral("已经将您的字幕存在outText/Lesson.txt"));
}

TEST(ReportLines, SecondsInTheShortestExactForm) {
    EXPECT_EQ(elapsed_line(12.5), QStringLiteral("用时:12.5秒"));
    EXPECT_EQ(elapsed_line(83.20761394500732), QStringLiteral("用时:83.20761394500732秒"));
    for (double v : {0.1, 1.0 / 3, 1e-7, 123456.789})
        EXPECT_EQ(shortest_seconds(v).toDouble(), v);
    EXPECT_EQ(shortest_seconds(0.1), QStringLiteral("0.1"));
}

TEST(IntervalFromText, OnlyWholePositiveMilliseconds) {
    // Blanks around the number and a plus sign are accepted. A number too large for int is held at
    // 2147483647 instead of being refused, while zero, negative, fractional or unit-bearing input
    // yields no value.
    const std::pair<const char*, std::optional<int>> cases[] = {{"5", 5},
                                                                {" 40 ", 40},
                                                                {"+7", 7},
                                                                {"0", std::nullopt},
                                                                {"-5", std::nullopt},
                                                                {"", std::nullopt},
                                                                {"5ms", std::nullopt},
                                                                {"2.5", std::nullopt},
                                                                {"99999999999", 2147483647}};
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(interval_from_text(QString::fromUtf8(input)), expected) << input;
}

TEST(OutputEncoding, FallsBackToUtf8RatherThanLoseCharacters) {
    QTextCodec* latin1 = QTextCodec::codecForName("ISO-8859-1");
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    ASSERT_TRUE(latin1 && gbk);
    EXPECT_EQ(encode_output_text(QStringLiteral("café\n"), latin1), QByteArray("caf\xe9\n"));
    // Latin-1 has no Chinese characters, so the whole text changes to UTF-8 rather than getting
    // question marks in their place.
    EXPECT_EQ(encode_output_text(QStringLiteral("你好\n"), latin1),
              QStringLiteral("你好\n").toUtf8());
    EXPECT_EQ(encode_output_text(QStringLiteral("你好\n"), gbk), QByteArray("\xc4\xe3\xba\xc3\n"));
}

} // namespace
} // namespace tavrix
