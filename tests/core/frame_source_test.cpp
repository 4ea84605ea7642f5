#include "core/frame_source.h"
#include "tests/support/test_support.h"
#include "tests/support/turned_video.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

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

} // namespace
} // namespace tavrix::test
