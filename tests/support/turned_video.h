#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace tavrix::test {

// A clip stored on its side or upside down, with the container asking players to turn it, and
// its first frame's luma as ffmpeg shows it (ffmpeg turns pictures as players do).
struct TurnedVideo {
    QString path;
    cv::Mat shown_luma; // 8-bit, the size of the picture shown
};

// `rotate` is ffmpeg's tag for the turn (90, 180 or 270); the picture is a 320 x 180 test
// pattern, which no turn or flip maps onto itself.
inline TurnedVideo make_turned_video(const QString& folder, int rotate) {
    auto run = [](const QStringList& args, QByteArray* out = nullptr) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), args);
        const bool done = ffmpeg.waitForFinished(60000);
        if (out)
            *out = ffmpeg.readAllStandardOutput();
        EXPECT_TRUE(done && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
    };
    const QString stored = folder + QStringLiteral("/stored.mkv");
    TurnedVideo video{folder + QStringLiteral("/turned_%1.mp4").arg(rotate), {}};
    run({"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=0.4", "-c:v",
         "libx264", "-qp", "0", "-pix_fmt", "yuv420p", stored});
    run({"-v", "error", "-y", "-i", stored, "-c", "copy", "-metadata:s:v",
         QStringLiteral("rotate=%1").arg(rotate), video.path});
    QByteArray yuv;
    run({"-v", "error", "-i", video.path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p",
         "-"},
        &yuv);
    const cv::Size shown = rotate % 180 == 0 ? cv::Size(320, 180) : cv::Size(180, 320);
    if (yuv.size() >= shown.area())
        video.shown_luma = cv::Mat(shown, CV_8UC1, yuv.data()).clone();
    return video;
}

} // namespace tavrix::test
