#include "render.h"
#include "tests/mainwindow/window_fixture.h"

#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QSettings>
#include <opencv2/imgproc.hpp>

namespace tavrix::test {
namespace {

constexpr int kFps = 25;
constexpr int kStretch = 3 * kFps; // frames between two samples
const cv::Size kFullHd{1920, 1080};

// Moving stripes under grain that changes every frame: the picture a starved encoder turns into
// blocks, the subtitle's edges with it.
void paint_busy_scene(int index, cv::Mat& frame) {
    for (int y = 0; y < frame.rows; ++y)
        frame.row(y).setTo(cv::Scalar(60 + y / 10, 90, 140 - y / 10));
    for (int x = (index * 7) % 160 - 160; x < frame.cols; x += 160)
        cv::rectangle(frame, {x, 0, 60, frame.rows}, cv::Scalar(200, 180, 90), cv::FILLED);
    cv::Mat grain(frame.size(), CV_8UC3);
    cv::RNG(uint64(index) + 1).fill(grain, cv::RNG::UNIFORM, 0, 60);
    frame -= cv::Scalar::all(30);
    frame += grain;
}

// 1920 x 1080 encoded by libx264 at `kbits` kbit/s, three seconds for each line: the sample at
// p = 75 (k + 1) shows lines[k].
bool write_low_rate_video(const QString& path, const QStringList& lines, int kbits) {
    QProcess ffmpeg;
    const QString rate = QString("%1k").arg(kbits), buffer = QString("%1k").arg(2 * kbits);
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error",    "-y",
                            "-f",           "rawvideo",  "-pix_fmt", "bgr24",
                            "-s",           "1920x1080", "-r",       QString::number(kFps),
                            "-i",           "-",         "-c:v",     "libx264",
                            "-preset",      "veryfast",  "-b:v",     rate,
                            "-maxrate",     rate,        "-bufsize", buffer,
                            "-pix_fmt",     "yuv420p",   path});
    if (!ffmpeg.waitForStarted())
        return false;
    cv::Mat frame(kFullHd, CV_8UC3);
    for (int i = 0; i < int(lines.size()) * kStretch; ++i) {
        paint_busy_scene(i, frame);
        // White with a black outline, centred; fitted to 720 rows it stands on rows 600-680.
        burn_subtitle(frame, lines[i / kStretch], 60, 984, 5);
        ffmpeg.write(reinterpret_cast<const char*>(frame.data), qint64(frame.total() * 3));
        while (ffmpeg.bytesToWrite() > 0)
            if (!ffmpeg.waitForBytesWritten(30000))
                return false;
    }
    ffmpeg.closeWriteChannel();
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
           ffmpeg.exitCode() == 0;
}

// The main window on the offline engine, its choice stored in this case's own folder.
class LowRateRun : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.file("config"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.file("config"));
        QSettings("Tavrix", "tavrix").setValue("ocr_engine", "offline");
    }
};

TEST_F(LowRateRun, LinesWithPunctuationInsideComeOutWhole) {
    // Each of these used to come apart at its punctuation, or lose it.
    const QStringList lines = {
        QStringLiteral("好的，我马上过去。"),
        QStringLiteral("他只说了一句：“快走”"),
        QStringLiteral("等一下……让我想想"),
        QStringLiteral("我们去 Starbucks 喝杯咖啡吧"),
    };
    const QString video = dir.file(QStringLiteral("低码率.mp4"));
    ASSERT_TRUE(write_low_rate_video(video, lines, 300)) << "ffmpeg with libx264 is needed";

    main& w = make_window();
    ASSERT_EQ(w.cmb_engine->currentIndex(), 1);
    open_video(video);
    ASSERT_TRUE(run_to_end(180000)) << log_lines().join('|').toStdString();

    EXPECT_EQ(recognitions(), 0u); // nothing went to the web service
    EXPECT_EQ(QString::fromUtf8(read_file(QStringLiteral("outText/低码率.txt"))),
              lines[0] + "  [0:0:3]\n" + lines[1] + "  [0:0:6]\n" + lines[2] + "  [0:0:9]\n" +
                  lines[3] + "  [0:0:12]\n");
}

} // namespace
} // namespace tavrix::test
