#include "media/video_decoder.h"
#include "subtitles/auto_band.h"
#include "subtitles/extractor.h"
#include "tests/support/turned_video.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

namespace tavrix {
namespace {

// Videos made by ffmpeg with libass from subtitle files written here, over a moving test
// pattern, at a low bit rate.
class GeneratedVideos : public testing::Test {
protected:
    QTemporaryDir dir;

    QString path(const QString& name) const { return dir.filePath(name); }

    void write(const QString& name, const QString& text) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    // Renders `subtitles` (an .srt or .ass file in the folder) onto `seconds` of a moving
    // pattern; `timing` filters run before the subtitles are drawn (to change frame times).
    QString make(const QString& name, const QString& subtitles, const QString& rate, double seconds,
                 const QString& timing = {},
                 const QString& picture = QStringLiteral("testsrc2=size=640x360:rate=%1"),
                 const QStringList& encoding = {}) {
        QString filters = timing.isEmpty() ? QString() : timing + QLatin1Char(',');
        if (!subtitles.isEmpty())
            filters += QStringLiteral("subtitles=%1:force_style='Fontname=Noto Sans CJK SC,"
                                      "Fontsize=20'")
                           .arg(subtitles);
        else
            filters += QStringLiteral("null");
        QStringList args{"-v",
                         "error",
                         "-y",
                         "-f",
                         "lavfi",
                         "-i",
                         picture.arg(rate),
                         "-t",
                         QString::number(seconds),
                         "-vf",
                         filters,
                         "-c:v",
                         "libx264",
                         "-b:v",
                         "300k",
                         "-pix_fmt",
                         "yuv420p",
                         "-threads",
                         "3"};
        if (!timing.isEmpty())
            args << "-fps_mode"
                 << "passthrough";
        args << encoding << name;
        QProcess ffmpeg;
        ffmpeg.setWorkingDirectory(dir.path());
        ffmpeg.start("ffmpeg", args);
        EXPECT_TRUE(ffmpeg.waitForFinished(120000));
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        return path(name);
    }
};

// A reader that gives every crop a reading of its own, so no two cues are joined for reading
// alike, and counts its calls.
struct CountingReader {
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    Reader reader() const {
        auto count = calls;
        return [count](const cv::Mat& crop, cv::Range, const cv::Mat&) {
            EXPECT_EQ(crop.type(), CV_8UC3);
            EXPECT_GT(crop.cols, 0);
            EXPECT_LE(crop.cols, 1280);
            ++*count;
            return ReadResult{true, {{QStringLiteral("read %1").arg(*count), 1.0}}, {}};
        };
    }
};

// The band of the subtitles the tests draw: two lines above the bottom edge of the display.
const DisplayBand kBand{560, 160};

struct Expected {
    double start;
    double end;
};

void expect_cues(const CueResult& result, const std::vector<Expected>& expected) {
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    ASSERT_EQ(result.cues.size(), expected.size()) << [&] {
        std::string cues;
        for (const Cue& cue : result.cues)
            cues += " [" + std::to_string(cue.start) + ", " + std::to_string(cue.end) + ")";
        return cues;
    }();
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(result.cues[i].start, expected[i].start, 1e-4);
        EXPECT_NEAR(result.cues[i].end, expected[i].end, 1e-4);
    }
}

struct TimingCase {
    const char* name; // letters and digits only
    const char* rate;
    const char* timing; // filters that set the frames' times
    const char* srt;
    std::vector<Expected> expected; // on the frames' own times
};

void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << c.name;
}

class CueTiming : public GeneratedVideos, public testing::WithParamInterface<TimingCase> {};

TEST_P(CueTiming, EachCueStartsAndEndsOnItsFramesOwnTimes) {
    const TimingCase& c = GetParam();
    write("cues.srt", QString::fromUtf8(c.srt));
    // MP4 keeps the encoder's time base; Matroska rounds time stamps to milliseconds, which
    // the variable-rate case's times are.
    const QString video = make(QString::fromUtf8(c.timing).isEmpty() ? "video.mp4" : "video.mkv",
                               "cues.srt", c.rate, 4.2, c.timing);
    CountingReader counting;
    CueExtraction how;
    how.band = kBand;
    how.reader = counting.reader();
    std::vector<Cue> found;
    how.cue_found = [&](const Cue& cue) { found.push_back(cue); };
    const CueResult result = extract_cues(video, how);
    expect_cues(result, c.expected);
    // Cues are handed out as they are found, the same as returned.
    ASSERT_EQ(found.size(), result.cues.size());
    // Recognition is the costly part: a cue is read once or twice, never per frame.
    EXPECT_LE(*counting.calls, 2 * int(c.expected.size()));
    EXPECT_EQ(result.reads, *counting.calls);
}

const char* const kThreeCues = "1\n00:00:00,520 --> 00:00:01,480\n我们明天去北京\n\n"
                               "2\n00:00:01,480 --> 00:00:02,600\n我们明天去南京\n\n"
                               "3\n00:00:02,680 --> 00:00:03,600\n第一行字幕\n第二行字幕\n\n";

INSTANTIATE_TEST_SUITE_P(
    Videos, CueTiming,
    testing::Values(
        // Back to back, one character apart, then a two-line cue after a two-frame gap.
        TimingCase{"pal", "25", "", kThreeCues, {{0.52, 1.48}, {1.48, 2.60}, {2.68, 3.60}}},
        // Frames at 1001/30000 s: a frame rate taken as a whole 30 or 29 would drift.
        TimingCase{"ntsc",
                   "30000/1001",
                   "",
                   "1\n00:00:01,000 --> 00:00:02,000\n我们明天去北京\n\n"
                   "2\n00:00:02,000 --> 00:00:03,500\n第一行字幕\n\n",
                   {{30 * 1.001 / 30, 60 * 1.001 / 30}, {60 * 1.001 / 30, 105 * 1.001 / 30}}},
        // 25 frames a second for two seconds, then 10: times come from the time stamps.
        TimingCase{"variable",
                   "100",
                   "select='if(lt(t\\,2)\\,not(mod(n\\,4))\\,not(mod(n\\,10)))'",
                   "1\n00:00:01,000 --> 00:00:02,250\n我们明天去北京\n\n"
                   "2\n00:00:02,300 --> 00:00:03,000\n第一行字幕\n\n",
                   {{1.0, 2.3}, {2.3, 3.0}}}),
    [](const testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

TEST_F(GeneratedVideos, APartOfTheVideoIsLookedAtAloneAndCutsTheCuesAcrossItsBounds) {
    write("cues.srt", QString::fromUtf8(kThreeCues));
    const QString video = make("video.mp4", "cues.srt", "25", 4.2);
    constexpr double kToTheEnd = std::numeric_limits<double>::infinity();
    struct Range {
        double start, end;
        double counted_from; // where progress counts from
        std::vector<Expected> expected;
        long long expected_frames; // what progress says the part has
        long long passed_over;     // frames progress counts as looked at before the start
    };
    const Range ranges[] = {
        // Inside the first cue, up to inside the second, within a frame shown until 2.0.
        {1.0, 1.99, 0, {{1.0, 1.48}, {1.48, 1.99}}, 50, 25},
        // The same, progress counted over that part alone.
        {1.0, 1.99, 1.0, {{1.0, 1.48}, {1.48, 1.99}}, 25, 0},
        // From inside a cue to the end, progress counted from before it (a run going on where
        // another stopped); up to the frame where the third begins (too little of it is seen
        // to be a cue), from the first frame.
        {1.0, kToTheEnd, 0.6, {{1.0, 1.48}, {1.48, 2.60}, {2.68, 3.60}}, 90, 10},
        {0, 2.72, 0, {{0.52, 1.48}, {1.48, 2.60}}, 68, 0},
        // Between two cues: nothing.
        {2.61, 2.67, 0, {}, 67, 65},
    };
    // Progress is told every so many frames looked at.
    constexpr long long kProgressEvery = 16;
    for (const Range& range : ranges) {
        SCOPED_TRACE(testing::Message() << range.start << " to " << range.end << " counted from "
                                        << range.counted_from);
        CueExtraction how;
        how.band = kBand;
        // Readings far apart: a cue cut short is not taken for a glimpse of the next.
        auto reads = std::make_shared<int>(0);
        how.reader = [reads](const cv::Mat&, cv::Range, const cv::Mat&) {
            const QString text(5, QChar(u'甲' + ++*reads));
            return ReadResult{true, {{text, 1.0}}, {}};
        };
        how.start = range.start;
        how.end = range.end;
        how.progress_from = range.counted_from;
        std::vector<long long> told;
        long long expected_frames = -1;
        double furthest = 0;
        how.progress = [&](long long frames, long long expected, double seconds) {
            told.push_back(frames);
            expected_frames = expected;
            furthest = std::max(furthest, seconds);
        };
        const CueResult result = extract_cues(video, how);
        expect_cues(result, range.expected);
        EXPECT_EQ(expected_frames, range.expected_frames);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.front(), range.passed_over + std::min(kProgressEvery, result.frames));
        EXPECT_EQ(told.back(), range.passed_over + result.frames);
        EXPECT_LE(furthest, range.end);
        EXPECT_LE(result.duration, range.end);
    }
}

// The cues of `video` in the test band, each read by a reader of its own.
CueResult counted_cues(const QString& video) {
    CueExtraction how;
    how.band = kBand;
    how.reader = CountingReader().reader();
    return extract_cues(video, how);
}

// An ASS file's head: white text with a black outline on a 640 x 360 canvas.
const char* const kAssHeader =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n"
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
    "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
    "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,Noto Sans CJK SC,28,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,"
    "100,0,0,1,2,1,2,10,10,16,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

TEST_F(GeneratedVideos, FadedCuesRunFromWhereTheirFadesBeginToWhereTheyEnd) {
    // A cue runs as its subtitle file says: from where a fade-in starts, fully transparent, to
    // where a fade-out reaches nothing. The frames at either end show little or nothing.
    write("fades.ass",
          QString::fromUtf8(kAssHeader) +
              "Dialogue: 0,0:00:00.60,0:00:01.60,Default,,0,0,0,,{\\fad(120,120)}我们明天去北京\n"
              "Dialogue: 0,0:00:01.60,0:00:02.80,Default,,0,0,0,,{\\fad(120,0)}第一行字幕\n");
    const QString video = make("fades.mkv", "fades.ass", "25", 3.4);
    const CueResult result = counted_cues(video);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    ASSERT_EQ(result.cues.size(), 2u);
    // The faint first frames of a fade-in, as the encoder leaves them, tell where it began to
    // within a frame; a fade-out's end and a cue's end at the next cue's start are exact.
    const double frame = 0.04 + 1e-4;
    EXPECT_NEAR(result.cues[0].start, 0.60, frame);
    EXPECT_NEAR(result.cues[0].end, 1.60, 1e-4);
    EXPECT_NEAR(result.cues[1].start, 1.60, frame);
    EXPECT_NEAR(result.cues[1].end, 2.80, 1e-4);
    EXPECT_LE(result.cues[0].end, result.cues[1].start + 1e-4);
}

// Green or magenta text is darker than white: its colour, not its luma, tells it from the
// picture. Its cues and band are found as a white subtitle's are; over this picture at this bit
// rate even a white one's times can be two frames off, and magenta, barely brighter than its
// outline, lets a one-character change be seen up to four frames late.
TEST_F(GeneratedVideos, ColouredCuesAreFoundAsWhiteOnesAre) {
    struct Colour {
        const char* ass;
        int frames_off;
    };
    for (const Colour colour :
         {Colour{"&H00FFFFFF", 2}, Colour{"&H0000FF00", 2}, Colour{"&H00FF00FF", 4}}) {
        SCOPED_TRACE(colour.ass);
        QString style = QString::fromUtf8(kAssHeader);
        style.replace("&H00FFFFFF", colour.ass);
        write("coloured.ass",
              style + "Dialogue: 0,0:00:00.52,0:00:01.48,Default,,0,0,0,,我们明天去北京\n"
                      "Dialogue: 0,0:00:01.48,0:00:02.60,Default,,0,0,0,,我们明天去南京\n"
                      "Dialogue: 0,0:00:02.68,0:00:03.60,Default,,0,0,0,,第一行字幕\n");
        const QString video = make("coloured.mkv", "coloured.ass", "25", 4, {},
                                   QStringLiteral("testsrc2=size=1280x720:rate=%1"));
        const CueResult result = counted_cues(video);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        ASSERT_EQ(result.cues.size(), 3u);
        const double off = colour.frames_off * 0.04 + 1e-4;
        const Expected expected[] = {{0.52, 1.48}, {1.48, 2.60}, {2.68, 3.60}};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(result.cues[i].start, expected[i].start, off) << i;
            EXPECT_NEAR(result.cues[i].end, expected[i].end, off) << i;
        }
        // The band is found too, below the test pattern's clock (orange on a dark plate, at the
        // top left), which is coloured text that never moves.
        const BandSearch found = find_band(video, 20);
        ASSERT_TRUE(found.band);
        EXPECT_GE(found.band->top, 540);
        EXPECT_LE(found.band->top + found.band->height, 720);
    }
}

// White text in a half-transparent box over a light picture: the box is as light as 130, far
// from an outline's black, yet the cues are found and timed.
TEST_F(GeneratedVideos, CuesInAHalfTransparentBoxOverALightPicture) {
    QString style = QString::fromUtf8(kAssHeader);
    style.replace("&H00000000,&H80000000", "&H80000000,&H80000000");
    style.replace(",1,2,1,2,10,10,16,1", ",3,6,0,2,10,10,16,1");
    write("boxed.ass", style + "Dialogue: 0,0:00:00.52,0:00:01.48,Default,,0,0,0,,我们明天去北京\n"
                               "Dialogue: 0,0:00:01.48,0:00:02.60,Default,,0,0,0,,我们明天去南京\n"
                               "Dialogue: 0,0:00:02.68,0:00:03.60,Default,,0,0,0,,第一行字幕\n");
    const QString video =
        make("boxed.mkv", "boxed.ass", "25", 4, {},
             QStringLiteral("gradients=size=1280x720:rate=%1:speed=0.02:c0=0xF0E0C0:c1=0xC0F0F0:"
                            "c2=0xFFFFFF:c3=0xD0D0E0:nb_colors=4"));
    expect_cues(counted_cues(video), {{0.52, 1.48}, {1.48, 2.60}, {2.68, 3.60}});
}

// A channel's logo in a corner of the band, there all along, is no subtitle: without it being
// left out, every cue would read it and it would make cues of its own between them, leaving no
// blank band to part them by. (Key frames every two seconds: the logo is found on key frames
// spread over the video.)
TEST_F(GeneratedVideos, ALogoThatStaysOnTheBandIsNoCue) {
    write("logo.ass", QString::fromUtf8(kAssHeader) +
                          "Dialogue: 1,0:00:00.00,0:01:05.00,Default,,0,0,0,,"
                          "{\\an3\\pos(630,354)}新闻频道 HD\n"
                          "Dialogue: 0,0:00:05.00,0:00:08.00,Default,,0,0,0,,我们明天去北京\n"
                          "Dialogue: 0,0:00:20.00,0:00:23.00,Default,,0,0,0,,第一行字幕\n"
                          "Dialogue: 0,0:00:40.00,0:00:43.00,Default,,0,0,0,,今天天气很好\n"
                          "Dialogue: 0,0:00:55.00,0:00:58.00,Default,,0,0,0,,我们明天去南京\n");
    const QString video = make("logo.mkv", "logo.ass", "25", 64, {},
                               QStringLiteral("testsrc2=size=640x360:rate=%1"), {"-g", "50"});
    const CueResult result = counted_cues(video);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    ASSERT_EQ(result.cues.size(), 4u);
    const Expected expected[] = {{5, 8}, {20, 23}, {40, 43}, {55, 58}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(result.cues[i].start, expected[i].start, 0.08 + 1e-4) << i;
        EXPECT_NEAR(result.cues[i].end, expected[i].end, 0.08 + 1e-4) << i;
    }
}

TEST_F(GeneratedVideos, AShortCueThatFadesInAndOutIsRead) {
    // At full strength for two frames only: it settles as it starts to fade out, and is gone
    // a frame later.
    write(
        "short.ass",
        QString::fromUtf8(kAssHeader) +
            "Dialogue: "
            "0,0:00:01.00,0:00:01.56,Default,,0,0,0,,{\\fad(280,200)}她说：“我再也不相信你了。”\n");
    const QString video = make("short.mkv", "short.ass", "25", 2.6, {},
                               QStringLiteral("testsrc2=size=1280x720:rate=%1"));
    const CueResult result = counted_cues(video);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    ASSERT_EQ(result.cues.size(), 1u);
    EXPECT_NEAR(result.cues[0].start, 1.00, 0.04 + 1e-4);
    EXPECT_NEAR(result.cues[0].end, 1.56, 0.04 + 1e-4);
}

// Over a sharp cellular pattern at 250 kbit/s the band is never blank, and a subtitle the cue
// search cannot settle on can come between two that read the same. The text that went for a
// second there must not be taken for one shown throughout: its two showings are two cues, each
// read from what its frames share however short its settled runs. (The picture is encoded for
// 40 s, as the cue bench's video it comes from: the encoder spends its bits on the first seconds
// of a shorter one otherwise.)
TEST_F(GeneratedVideos, ASubtitleGoneForASecondOverABusyPictureIsTwoCues) {
    write("busy.ass",
          "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 480\nWrapStyle: 2\n\n"
          "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
          "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, "
          "Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, "
          "Encoding\n"
          "Style: Default,WenQuanYi Micro Hei,28,&H00FFFFFF,&H000000FF,&H00C05010,&H80000000,0,0,"
          "0,0,100,100,0,0,1,2,1,2,20,20,24,1\n\n"
          "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
          "Text\n"
          "Dialogue: 0,0:00:00.65,0:00:02.63,Default,,0,0,0,,{\\fad(120,200)}这辆车是2019年买的。\n"
          "Dialogue: 0,0:00:02.71,0:00:04.92,Default,,0,0,0,,{\\fad(280,280)}这辆车右2019年买的。\n"
          "Dialogue: 0,0:00:06.14,0:00:06.85,Default,,0,0,0,,这辆车是2019年买的。\n"
          "Dialogue: 0,0:00:06.93,0:00:10.42,Default,,0,0,0,,小王，你过来一下！\n"
          "Dialogue: 0,0:00:10.50,0:00:12.07,Default,,0,0,0,,他每天早上喝一杯咖啡。\n"
          "Dialogue: 0,0:00:12.07,0:00:13.09,Default,,0,0,0,,{\\fad(200,280)}今天是星期几？\n"
          "Dialogue: 0,0:00:13.29,0:00:16.25,Default,,0,0,0,,他每天早上喝一杯咖啡。\n");
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(dir.path());
    // The cue bench's 480p blue-outline picture, seed and rate.
    ffmpeg.start("ffmpeg",
                 QStringLiteral("-v error -y -f lavfi -i cellauto=size=320x180:rate=25:rule=30:"
                                "seed=711213881,scale=640:480:flags=bicubic,format=yuv420p,"
                                "hue=H=1.82*t -t 40 -vf ass=busy.ass -c:v libx264 -preset "
                                "veryfast -b:v 250k -maxrate 500k -bufsize 500k -pix_fmt yuv420p "
                                "-threads 3 busy.mp4")
                     .split(' '));
    ASSERT_TRUE(ffmpeg.waitForFinished(120000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    CueExtraction how;
    how.band = DisplayBand{548, 148};
    // Every crop reads as a text of its own, far from the others, and tells whether it was one
    // frame of the picture (in colour: the pattern's hue turns) or what frames shared (gray).
    std::mutex mutex;
    std::map<QString, bool> one_frame;
    how.reader = [&](const cv::Mat& crop, cv::Range, const cv::Mat&) {
        std::vector<cv::Mat> planes;
        cv::split(crop, planes);
        std::lock_guard lock(mutex);
        const QString text(6, QChar(0x4e00 + 7 * int(one_frame.size())));
        one_frame[text] = cv::norm(planes[0], planes[2], cv::NORM_INF) > 0;
        return ReadResult{true, {{text, 1.0}}, {}};
    };
    const CueResult result = extract_cues(path("busy.mp4"), how);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    // The picture breaks a subtitle's settled runs up; one shown for a second or more is read
    // from what its frames share all the same, not from one frame of the pattern.
    for (const Cue& cue : result.cues)
        if (cue.end - cue.start >= 1.0)
            EXPECT_FALSE(one_frame[cue.lines.value(0)]) << cue.start << " - " << cue.end;
    std::string cues;
    for (const Cue& cue : result.cues)
        cues += " [" + std::to_string(cue.start) + ", " + std::to_string(cue.end) + ")";
    // The first showing ends where it goes, the second starts as it comes back.
    bool first = false, second = false;
    for (const Cue& cue : result.cues) {
        EXPECT_FALSE(cue.start < 12.0 && cue.end > 13.3) << "one cue over both:" << cues;
        first = first || (std::abs(cue.start - 10.50) < 0.1 && std::abs(cue.end - 12.07) < 0.1);
        second = second || (cue.start > 13.0 && cue.start < 13.5 && cue.end > 14.0);
    }
    EXPECT_TRUE(first) << cues;
    EXPECT_TRUE(second) << cues;
}

TEST_F(GeneratedVideos, TwoReadersReadAtOnceAndFindTheSameCues) {
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one core: one reader";
    write("cues.srt", QString::fromUtf8(kThreeCues));
    const QString video = make("video.mkv", "cues.srt", "25", 4);
    auto run = [&](unsigned readers, int* most_at_once) {
        std::atomic<int> at_once{0};
        std::mutex mutex;
        CueExtraction how;
        how.band = kBand;
        how.readers = readers;
        // Slow enough that the reads of back-to-back cues overlap when they can; a reading made
        // of the crop's pixels, so that both runs read alike and two cues differently.
        how.reader = [&](const cv::Mat& crop, cv::Range, const cv::Mat&) {
            const int now = ++at_once;
            {
                std::lock_guard lock(mutex);
                *most_at_once = std::max(*most_at_once, now);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            --at_once;
            const cv::Scalar sum = cv::sum(crop);
            return ReadResult{
                true, {{QString::number(sum[0] + sum[1] + sum[2], 'f', 0), 0.95}}, {}};
        };
        return extract_cues(video, how);
    };
    int one_most = 0, two_most = 0;
    const CueResult one = run(1, &one_most);
    const CueResult two = run(2, &two_most);
    ASSERT_TRUE(one.ok && two.ok);
    EXPECT_EQ(one_most, 1);
    EXPECT_EQ(two_most, 2);
    ASSERT_EQ(two.cues.size(), one.cues.size());
    ASSERT_EQ(one.cues.size(), 3u);
    for (size_t i = 0; i < one.cues.size(); ++i) {
        EXPECT_EQ(two.cues[i].start, one.cues[i].start);
        EXPECT_EQ(two.cues[i].end, one.cues[i].end);
        EXPECT_EQ(two.cues[i].lines, one.cues[i].lines);
    }
}

// A reading less than sure is made again once its cue has ended, from the frames after those it
// was read from (at a low bit rate a new picture sharpens over a second or so), and the surer of
// the two is kept; a sure reading is not repeated, and no cue is read more than twice.
TEST_F(GeneratedVideos, AnUnsureReadingIsMadeOnceMoreFromLaterFrames) {
    write("cues.srt", QString::fromUtf8("1\n00:00:00,500 --> 00:00:02,500\n我们明天去北京\n\n"
                                        "2\n00:00:02,500 --> 00:00:04,500\n第一行字幕\n\n"
                                        "3\n00:00:04,600 --> 00:00:06,600\n我们明天去南京\n\n"));
    const QString video = make("video.mkv", "cues.srt", "25", 7);
    for (const double first_confidence : {0.3, 0.95}) {
        SCOPED_TRACE(first_confidence);
        // A cue is told by its settled strokes, the same for each of its reads; its readings
        // are far apart from the other cues', so that none are taken for one cue.
        struct Seen {
            int cue;
            int reads;
            cv::Mat first_crop;
        };
        std::map<std::string, Seen> cues;
        bool same_picture_again = false;
        CueExtraction how;
        how.band = kBand;
        how.reader = [&](const cv::Mat& crop, cv::Range, const cv::Mat& strokes) {
            const std::string key(strokes.datastart, strokes.dataend);
            Seen& seen =
                cues.try_emplace(key, Seen{int(cues.size()), 0, crop.clone()}).first->second;
            if (seen.reads > 0 && crop.size() == seen.first_crop.size())
                same_picture_again =
                    same_picture_again || cv::norm(crop, seen.first_crop, cv::NORM_L1) == 0;
            const int n = seen.reads++;
            const QString text(6, QChar(0x4e00 + 64 * seen.cue + 7 * n));
            return ReadResult{true, {{text, n == 0 ? first_confidence : 0.95}}, {}};
        };
        const CueResult result = extract_cues(video, how);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        ASSERT_EQ(result.cues.size(), 3u);
        ASSERT_EQ(cues.size(), 3u);
        const int reads_each = first_confidence < 0.9 ? 2 : 1;
        EXPECT_EQ(result.reads, 3 * reads_each);
        for (const auto& [key, seen] : cues) {
            EXPECT_EQ(seen.reads, reads_each) << "cue " << seen.cue;
            const QString kept(6, QChar(0x4e00 + 64 * seen.cue + 7 * (reads_each - 1)));
            EXPECT_EQ(result.cues[size_t(seen.cue)].lines, QStringList{kept}) << "cue " << seen.cue;
        }
        EXPECT_FALSE(same_picture_again);
    }
}

TEST_F(GeneratedVideos, AReadIsGivenTheColumnsAndStrokesOfItsText) {
    // Five characters of about 40 display pixels, centred: recognition is given them and a
    // margin, not the whole width of the band, with the strokes the cue settled on.
    write("cue.srt", "1\n00:00:00,500 --> 00:00:02,000\n第一行字幕\n\n");
    const QString video = make("video.mkv", "cue.srt", "25", 2.5);
    std::vector<int> widths;
    CueExtraction how;
    how.band = kBand;
    how.reader = [&](const cv::Mat& crop, cv::Range, const cv::Mat& strokes) {
        widths.push_back(crop.cols);
        EXPECT_EQ(strokes.size(), crop.size());
        EXPECT_EQ(strokes.type(), CV_8UC1);
        // Five characters' strokes, not a speck.
        EXPECT_GT(strokes.empty() ? 0 : cv::countNonZero(strokes), 5 * 40);
        return ReadResult{true, {{QStringLiteral("第一行字幕"), 1.0}}, {}};
    };
    ASSERT_EQ(extract_cues(video, how).cues.size(), 1u);
    ASSERT_FALSE(widths.empty());
    for (int width : widths) {
        EXPECT_GE(width, 5 * 36);
        EXPECT_LE(width, 640);
    }
}

// Over a picture that changes all the time, a subtitle's settled runs are short, and an unsure
// reading is made again from the frames its look spans: those can be the very frames it was
// first read from. The reader is not asked to say again what it said; a read that failed is
// asked again.
TEST_F(GeneratedVideos, NoPictureIsReadTwiceUnlessItsReadFailed) {
    write("cues.srt", QString::fromUtf8("1\n00:00:00,500 --> 00:00:01,300\n第一行字幕\n\n"
                                        "2\n00:00:01,600 --> 00:00:02,400\n我们明天去北京\n\n"));
    const QString video =
        make("video.mkv", "cues.srt", "25", 3, {},
             "color=size=640x360:rate=%1,geq=lum='128+70*sin(2*N)':cb=128:cr=128");
    for (const bool first_fails : {false, true}) {
        SCOPED_TRACE(first_fails ? "the first read of each picture fails" : "every read is made");
        struct Asked {
            cv::Mat crop, strokes;
            cv::Range likely;
            bool ok;
        };
        std::mutex mutex;
        std::vector<Asked> asked;
        int after_read = 0, after_failure = 0;
        CueExtraction how;
        how.band = kBand;
        how.reader = [&](const cv::Mat& crop, cv::Range likely, const cv::Mat& strokes) {
            auto same = [](const cv::Mat& a, const cv::Mat& b) {
                return a.size() == b.size() && a.type() == b.type() &&
                       (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
            };
            std::lock_guard lock(mutex);
            bool seen = false;
            for (const Asked& before : asked)
                if (before.likely == likely && same(before.crop, crop) &&
                    same(before.strokes, strokes)) {
                    seen = true;
                    ++(before.ok ? after_read : after_failure);
                }
            const bool ok = !first_fails || seen;
            asked.push_back({crop.clone(), strokes.clone(), likely, ok});
            if (!ok)
                return ReadResult{false, {}, QStringLiteral("out of reach")};
            return ReadResult{true, {{QString::number(asked.size()), 0.5}}, {}};
        };
        const CueResult result = extract_cues(video, how);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_FALSE(result.cues.empty());
        EXPECT_EQ(after_read, 0) << "of " << asked.size() << " reads";
        EXPECT_EQ(result.reads, (long long)asked.size());
        if (first_fails)
            EXPECT_GT(after_failure, 0);
    }
}

// Over a picture that changes all the time behind it, a subtitle is read from what its frames
// share: the still subtitle, the picture gone black. Over a still picture it is read from the
// frame as it is.
TEST_F(GeneratedVideos, ASubtitleOverAMovingPictureIsReadWithoutThePicture) {
    struct Picture {
        const char* source;
        bool moves;
    };
    for (const Picture picture :
         {Picture{"color=size=640x360:rate=%1,geq=lum='128+70*sin(2*N)':cb=128:cr=128", true},
          Picture{"gradients=size=1280x720:rate=%1:speed=0.01", false}}) {
        SCOPED_TRACE(picture.source);
        write("cue.srt", "1\n00:00:00,500 --> 00:00:02,000\n第一行字幕\n\n");
        const QString video =
            make("video.mkv", "cue.srt", "25", 2.5, {}, QString::fromLatin1(picture.source));
        std::vector<cv::Mat> crops;
        CueExtraction how;
        how.band = kBand;
        how.reader = [&](const cv::Mat& crop, cv::Range, const cv::Mat&) {
            crops.push_back(crop.clone());
            return ReadResult{true, {{QStringLiteral("第一行字幕"), 1.0}}, {}};
        };
        ASSERT_EQ(extract_cues(video, how).cues.size(), 1u);
        ASSERT_FALSE(crops.empty());
        for (const cv::Mat& crop : crops) {
            ASSERT_EQ(crop.type(), CV_8UC3);
            cv::Mat luma;
            cv::cvtColor(crop, luma, cv::COLOR_BGR2GRAY);
            const double dark = double(cv::countNonZero(luma < 24)) / double(luma.total());
            // The subtitle's white fill is there either way.
            EXPECT_GT(cv::countNonZero(luma > 200), 5 * 40);
            if (picture.moves)
                EXPECT_GT(dark, 0.7);
            else
                EXPECT_LT(dark, 0.3);
        }
    }
}

// Two recordings spliced into one stream, the second of a smaller picture and with its time
// stamps starting again: a player scales it into the same window and its clock goes on, and so
// does the cue search, which until then stopped the program on the first smaller frame.
TEST_F(GeneratedVideos, ASplicedRecordingOfTwoPictureSizesIsReadThrough) {
    write("first.srt", QString::fromUtf8("1\n00:00:00,500 --> 00:00:01,500\n第一段的字幕\n\n"));
    write("second.srt", QString::fromUtf8("1\n00:00:00,500 --> 00:00:01,500\n第二段的字幕\n\n"));
    const QString first = make("first.ts", "first.srt", "25", 2);
    const QString second =
        make("second.ts", "second.srt", "25", 2, {}, "testsrc2=size=480x270:rate=%1");
    QFile spliced(path("spliced.ts"));
    ASSERT_TRUE(spliced.open(QIODevice::WriteOnly));
    for (const QString& part : {first, second}) {
        QFile file(part);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        spliced.write(file.readAll());
    }
    spliced.close();

    VideoDecoder decoder;
    QString error;
    ASSERT_TRUE(decoder.open(spliced.fileName(), &error)) << error.toStdString();
    EXPECT_EQ(decoder.size(), cv::Size(640, 360));
    int frames = 0;
    double last = -1;
    while (decoder.next()) {
        EXPECT_GT(decoder.time(), last) << "frame " << frames;
        last = decoder.time();
        EXPECT_EQ(decoder.luma_rows(0, 360).size(), cv::Size(640, 360)) << "frame " << frames;
        EXPECT_EQ(decoder.bgr().size(), cv::Size(640, 360)) << "frame " << frames;
        ++frames;
    }
    EXPECT_EQ(frames, 100);
    EXPECT_NEAR(last, 3.96, 1e-6);

    CountingReader counting;
    CueExtraction how;
    how.band = kBand;
    how.reader = counting.reader();
    // Each cue is drawn from its first frame at or after 0.5 s of its part (0.52 s at 25 frames
    // a second) to the frame after 1.5 s; the second part's times go on from 2 s. Its smaller
    // picture, scaled up, may keep a trace of the strokes a frame longer.
    const CueResult result = extract_cues(spliced.fileName(), how);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    ASSERT_EQ(result.cues.size(), 2u);
    EXPECT_NEAR(result.cues[0].start, 0.52, 1e-4);
    EXPECT_NEAR(result.cues[0].end, 1.52, 1e-4);
    EXPECT_NEAR(result.cues[1].start, 2.52, 0.04 + 1e-4);
    EXPECT_NEAR(result.cues[1].end, 3.52, 0.04 + 1e-4);
}

TEST_F(GeneratedVideos, ABlankBandGivesNoCueAndNoRead) {
    const QString video = make("blank.mkv", "", "25", 3);
    CountingReader counting;
    CueExtraction how;
    how.band = kBand;
    how.reader = counting.reader();
    const CueResult result = extract_cues(video, how);
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.cues.empty());
    EXPECT_EQ(*counting.calls, 0);
    EXPECT_EQ(result.frames, 75);
}

TEST_F(GeneratedVideos, EmptyReadingsMakeNoCueAndStopEndsEarly) {
    write("cues.srt", QString::fromUtf8(kThreeCues));
    const QString video = make("video.mkv", "cues.srt", "25", 4);
    CueExtraction how;
    how.band = kBand;
    how.reader = [](const cv::Mat&, cv::Range, const cv::Mat&) {
        return ReadResult{true, {{QStringLiteral("  "), 1.0}}, {}};
    };
    EXPECT_TRUE(extract_cues(video, how).cues.empty());

    std::atomic<bool> stop{false};
    how.reader = CountingReader().reader();
    how.stop = &stop;
    how.cue_found = [&](const Cue&) { stop = true; };
    const CueResult stopped = extract_cues(video, how);
    ASSERT_TRUE(stopped.ok);
    // The first cue is kept; the frames after the stop are not looked at.
    EXPECT_GE(stopped.cues.size(), 1u);
    EXPECT_LT(stopped.frames, 100);
}

TEST_F(GeneratedVideos, BadInputIsReportedNotCrashedOn) {
    write("not_a_video.mp4", "this is text");
    CueExtraction how;
    how.band = kBand;
    how.reader = CountingReader().reader();
    for (const QString& file : {path("not_a_video.mp4"), path("missing.mp4")}) {
        const CueResult result = extract_cues(file, how);
        EXPECT_FALSE(result.ok) << file.toStdString();
        EXPECT_FALSE(result.error.isEmpty());
    }
    const QString video = make("blank.mkv", "", "25", 1);
    how.band = DisplayBand{0, 10}; // above the picture? no: a 640x360 picture fills the display
    EXPECT_TRUE(extract_cues(video, how).ok);
    how.band = DisplayBand{730, 40}; // below the display
    const CueResult off = extract_cues(video, how);
    EXPECT_FALSE(off.ok);
    EXPECT_FALSE(off.error.isEmpty());
}

// The rows that hold the subtitles, from how often each row showed strokes that stayed put: a
// line of CJK text that most frames showed, and what else the frames showed around it. A further
// line's top stands one line's height and three quarters above the line below it, and the band
// leaves room for one more line above the lines it saw.
TEST(TextRows, HoldTheLineWithRoomForASecondAboveItWhateverShowsBelow) {
    constexpr int kFrames = 29;
    auto second_line_top = [](int line_top, int line_bottom) {
        return line_bottom + 1 - int(2.75 * (line_bottom - line_top + 1));
    };
    struct Shown {
        int from, to, frames;
    };
    struct Case {
        const char* what;
        std::vector<Shown> shown;
        int line_top, line_bottom; // the (tallest) line's own rows
        int top_at_most, bottom_at_least;
    };
    const Case cases[] = {
        {"the line alone", {{655, 677, 27}}, 655, 677, second_line_top(655, 677), 677},
        // A credit under the subtitles now and then: the band reaches down to it, and still has
        // room for a second line above the subtitle's own.
        {"a credit below now and then",
         {{655, 677, 27}, {700, 712, 3}},
         655,
         677,
         second_line_top(655, 677),
         712},
        // Cues of two lines set further apart than the usual line spacing, seen now and then.
        {"a second line far above", {{655, 677, 27}, {596, 612, 4}}, 655, 677, 596, 677},
        // A bilingual subtitle: a Chinese line and a smaller English one under it in every cue.
        // Room is made for one more line of Chinese above them, not for two lines of both.
        {"two lines in every cue",
         {{628, 652, 27}, {667, 679, 27}},
         628,
         652,
         628 - int(1.75 * 25),
         679},
        // A brush font: the thin tips of its strokes at a line's top and bottom show in fewer
        // frames than its middle rows, yet they are that line's height.
        {"a line whose top and bottom rows show less often",
         {{652, 657, 7}, {658, 673, 17}, {674, 676, 8}},
         652,
         676,
         second_line_top(652, 676),
         676},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> rows(720, 0);
        for (const Shown& s : c.shown)
            for (int y = s.from; y <= s.to; ++y)
                rows[size_t(y)] = s.frames;
        const std::optional<TextRows> found = text_rows(rows, kFrames);
        ASSERT_TRUE(found);
        EXPECT_LE(found->top, c.top_at_most);
        EXPECT_GE(found->bottom, c.bottom_at_least);
        // Not much more than that: no rows far above a second line's.
        EXPECT_GE(found->top, c.top_at_most - (c.line_bottom - c.line_top));
    }
    // Strokes that stay put in every row are a busy picture, and no frame with text none at all.
    EXPECT_FALSE(text_rows(std::vector<int>(720, 20), kFrames));
    EXPECT_FALSE(text_rows(std::vector<int>(720, 0), 0));
}

TEST_F(GeneratedVideos, FindsTheBandWhereTextKeepsAppearing) {
    write("cues.srt", QString::fromUtf8(kThreeCues));
    const QString with_text = make("video.mkv", "cues.srt", "25", 4);
    const BandSearch found = find_band(with_text, 20);
    ASSERT_TRUE(found.band) << found.error.toStdString();
    // A one-line cue's strokes and outline cover display rows 653..690 (measured on a
    // rendering), the upper line of the two-line cue about 50 rows higher; the band holds both
    // lines with a little room, and not much more.
    EXPECT_LE(found.band->top, 603);
    EXPECT_GE(found.band->top + found.band->height, 691);
    EXPECT_GE(found.band->top, 540);
    EXPECT_LE(found.band->top + found.band->height, 720);

    const QString blank = make("blank.mkv", "", "25", 3);
    const BandSearch none = find_band(blank, 20);
    EXPECT_FALSE(none.band);
    EXPECT_TRUE(none.error.isEmpty());
    EXPECT_GT(none.frames_looked_at, 0);

    // Only one-line cues where the band was looked for: a cue of two lines grows upwards from
    // the same bottom line, and the band holds it too.
    write("one_line.srt", "1\n00:00:00,500 --> 00:00:01,500\n我们明天去北京\n\n"
                          "2\n00:00:01,500 --> 00:00:03,500\n第一行字幕\n\n");
    const QString one_line = make("one_line.mkv", "one_line.srt", "25", 4);
    const BandSearch single = find_band(one_line, 20);
    ASSERT_TRUE(single.band);
    EXPECT_LE(single.band->top, 603);
    EXPECT_GE(single.band->top + single.band->height, 691);
    EXPECT_GE(single.band->top, 540);

    // A cellular pattern shows bright outlined specks in every row of every frame: the rows of
    // the subtitles cannot be told from the rest, and the whole picture is no band.
    const QString cells = make("cells.mkv", "cues.srt", "25", 4, {},
                               "cellauto=size=320x180:rate=%1:rule=30:random_fill_ratio=0.5:seed=3,"
                               "scale=640:360:flags=neighbor");
    const BandSearch busy = find_band(cells, 20);
    EXPECT_FALSE(busy.band) << busy.band->top << "," << busy.band->height;
    EXPECT_TRUE(busy.error.isEmpty());
}

TEST_F(GeneratedVideos, DecoderGivesBandRowsAndWholePictures) {
    const QString video = make("blank.mp4", "", "30000/1001", 1);
    VideoDecoder decoder;
    QString error;
    ASSERT_TRUE(decoder.open(video, &error)) << error.toStdString();
    EXPECT_EQ(decoder.size(), cv::Size(640, 360));
    int frames = 0;
    double last = -1;
    while (decoder.next()) {
        EXPECT_NEAR(decoder.time(), frames * 1001.0 / 30000, 1e-6);
        EXPECT_GT(decoder.time(), last);
        last = decoder.time();
        const cv::Mat rows = decoder.luma_rows(300, 40);
        EXPECT_EQ(rows.size(), cv::Size(640, 40));
        // Rows asked past the bottom are cut off at the picture's edge.
        EXPECT_EQ(decoder.luma_rows(350, 40).rows, 10);
        ++frames;
    }
    EXPECT_EQ(frames, 30);
    ASSERT_TRUE(decoder.seek(0.5));
    EXPECT_NEAR(decoder.time(), 15 * 1001.0 / 30000, 1e-6);
    const cv::Mat picture = decoder.bgr();
    EXPECT_EQ(picture.size(), cv::Size(640, 360));
    EXPECT_EQ(picture.type(), CV_8UC3);
}

// A frame kept for a later read holds its band's rows alone: converted, they must be the rows
// the whole picture gives, for every kind of picture a decoder hands out (chroma at half or
// full height, more than eight bits, luma alone, interleaved chroma, a palette), wherever the
// band lies, an odd row or the picture's edge included.
TEST_F(GeneratedVideos, AKeptBandGivesTheRowsOfTheWholePicture) {
    const struct {
        const char* name;
        QStringList encoding;
    } kinds[] = {
        {"yuv420p.mp4", {}},
        {"yuv422p.mp4", {"-pix_fmt", "yuv422p"}},
        {"yuv444p.mp4", {"-pix_fmt", "yuv444p"}},
        {"yuv420p10.mkv", {"-pix_fmt", "yuv420p10le"}},
        {"gray.mp4", {"-pix_fmt", "gray"}},
        {"nv12.nut", {"-c:v", "rawvideo", "-pix_fmt", "nv12"}},
        {"pal8.nut", {"-c:v", "rawvideo", "-pix_fmt", "pal8"}},
        {"yuvj420p.avi", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"}},
    };
    const struct { int top, rows; } bands[] = {{0, 40}, {1, 37}, {150, 61}, {297, 63}, {0, 360}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const QString video = make(kind.name, "", "25", 0.2, {},
                                   QStringLiteral("testsrc2=size=640x360:rate=%1"), kind.encoding);
        VideoDecoder decoder;
        QString error;
        ASSERT_TRUE(decoder.open(video, &error)) << error.toStdString();
        for (int frame = 0; frame < 3 && decoder.next(); ++frame) {
            const cv::Mat whole = decoder.bgr();
            ASSERT_EQ(whole.size(), cv::Size(640, 360));
            for (const auto& band : bands) {
                SCOPED_TRACE(band.top);
                const cv::Mat kept = decoder.bgr(decoder.hold(band.top, band.rows));
                ASSERT_EQ(kept.size(), whole.size());
                const cv::Rect rows(0, band.top, 640, band.rows);
                EXPECT_EQ(cv::norm(kept(rows), whole(rows), cv::NORM_INF), 0.0);
            }
        }
    }
}

// A phone's portrait clip is stored on its side: the band's rows are those of the picture a
// player shows, or a band drawn over the window's picture finds nothing.
TEST_F(GeneratedVideos, DecoderGivesTurnedPicturesAsPlayersShowThem) {
    for (int rotate : {90, 180, 270}) {
        SCOPED_TRACE(rotate);
        const test::TurnedVideo video = test::make_turned_video(dir.path(), rotate);
        ASSERT_FALSE(video.shown_luma.empty());
        const cv::Size shown = video.shown_luma.size();
        VideoDecoder decoder;
        QString error;
        ASSERT_TRUE(decoder.open(video.path, &error)) << error.toStdString();
        EXPECT_EQ(decoder.size(), shown);
        ASSERT_TRUE(decoder.next());
        // The clip is stored without loss, and turning moves pixels without changing them.
        for (const cv::Range rows : {cv::Range(0, shown.height), cv::Range(100, 140)}) {
            const cv::Mat luma = decoder.luma_rows(rows.start, rows.size());
            ASSERT_EQ(luma.size(), cv::Size(shown.width, rows.size()));
            EXPECT_EQ(cv::norm(luma, video.shown_luma.rowRange(rows), cv::NORM_INF), 0)
                << "rows " << rows.start;
        }
        EXPECT_EQ(decoder.luma_rows(shown.height - 10, 40).rows, 10);
        EXPECT_EQ(decoder.colour_rows(100, 40).size(), cv::Size(shown.width / 2, 20));
        cv::Mat gray;
        cv::cvtColor(decoder.bgr(), gray, cv::COLOR_BGR2GRAY);
        ASSERT_EQ(gray.size(), shown);
        cv::Mat full_range;
        video.shown_luma.convertTo(full_range, CV_8U, 255.0 / 219.0, -16.0 * 255.0 / 219.0);
        EXPECT_LT(cv::norm(gray, full_range, cv::NORM_L1) / double(shown.area()), 4);
    }
}

// How coloured the band's rows are, from planar and interleaved chroma and 10-bit samples alike,
// and nothing from a picture without chroma.
TEST_F(GeneratedVideos, DecoderTellsHowColouredTheRowsAre) {
    struct Format {
        const char* pix_fmt;
        cv::Size chroma; // of rows 300..339 of a 640 x 360 picture
    };
    for (const Format& format :
         {Format{"yuv420p", {320, 20}}, Format{"nv12", {320, 20}}, Format{"yuv444p", {640, 40}},
          Format{"yuv420p10le", {320, 20}}, Format{"gray", {}}}) {
        SCOPED_TRACE(format.pix_fmt);
        // Green on the left half, gray on the right; the chroma of the columns where they meet
        // may be blended.
        QProcess ffmpeg;
        ffmpeg.setWorkingDirectory(dir.path());
        ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                "color=c=0x00C000:size=320x360:duration=0.2[l];"
                                "color=c=0x808080:size=320x360:duration=0.2[r];[l][r]hstack",
                                "-c:v", "rawvideo", "-pix_fmt", format.pix_fmt, "colour.nut"});
        ASSERT_TRUE(ffmpeg.waitForFinished(60000));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        VideoDecoder decoder;
        QString error;
        ASSERT_TRUE(decoder.open(path("colour.nut"), &error)) << error.toStdString();
        ASSERT_TRUE(decoder.next());
        const cv::Mat colour = decoder.colour_rows(300, 40);
        ASSERT_EQ(colour.size(), format.chroma);
        if (colour.empty())
            continue;
        EXPECT_EQ(colour.type(), CV_8UC1);
        double least = 0, most = 0;
        cv::minMaxLoc(colour.colRange(0, colour.cols / 2 - 4), &least);
        EXPECT_GE(least, 60);
        cv::minMaxLoc(colour.colRange(colour.cols / 2 + 4, colour.cols), nullptr, &most);
        EXPECT_LE(most, 2);
        // The frame itself is left as it was, to be read afterwards.
        const cv::Mat picture = decoder.bgr();
        const cv::Vec3b green = picture.at<cv::Vec3b>(320, 100);
        const cv::Vec3b gray = picture.at<cv::Vec3b>(320, 540);
        EXPECT_GT(green[1], 150);
        EXPECT_LT(std::max(green[0], green[2]), 60);
        EXPECT_LT(std::abs(gray[0] - gray[1]) + std::abs(gray[2] - gray[1]), 8);
    }
}

} // namespace
} // namespace tavrix
