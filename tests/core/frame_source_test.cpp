#include "core/frame_source.h"
#include "tests/support/test_support.h"
#include "tests/support/turned_video.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <vector>

namespace tavrix::test {
namespace {

// A threaded decoder hands out the frames it still holds at the end of the file without a time
// stamp; each frame's time must still follow the one before, or the last second of a video
// reads as its start and a cut-off file cannot be told from a whole one.
TEST(FrameSource, EveryFrameUpToTheLastHasItsOwnTime) {
    ScopedWorkDir dir;
    const QString video = dir.file(QStringLiteral("v.mkv"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc2=s=160x90:r=25:d=2", "-c:v", "mpeg4", video});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0)
        << ffmpeg.readAllStandardError().toStdString();

    for (bool seek_first : {false, true}) {
        SCOPED_TRACE(seek_first ? "after a seek to the start" : "as opened");
        FrameSource source;
        ASSERT_FALSE(source.open(video).has_value());
        if (seek_first) {
            ASSERT_TRUE(source.grab());
            ASSERT_TRUE(source.seek(0));
        }
        std::vector<double> times;
        while (source.grab())
            times.push_back(source.position_ms());
        ASSERT_EQ(times.size(), 50u);
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], 40.0 * double(i), 0.5) << "frame " << i;
    }
}

// The window shows a clip stored on its side upright, as players do, whichever way the video
// library would have turned it; the band is drawn over that picture.
TEST(FrameSource, FramesComeUprightAsPlayersShowThem) {
    ScopedWorkDir dir;
    for (int rotate : {90, 180, 270}) {
        SCOPED_TRACE(rotate);
        const TurnedVideo video = make_turned_video(dir.path(), rotate);
        ASSERT_FALSE(video.shown_luma.empty());
        FrameSource source;
        ASSERT_FALSE(source.open(video.path).has_value());
        cv::Mat frame;
        ASSERT_TRUE(source.read(frame));
        ASSERT_EQ(frame.size(), video.shown_luma.size());
        cv::Mat gray, full_range;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        video.shown_luma.convertTo(full_range, CV_8U, 255.0 / 219.0, -16.0 * 255.0 / 219.0);
        EXPECT_LT(cv::norm(gray, full_range, cv::NORM_L1) / double(gray.total()), 4);
    }
}

// A recording spliced from two sources of other picture sizes is read through as a player shows
// it: the second source's frames scaled into the first one's picture, not laid out in it row
// after row. A frame read again after a failed recognition, or sought, is the same picture.
TEST(FrameSource, ASplicedRecordingIsReadAsItsPartsShowIt) {
    ScopedWorkDir dir;
    const QString first = dir.file(QStringLiteral("first.ts"));
    const QString second = dir.file(QStringLiteral("second.ts"));
    for (const auto& [part, size] : {std::pair{first, "320x180"}, std::pair{second, "240x136"}}) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                QStringLiteral("testsrc2=s=%1:r=25:d=1").arg(size),
                                                "-c:v", "libx264", "-pix_fmt", "yuv420p", part});
        ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0)
            << ffmpeg.readAllStandardError().toStdString();
    }
    const QString spliced = dir.file(QStringLiteral("spliced.ts"));
    {
        QFile out(spliced);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        for (const QString& part : {first, second}) {
            QFile in(part);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            out.write(in.readAll());
        }
    }
    // The second source's frame 15, as it is shown, at the first one's size.
    cv::Mat second_15;
    {
        FrameSource alone;
        ASSERT_FALSE(alone.open(second).has_value());
        ASSERT_TRUE(alone.seek(15));
        ASSERT_TRUE(alone.read(second_15));
        cv::resize(second_15, second_15, {320, 180}, 0, 0, cv::INTER_AREA);
    }
    const auto difference = [](const cv::Mat& a, const cv::Mat& b) {
        return cv::norm(a, b, cv::NORM_L1) / double(a.total() * 3);
    };

    FrameSource source;
    ASSERT_FALSE(source.open(spliced).has_value());
    std::vector<cv::Mat> frames;
    double last = -1;
    for (cv::Mat frame; source.read(frame);) {
        EXPECT_EQ(frame.size(), cv::Size(320, 180)) << "frame " << frames.size();
        EXPECT_GT(source.position_ms(), last) << "frame " << frames.size();
        last = source.position_ms();
        frames.push_back(frame.clone());
    }
    ASSERT_EQ(frames.size(), 50u);
    EXPECT_LT(difference(frames[40], second_15), 12.0);

    cv::Mat frame;
    ASSERT_TRUE(source.seek(10));
    ASSERT_TRUE(source.read(frame));
    EXPECT_EQ(source.next_index(), 11);
    EXPECT_EQ(difference(frame, frames[10]), 0.0);
    for (int i = 11; i <= 40; ++i)
        ASSERT_TRUE(source.grab());
    ASSERT_TRUE(source.seek(40));
    ASSERT_TRUE(source.read(frame));
    EXPECT_EQ(source.next_index(), 41);
    EXPECT_EQ(difference(frame, frames[40]), 0.0);
}

// The three-second sampling counts frames by the announced rate and count, and a video must be
// sampled on the frames it always was: the ones OpenCV's video reader gives, for every kind of
// file, including those that say nothing of their rate or count.
struct AnnouncedCase {
    const char* name;
    const char* file;
    QStringList ffmpeg; // what makes the file from a two-second test picture; empty: OpenCV's
                        // own writer at 29.97 frames a second
};
void PrintTo(const AnnouncedCase& c, std::ostream* os) {
    *os << c.name;
}

class AnnouncedRate : public testing::TestWithParam<AnnouncedCase> {};

TEST_P(AnnouncedRate, IsTheOneOpenCVsReaderGives) {
    ScopedWorkDir dir;
    const AnnouncedCase& c = GetParam();
    const QString path = dir.file(QString::fromLatin1(c.file));
    if (c.ffmpeg.isEmpty()) {
        ASSERT_TRUE(write_test_video(path, 40, 29.97, {64, 48}));
    } else {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     QStringList{"-v", "error", "-y"} + c.ffmpeg + QStringList{path});
        ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0)
            << ffmpeg.readAllStandardError().toStdString();
    }
    cv::VideoCapture reference(path.toStdString(), cv::CAP_FFMPEG);
    ASSERT_TRUE(reference.isOpened());
    const double rate = reference.get(cv::CAP_PROP_FPS);
    const double count = reference.get(cv::CAP_PROP_FRAME_COUNT);

    FrameSource source;
    ASSERT_FALSE(source.open(path).has_value());
    EXPECT_DOUBLE_EQ(source.fps(), rate);
    EXPECT_EQ(source.whole_fps(), int(rate));
    EXPECT_EQ(source.frame_count(), count > 0 ? static_cast<long long>(count) : 0);
}

const QStringList kTestPicture = {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=2"};

INSTANTIATE_TEST_SUITE_P(
    Files, AnnouncedRate,
    testing::Values(
        AnnouncedCase{"avi_2997", "a.avi", {}},
        AnnouncedCase{
            "mp4_2997",
            "b.mp4",
            {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=30000/1001:d=2", "-c:v", "libx264"}},
        // Matroska and MPEG-TS give no frame count: it comes from the duration.
        AnnouncedCase{"mkv_24", "c.mkv", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=24:d=2"}},
        AnnouncedCase{
            "ts_23976",
            "d.ts",
            {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=24000/1001:d=2", "-c:v", "mpeg2video"}},
        // Frames 40 ms apart, then 20 ms: the average is neither.
        AnnouncedCase{"variable_rate_mp4", "e.mp4",
                      kTestPicture + QStringList{"-vf",
                                                 "settb=1/1000,setpts=if(lt(N\\,25)\\,N*40\\,"
                                                 "1000+(N-25)*20)",
                                                 "-fps_mode", "passthrough", "-c:v", "libx264"}},
        AnnouncedCase{
            "flv_half_rate", "f.flv", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25/2:d=2"}},
        // NUT announces no average rate: it is one frame per tick of the time base, however
        // absurd; a raw H.264 stream announces no duration, so no count.
        AnnouncedCase{"nut_without_average", "n.nut", kTestPicture},
        AnnouncedCase{"raw_h264", "r.h264", kTestPicture + QStringList{"-c:v", "libx264"}},
        AnnouncedCase{"png", "g.png", kTestPicture + QStringList{"-frames:v", "1"}},
        AnnouncedCase{"jpeg", "h.jpg", kTestPicture + QStringList{"-frames:v", "1"}},
        AnnouncedCase{"animated_gif", "i.gif", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=2"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavrix::test
