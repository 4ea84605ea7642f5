// A request to the service that takes long, or never ends, must not hold the window: its events
// go on, and 暂停, 重新初始化 and closing end the wait at once, keeping the text read before.
#include "ocr/https_request.h"
#include "window_fixture.h"

#include <QDir>

namespace tavrix::test {
namespace {

using Answer = OcrStandin::Answer;

// A service whose requests that are never answered end after a few seconds, so that what
// follows one in the same test does not wait half a minute.
class HeldService : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        saved_limits = https_limits();
        set_https_limits({std::chrono::milliseconds(2000), std::chrono::milliseconds(10000)});
    }
    void TearDown() override {
        WindowFixture::TearDown();
        set_https_limits(saved_limits);
    }

    // Starts the run and returns once request number `held` is held by the service.
    void start_until_held(std::size_t held) {
        QElapsedTimer since_start;
        since_start.start();
        window->start();
        ASSERT_TRUE(wait_until([this, held] { return recognitions() == held; }));
        // The window's own events went on meanwhile: a held request does not stop them.
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        QElapsedTimer waited;
        waited.start();
        wait_until([] { return false; }, 300);
        // A window held by the request would come back only when the request gives up.
        EXPECT_LT(waited.elapsed(), 1000);
        EXPECT_GE(ticks, 10);
        // Well before the held request gives up.
        EXPECT_LT(since_start.elapsed(), 7000);
        EXPECT_EQ(window->bt_start->text(), QStringLiteral("暂停"));
    }

    HttpsLimits saved_limits;
};

class ServiceThatHangs : public HeldService {
protected:
    void SetUp() override {
        HeldService::SetUp();
        const QString video = dir.file(QStringLiteral("hang.avi"));
        ASSERT_TRUE(write_test_video(video, 250, 25, {320, 180}));
        make_window();
        open_video(video);
        window->ed_step->setText(QStringLiteral("1"));
        standin.push_answer(Answer::words({"挂起之前的字幕"}));
        standin.set_default_answer(Answer::hold());
    }

    void start_until_held() { HeldService::start_until_held(2); }

    QByteArray output() const { return read_file(QStringLiteral("outText/hang.txt")); }
};

TEST_F(ServiceThatHangs, PauseEndsTheWaitKeepsTheTextAndReadsTheFrameAgainLater) {
    start_until_held();
    QElapsedTimer clock;
    clock.start();
    window->start(); // pause
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_EQ(window->bt_start->text(), QStringLiteral("开始"));
    EXPECT_EQ(output(), QStringLiteral("挂起之前的字幕  [0:0:3]\n").toUtf8());

    // The run goes on with the frame whose answer never came.
    standin.set_default_answer(Answer::words({"继续读到新内容"}));
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(output(),
              QStringLiteral("挂起之前的字幕  [0:0:3]\n继续读到新内容  [0:0:6]\n").toUtf8())
        << log_lines().join('|').toStdString() << " recognitions " << recognitions();
}

TEST_F(ServiceThatHangs, ReinitialiseEndsTheWaitAndAnAnswerAfterItIsNotTaken) {
    start_until_held();
    QElapsedTimer clock;
    clock.start();
    window->stop();
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_EQ(window->bt_start->text(), QStringLiteral("开始"));
    EXPECT_TRUE(window->text.isEmpty());
    // The held request runs out; its failure belongs to no run any more.
    wait_until([] { return false; }, 10500);
    EXPECT_TRUE(window->text.isEmpty());
    EXPECT_FALSE(log_lines().join('|').contains(QStringLiteral("识别失败")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("outText/hang.txt")));
}

TEST_F(ServiceThatHangs, ClosingEndsTheWaitAndSavesWhatWasRead) {
    start_until_held();
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(window->close());
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_EQ(output(), QStringLiteral("挂起之前的字幕  [0:0:3]\n").toUtf8());
}

// A clip shorter than one sampling period has only its first frame read, at the end of the run;
// that reading must not hold the window either.
class ShortClipHeld : public HeldService {
protected:
    void SetUp() override {
        HeldService::SetUp();
        ASSERT_TRUE(write_test_video(dir.file(QStringLiteral("short.avi")), 50, 25, {320, 180}));
        make_window();
        open_video(dir.file(QStringLiteral("short.avi")));
        window->ed_step->setText(QStringLiteral("1"));
    }

    QByteArray output() const { return read_file(QStringLiteral("outText/short.txt")); }
};

TEST_F(ShortClipHeld, PauseEndsTheWaitAndTheFirstFrameIsReadAgainLater) {
    standin.set_default_answer(Answer::hold());
    start_until_held(1);
    QElapsedTimer clock;
    clock.start();
    window->start(); // pause
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_EQ(window->bt_start->text(), QStringLiteral("开始"));
    EXPECT_FALSE(QFile::exists(QStringLiteral("outText/short.txt")));

    standin.set_default_answer(Answer::words({"短片的字幕"}));
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(recognitions(), 2u);
    EXPECT_EQ(output(), QStringLiteral("短片的字幕  [0:0:0]\n").toUtf8())
        << log_lines().join('|').toStdString();
}

TEST_F(ShortClipHeld, ClosingTakesAnAnswerAboutToComeAndSavesIt) {
    standin.set_default_answer(
        Answer::words({"关闭时到达"}).after(std::chrono::milliseconds(1200)));
    start_until_held(1);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(window->close());
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_EQ(output(), QStringLiteral("关闭时到达  [0:0:0]\n").toUtf8())
        << log_lines().join('|').toStdString();
}

} // namespace
} // namespace tavrix::test
