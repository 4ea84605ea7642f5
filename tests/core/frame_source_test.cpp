#include "core/frame_source.h"
#include "tests/support/test_support.h"

#include <QProcess>
#include <gtest/gtest.h>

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

} // namespace
} // namespace tavrix::test
