#include "cli/progress.h"

#include <QTemporaryFile>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace tavrix::cli {
namespace {

// What `draw` writes to standard error, where the reporter writes.
template <typename Draw> QString standard_error_of(Draw draw) {
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    draw();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    file.seek(0);
    return QString::fromUtf8(file.readAll());
}

TEST(ProgressBar, ShowsTheShareTheRateAndTheTimeLeft) {
    EXPECT_EQ(Reporter::bar_text(250, 1000, 50),
              QStringLiteral("[#####...............]  25%  50 fps  0:00:15 left"));
    EXPECT_EQ(Reporter::bar_text(1000, 1000, 50),
              QStringLiteral("[####################] 100%  50 fps  0:00:00 left"));
    // No rate known yet, and a video that does not say how many frames it has.
    EXPECT_EQ(Reporter::bar_text(0, 1000, 0), QStringLiteral("[....................]   0%  0 fps"));
    EXPECT_EQ(Reporter::bar_text(300, 0, 60), QStringLiteral("300 frames  60 fps"));
}

TEST(ProgressBar, CountsTheRateOverTheFramesReadNotThosePassedOver) {
    // A run that goes on at frame 90000 of 100000 reads a hundred frames in some 0.2 s: a
    // rate over all frames counted would say tens of thousands a second, and seconds left.
    const QString shown = standard_error_of([] {
        Reporter reporter(true, false, 1);
        reporter.started(0, QStringLiteral("film.mp4"));
        RunProgress progress;
        progress.frame_count = 100000;
        progress.frames_read = 90000;
        reporter.progress(0, progress);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        progress.frames_read = 90100;
        reporter.progress(0, progress);
        reporter.done(0, QStringLiteral("done film.mp4"));
    });
    const qsizetype at = shown.lastIndexOf(QStringLiteral(" 90%  "));
    ASSERT_GE(at, 0) << shown.toStdString();
    const int rate = shown.mid(at + 6).section(QLatin1Char(' '), 0, 0).toInt();
    EXPECT_GT(rate, 0);
    EXPECT_LE(rate, 500) << shown.toStdString();
}

} // namespace
} // namespace tavrix::cli
