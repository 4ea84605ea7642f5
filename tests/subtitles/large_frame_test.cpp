#include "ocr/offline/offline_ocr.h"
#include "subtitles/engine_reader.h"
#include "subtitles/extractor.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

// libx264's presets: each leaves the still picture's edges a little different.
class LargeFrames : public testing::TestWithParam<const char*> {};

// A 4K picture that stands still behind and between the subtitles (colour bars, their edges
// sharp enough to look like strokes) at a few Mbit/s: the picture alone settles as a look of its
// own between two cues. It reads as nothing, and the next cue's first frames, which come while
// its strokes have not yet stayed long enough to count, are neither read as that look nor lost
// to it.
TEST_P(LargeFrames, TheStillPictureBetweenTwoCuesIsNoCueAndTakesNoFrameOfTheNext) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile srt(dir.filePath("cues.srt"));
    ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
    srt.write("1\n00:00:00,500 --> 00:00:01,500\n你好，世界！\n\n"
              "2\n00:00:02,000 --> 00:00:03,000\n我们在 London 转机。\n");
    srt.close();
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(dir.path());
    ffmpeg.start("ffmpeg",
                 {"-v",
                  "error",
                  "-y",
                  "-f",
                  "lavfi",
                  "-i",
                  "testsrc2=size=3840x2160:rate=24",
                  "-t",
                  "3.5",
                  "-vf",
                  "subtitles=cues.srt:force_style='Fontname=Noto Sans CJK SC,Fontsize=20'",
                  "-c:v",
                  "libx264",
                  "-preset",
                  GetParam(),
                  "-b:v",
                  "3000k",
                  "-pix_fmt",
                  "yuv420p",
                  "-threads",
                  "3",
                  "video.mp4"});
    ASSERT_TRUE(ffmpeg.waitForFinished(300000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();

    const auto engine = OfflineOcr::shared();
    // The models are part of the set-up: a machine without them fails here, it never skips.
    ASSERT_TRUE(engine->available()) << engine->unavailable_reason().toStdString();
    CueExtraction how;
    how.band = DisplayBand{598, 110};
    how.reader = engine_reader(engine);
    how.readers = engine_readers(engine.get());
    const CueResult result = extract_cues(dir.filePath("video.mp4"), how);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    std::string found;
    for (const Cue& cue : result.cues)
        found += " [" + std::to_string(cue.start) + ", " + std::to_string(cue.end) + ") " +
                 cue.lines.join('|').toStdString();
    ASSERT_EQ(result.cues.size(), 2u) << found;
    EXPECT_NEAR(result.cues[0].start, 0.5, 1e-4) << found;
    EXPECT_NEAR(result.cues[0].end, 1.5, 1e-4) << found;
    EXPECT_NEAR(result.cues[1].start, 2.0, 1e-4) << found;
    EXPECT_NEAR(result.cues[1].end, 3.0, 1e-4) << found;
    EXPECT_EQ(result.cues[1].lines, QStringList{QStringLiteral("我们在 London 转机。")}) << found;
}

INSTANTIATE_TEST_SUITE_P(Encodings, LargeFrames, testing::Values("ultrafast", "veryfast"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
} // namespace tavrix
