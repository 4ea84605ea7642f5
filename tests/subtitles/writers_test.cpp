/*
 * Checks that subtitle cues written as SRT, WebVTT, JSON and plain text have the expected content,
 * that the first three read back as the same cues, and that malformed input is refused. The writer
 * tests share one constant cue list, so a change to it alters the expected text of several tests.
 * The FFmpeg test runs the real program on files in a temporary directory. The remaining tests
 * cover the reading side: a service's JSON answer becomes lines or a failure, and a band given in
 * display rows is mapped to picture rows and cut out.
 */
#include "ocr/service_answer.h"
#include "subtitles/band_geometry.h"
#include "subtitles/engine_reader.h"
#include "subtitles/writers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

// Times are in seconds, while the timed formats hold whole milliseconds. The second cue lies just
// off a millisecond at both ends: 3661.0004 must round down to 3661.000 and 3662.9996 up to
// 3663.000. Cutting off the fraction would give 3662.999 and fail the tests.
const std::vector<Cue> kCues = {
    {1.0, 2.5, {QStringLiteral("我们明天去北京")}, 0.9},
    // Two lines; characters that mean markup to WebVTT; over an hour in.
    {3661.0004, 3662.9996, {QStringLiteral("第一行 <b> & 1"), QStringLiteral("Second line")}, 1.0},
};

struct FormatCase {
    CueFormat format;
    // Asks for the start time after each cue's text, as in the last plain text case.
    bool stamps;
    const char* expected;
};

class Writers : public testing::TestWithParam<FormatCase> {};

TEST_P(Writers, WriteTheWholeFileInUtf8) {
    const FormatCase& c = GetParam();
    // The whole output is compared, so a missing header, cue number or closing blank line fails.
    // Bytes that are not valid UTF-8 would decode to replacement characters and so not match.
    EXPECT_EQ(QString::fromUtf8(write_cues(kCues, c.format, DisplayBand{560, 160}, c.stamps)),
              QString::fromUtf8(c.expected));
}

// The cases differ where the formats do. SRT numbers its cues and puts a comma before the
// milliseconds, WebVTT has a header, a point and escaped markup, and plain text joins a cue's
// lines with a space. A start of 3661 seconds is 1 hour, 1 minute and 1 second, hence the stamp
// 1:1:1.
INSTANTIATE_TEST_SUITE_P(
    Formats, Writers,
    testing::Values(
        FormatCase{CueFormat::srt, false,
                   "1\n00:00:01,000 --> 00:00:02,500\n我们明天去北京\n\n"
                   "2\n01:01:01,000 --> 01:01:03,000\n第一行 <b> & 1\nSecond line\n\n"},
        FormatCase{CueFormat::vtt, false,
                   "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\n我们明天去北京\n\n"
                   "01:01:01.000 --> 01:01:03.000\n第一行 &lt;b&gt; &amp; 1\nSecond line\n\n"},
        FormatCase{CueFormat::txt, false, "我们明天去北京\n第一行 <b> & 1 Second line\n"},
        // The window's stamp: hours, minutes and seconds of the start, no leading zeros.
        FormatCase{CueFormat::txt, true,
                   "我们明天去北京  [0:0:1]\n第一行 <b> & 1 Second line  [1:1:1]\n"}));

TEST(Writers, JsonHoldsMillisecondsLinesConfidenceAndTheBand) {
    const QJsonObject root =
        QJsonDocument::fromJson(write_cues(kCues, CueFormat::json, DisplayBand{560, 160}, false))
            .object();
    EXPECT_EQ(root["band"].toObject()["top"].toInt(), 560);
    EXPECT_EQ(root["band"].toObject()["height"].toInt(), 160);
    const QJsonArray cues = root["cues"].toArray();
    // Stops here on a wrong count, because the checks below index both entries.
    ASSERT_EQ(cues.size(), 2);
    EXPECT_EQ(cues[0].toObject()["start_ms"].toInt(), 1000);
    EXPECT_EQ(cues[0].toObject()["end_ms"].toInt(), 2500);
    EXPECT_DOUBLE_EQ(cues[0].toObject()["confidence"].toDouble(), 0.9);
    EXPECT_EQ(cues[1].toObject()["start_ms"].toInt(), 3661000);
    EXPECT_EQ(cues[1].toObject()["lines"].toArray().size(), 2);
    // JSON needs no markup escaping, so the text stays as it was in the cue.
    EXPECT_EQ(cues[1].toObject()["lines"].toArray()[0].toString(),
              QStringLiteral("第一行 <b> & 1"));
}

// A cue of zero length is given an end one millisecond after its start: 5.000 to 5.000 becomes
// 5.000 to 5.001.
TEST(Writers, ACueNeverEndsBeforeItStarts) {
    const QByteArray srt =
        write_cues({{5.0, 5.0, {QStringLiteral("x")}, 1}}, CueFormat::srt, {}, false);
    EXPECT_TRUE(srt.contains("00:00:05,000 --> 00:00:05,001")) << srt.toStdString();
}

TEST(Writers, WhatIsWrittenReadsBackToTheMillisecond) {
    // A line that is only a number or looks like a time must stay text.
    std::vector<Cue> cues = kCues;
    cues.push_back({7200.25, 7201.5, {QStringLiteral("42"), QStringLiteral("00:00:01,000")}, 0.5});
    // Plain text is left out because it holds no end times and the reader refuses it. For WebVTT
    // the comparison of lines also shows that the escapes are undone on reading.
    for (CueFormat format : {CueFormat::srt, CueFormat::vtt, CueFormat::json}) {
        const std::optional<std::vector<Cue>> back =
            read_cues(write_cues(cues, format, DisplayBand{560, 160}, false), format);
        ASSERT_TRUE(back) << cue_format_extension(format).toStdString();
        ASSERT_EQ(back->size(), cues.size());
        for (size_t i = 0; i < cues.size(); ++i) {
            // Half a millisecond is the most that rounding can move a time. The start 3661.0004
            // comes back as 3661.000, which is 0.0004 off and passes.
            EXPECT_NEAR((*back)[i].start, cues[i].start, 0.0005);
            EXPECT_NEAR((*back)[i].end, cues[i].end, 0.0005);
            EXPECT_EQ((*back)[i].lines, cues[i].lines)
                << cue_format_extension(format).toStdString();
        }
        // The SRT and WebVTT output has no place for the confidence, so only JSON can return it.
        if (format == CueFormat::json)
            EXPECT_DOUBLE_EQ((*back)[0].confidence, 0.9);
    }
    for (CueFormat format : {CueFormat::srt, CueFormat::vtt, CueFormat::json}) {
        // An empty cue list is a valid file. It must come back as a present but empty vector,
        // which keeps the empty optional for input that was refused.
        const std::optional<std::vector<Cue>> none =
            read_cues(write_cues({}, format, {}, false), format);
        ASSERT_TRUE(none) << cue_format_extension(format).toStdString();
        EXPECT_TRUE(none->empty());
    }
}

// Refusal covers the whole input: the reader returns no value instead of the cues it could make
// out. The JSON cases are a cue without its end and lines, a root that is an array, and text that
// breaks off.
TEST(Writers, OtherFilesAreNotReadAsCues) {
    const std::pair<CueFormat, const char*> cases[] = {
        {CueFormat::srt, "1\n00:00:01,000 -> 00:00:02,000\nx\n\n"}, // not a time line
        {CueFormat::srt, "1\n00:00:01,000 --> 00:00:02,000\n\n"},   // no text
        {CueFormat::srt, "我们明天去北京\n"},
        {CueFormat::vtt, "00:00:01.000 --> 00:00:02.000\nx\n\n"}, // no header
        {CueFormat::vtt, "WEBVTT\n\n00:00:01,000 --> 00:00:02,000\nx\n\n"},
        {CueFormat::json, "{\"cues\": [{\"start_ms\": 1}]}"},
        {CueFormat::json, "[1, 2]"},
        {CueFormat::json, "{\"cues\": ["},
        {CueFormat::txt, "我们明天去北京\n"},
    };
    for (const auto& [format, bytes] : cases)
        EXPECT_FALSE(read_cues(QByteArray(bytes), format)) << bytes;
}

TEST(Writers, FormatNames) {
    // A format's file extension is also its name, so the two functions must undo each other.
    for (CueFormat f : {CueFormat::srt, CueFormat::vtt, CueFormat::json, CueFormat::txt})
        EXPECT_EQ(cue_format_from_name(cue_format_extension(f)), f);
    EXPECT_FALSE(cue_format_from_name(QStringLiteral("ass")));
    EXPECT_FALSE(cue_format_from_name(QStringLiteral("SRT ")));
}

// Players and editors load what ffmpeg's subtitle readers load.
TEST(Writers, FfmpegReadsTheSrtAndVttBackWithTheirTimesAndText) {
    QTemporaryDir dir;
    for (CueFormat format : {CueFormat::srt, CueFormat::vtt}) {
        const QString name = dir.filePath("out." + cue_format_extension(format));
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(write_cues(kCues, format, {}, false));
        // Closing flushes Qt's buffer, so ffmpeg finds the complete file when it starts.
        file.close();
        const QString ass = name + ".ass";
        QProcess ffmpeg;
        // The .ass ending of the output name makes ffmpeg convert to that format, and -y keeps it
        // from stopping to ask about overwriting.
        ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-i", name, ass});
        // This is also false when ffmpeg could not be started, so the test needs it on the path.
        // The exit code means something only once the process has finished.
        ASSERT_TRUE(ffmpeg.waitForFinished(30000));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        QFile converted(ass);
        ASSERT_TRUE(converted.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(converted.readAll());
        SCOPED_TRACE(text.toStdString());
        // ASS times have hundredths of a second, so 2.500 appears as 2.50.
        EXPECT_TRUE(
            text.contains("Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,我们明天去北京"));
        EXPECT_TRUE(text.contains("1:01:01.00,1:01:03.00"));
        EXPECT_TRUE(text.contains("Second line"));
    }
}

// The service's answer as the web client makes it a recognition, then as the cue reader takes it.
ReadResult read_answer(const char* json) {
    return read_result_of(recognition_of_answer(QJsonDocument::fromJson(json)));
}

TEST(EngineAnswers, BecomeLinesOrAFailure) {
    const ReadResult two = read_answer(R"({"words_result":[{"words":"第一行"},{"words":"second",
            "probability":{"average":0.5}}],"words_result_num":2})");
    ASSERT_TRUE(two.ok);
    ASSERT_EQ(two.lines.size(), 2u);
    EXPECT_EQ(two.lines[0].text, QStringLiteral("第一行"));
    // The first entry has no probability, and its confidence defaults to 1. The second takes the
    // average from its own entry.
    EXPECT_DOUBLE_EQ(two.lines[0].confidence, 1.0);
    EXPECT_DOUBLE_EQ(two.lines[1].confidence, 0.5);

    // A picture without text is a successful reading with no lines, not a failure.
    const ReadResult none = read_answer(R"({"words_result":[],"words_result_num":0})");
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.lines.empty());

    // A recognition that failed before any answer came keeps its message unchanged as the reason.
    const ReadResult missing = read_result_of(Recognition::failed(QStringLiteral("timed out")));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.failure, QStringLiteral("timed out"));

    // An entry without "words" fails the whole answer, and some reason must be given.
    const ReadResult broken = read_answer(R"({"words_result":[{"text":"x"}]})");
    EXPECT_FALSE(broken.ok);
    EXPECT_FALSE(broken.failure.isEmpty());
}

struct BandCase {
    cv::Size source;
    DisplayBand band;
    // Holds two row ranges, each as top and count: first in the picture as scaled to fit the
    // display, then in the source picture.
    SourceBand expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BandCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const BandCase& c, std::ostream* os) {
    *os << c.source.width << "x" << c.source.height << " band " << c.band.top << ","
        << c.band.height;
}

class BandMapping : public testing::TestWithParam<BandCase> {};

TEST_P(BandMapping, MapsDisplayRowsToTheSourceRowsUnderThem) {
    const BandCase& c = GetParam();
    const SourceBand got = map_band(c.band, c.source);
    EXPECT_EQ(got.fitted_top, c.expected.fitted_top);
    EXPECT_EQ(got.fitted_rows, c.expected.fitted_rows);
    EXPECT_EQ(got.source_top, c.expected.source_top);
    EXPECT_EQ(got.source_rows, c.expected.source_rows);
}

// The display is 1280 by 720. In the first case rows 600 to 700 become 900 to 1050, and the margin
// widens that to 899 to 1051, which is 152 rows. In the second the band starts at 600 - 93 = 507
// and only 533 - 507 = 26 of its 100 rows are on the picture. Row 507 falls at about source row
// 760.9, so the range starts at 759 with the margin and ends at the last row: 800 - 759 = 41.
INSTANTIATE_TEST_SUITE_P(
    Pictures, BandMapping,
    testing::Values(
        // 16:9 fills the display: 1.5 source rows per display row, one row of margin.
        BandCase{{1920, 1080}, {600, 100}, {600, 100, 899, 152}},
        // 2.4:1 is shown 533 rows high, from display row 93: the band counts from there.
        BandCase{{1920, 800}, {600, 100}, {507, 26, 759, 41}},
        // 4:3 is 720 high and 960 wide.
        BandCase{{1440, 1080}, {0, 720}, {0, 720, 0, 1080}},
        // A band below a letterboxed picture's bottom lies off it.
        BandCase{{1920, 800}, {640, 60}, {0, 0, 0, 0}},
        // Upscaled: 540 rows shown on 720; the margin stops at the picture's last row.
        BandCase{{960, 540}, {560, 160}, {560, 160, 419, 121}}));

TEST(BandCrop, IsTheFittedPicturesBandRowsAsTheWindowCutsThem) {
    cv::Mat picture(800, 1920, CV_8UC3, cv::Scalar(0, 0, 0));
    // Rows 750..799 of the source are rows 500..532 of the 533-row fitted picture, display
    // rows 593..625.
    picture.rowRange(750, 800).setTo(cv::Scalar(255, 255, 255));
    // The crop starts at fitted row 507, seven rows inside the white strip, so scaling should
    // blend no black into its edge.
    const cv::Mat crop = band_crop(picture, DisplayBand{600, 100});
    ASSERT_EQ(crop.size(), cv::Size(1280, 26));
    // The corners are given as row, then column, the reverse of the width and height order in
    // cv::Size. Both being white shows that the crop was cut from the right rows.
    EXPECT_EQ(crop.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(crop.at<cv::Vec3b>(25, 1279), cv::Vec3b(255, 255, 255));
    // Display row 700 is fitted row 607, past the 533 rows of the picture, so the result is an
    // empty matrix.
    EXPECT_TRUE(band_crop(picture, DisplayBand{700, 10}).empty());
}

} // namespace
} // namespace tavrix
