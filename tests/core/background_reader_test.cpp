/*
 * Checks how BackgroundReader runs an engine on another thread and hands the result back to the
 * thread that asked. start takes one reading at a time, the answer arrives through the event loop
 * or inside finish_within, and abandon or destruction drops it. The engines here only sleep or
 * wait for a stop request, and SlowEngine returns the crop's pixel value as its text, so an answer
 * can be traced to its start call. The tests work by timing, so the delays and limits in them
 * belong together.
 */
#include "core/background_reader.h"
#include "scripted_engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace tavrix::test {
namespace {

// Takes `delay` per reading and notes how many readings ever ran at once.
class SlowEngine : public OcrEngine {
public:
    explicit SlowEngine(std::chrono::milliseconds delay) : delay_(delay) {}
    Recognition recognize(const cv::Mat& crop) override {
        // The new value counts this reading as well, so an overlap shows up as 2 in most_at_once.
        const int now = ++running;
        most_at_once = std::max(most_at_once.load(), now);
        std::this_thread::sleep_for(delay_);
        ++readings;
        --running;
        // The first pixel decides the answer: 0 makes a failure, other values come back as their
        // number.
        if (crop.at<cv::Vec3b>(0, 0)[0] == 0)
            return Recognition::failed(QStringLiteral("dark crop"));
        return words({QString::number(crop.at<cv::Vec3b>(0, 0)[0])});
    }

    std::atomic<int> running{0};
    std::atomic<int> most_at_once{0};
    std::atomic<int> readings{0};

private:
    std::chrono::milliseconds delay_;
};

// The lines read, or "none".
QString text_of(const Recognition& r) {
    if (!r.ok)
        return QStringLiteral("none");
    QStringList lines;
    for (const RecognisedLine& line : r.lines)
        lines << line.text;
    return lines.join('\n');
}

// Keep value within 0 to 255, as an 8-bit pixel cannot hold more and the number is read back as
// the answer.
cv::Mat crop_of(int value) {
    return cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(value));
}

// Runs the event loop while it waits, which is what lets a posted answer arrive. With a condition
// that stays false it becomes a pause during which events are still delivered; the tests use that
// to catch answers that must not come.
template <typename Done> bool wait_until(Done done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

TEST(BackgroundReader, AnswersOnTheAskingThreadWhichStaysFreeMeanwhile) {
    auto engine = std::make_shared<SlowEngine>(std::chrono::milliseconds(300));
    BackgroundReader reader;
    QStringList answers;
    std::thread::id answered_on;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(reader.start(engine, crop_of(7), [&](const Recognition& r) {
        answered_on = std::this_thread::get_id();
        answers << text_of(r);
    }));
    // The engine sleeps 300 ms, so returning in under 100 shows that start did not read on this
    // thread.
    EXPECT_LT(clock.elapsed(), 100);
    EXPECT_TRUE(reader.busy());
    EXPECT_FALSE(reader.start(engine, crop_of(8), [](const Recognition&) {}));
    // The asking thread's events go on while the engine works.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    ASSERT_TRUE(wait_until([&] { return !answers.isEmpty(); }));
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(answered_on, std::this_thread::get_id());
    EXPECT_EQ(answers, QStringList{QStringLiteral("7")});
    EXPECT_FALSE(reader.busy());

    // A failed reading brings the engine's reason.
    ASSERT_TRUE(reader.start(engine, crop_of(0), [&](const Recognition& r) {
        answers << (r.ok ? QStringLiteral("result") : r.failure);
    }));
    ASSERT_TRUE(wait_until([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[1], QStringLiteral("dark crop"));
}

TEST(BackgroundReader, AnAbandonedReadingIsNeverAnsweredAndReadingsNeverOverlap) {
    auto engine = std::make_shared<SlowEngine>(std::chrono::milliseconds(200));
    BackgroundReader reader;
    QStringList answers;
    const auto note = [&](const Recognition& r) { answers << text_of(r); };
    ASSERT_TRUE(reader.start(engine, crop_of(1), note));
    // Wait until the engine has really begun, or abandon could meet a reading that has not
    // started.
    ASSERT_TRUE(wait_until([&] { return engine->running.load() == 1; }));
    reader.abandon();
    EXPECT_FALSE(reader.busy());
    ASSERT_TRUE(reader.start(engine, crop_of(2), note));
    ASSERT_TRUE(wait_until([&] { return !answers.isEmpty(); }));
    // Give a stray answer of the first reading time to arrive, were it posted.
    wait_until([] { return false; }, 300);
    EXPECT_EQ(answers, QStringList{QStringLiteral("2")});
    // Both readings ran to their end, yet not together: the second waited for the abandoned one.
    EXPECT_EQ(engine->readings.load(), 2);
    EXPECT_EQ(engine->most_at_once.load(), 1);
}

TEST(BackgroundReader, FinishingWithinALimitTakesAnAnswerThatComesInTime) {
    auto engine = std::make_shared<SlowEngine>(std::chrono::milliseconds(300));
    BackgroundReader reader;
    QStringList answers;
    const auto note = [&](const Recognition& r) { answers << text_of(r); };
    EXPECT_TRUE(reader.finish_within(std::chrono::milliseconds(0))); // nothing under way

    // Too short a wait: the reading stays under way, unanswered.
    ASSERT_TRUE(reader.start(engine, crop_of(4), note));
    EXPECT_FALSE(reader.finish_within(std::chrono::milliseconds(50)));
    EXPECT_TRUE(reader.busy());
    EXPECT_TRUE(answers.isEmpty());

    // Long enough: answered at once, without the event loop, and only once.
    EXPECT_TRUE(reader.finish_within(std::chrono::milliseconds(2000)));
    EXPECT_FALSE(reader.busy());
    // No events were run since start, so the callback must have been called inside finish_within.
    EXPECT_EQ(answers, QStringList{QStringLiteral("4")});
    wait_until([] { return false; }, 200);
    EXPECT_EQ(answers.size(), 1);
}

// Waits for `stop` as a request to the web service does, then takes a moment to clean up.
class StoppableEngine : public OcrEngine {
public:
    Recognition recognize(const cv::Mat&) override { return words({QStringLiteral("unstopped")}); }
    // Looks at stop every 5 ms and gives up after 10 s, so a stop that is not passed on makes a
    // test fail instead of hang. ended rises only after the further 100 ms of cleaning up.
    Recognition recognize_or_stop(const cv::Mat&, const std::atomic<bool>& stop) override {
        ++began;
        QElapsedTimer clock;
        clock.start();
        while (!stop && clock.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ++ended;
        return Recognition::failed(QStringLiteral("stopped"));
    }
    std::atomic<int> began{0};
    std::atomic<int> ended{0};
};

TEST(BackgroundReader, GoingAwayStopsTheReadingAndEndsItsThread) {
    auto engine = std::make_shared<StoppableEngine>();
    bool answered = false;
    QElapsedTimer clock;
    {
        BackgroundReader reader;
        ASSERT_TRUE(reader.start(engine, crop_of(3), [&](const Recognition&) { answered = true; }));
        ASSERT_TRUE(wait_until([&] { return engine->began.load() == 1; }));
        clock.start();
    }
    // The end of the scope destroys the reader; well under the engine's 10 s means that the
    // destructor asked it to stop.
    EXPECT_LT(clock.elapsed(), 1000);
    // Ended, not left running: the thread let go of the engine before the reader was gone.
    EXPECT_EQ(engine->ended.load(), 1);
    EXPECT_EQ(engine.use_count(), 1);
    wait_until([] { return false; }, 100);
    EXPECT_FALSE(answered);
}

TEST(BackgroundReader, AnAbandonedReadingIsStoppedSoTheNextOneNeedNotWait) {
    auto stoppable = std::make_shared<StoppableEngine>();
    auto quick = std::make_shared<SlowEngine>(std::chrono::milliseconds(0));
    BackgroundReader reader;
    QStringList answers;
    ASSERT_TRUE(
        reader.start(stoppable, crop_of(1), [&](const Recognition& r) { answers << text_of(r); }));
    ASSERT_TRUE(wait_until([&] { return stoppable->began.load() == 1; }));
    QElapsedTimer clock;
    clock.start();
    reader.abandon();
    ASSERT_TRUE(
        reader.start(quick, crop_of(5), [&](const Recognition& r) { answers << text_of(r); }));
    ASSERT_TRUE(wait_until([&] { return !answers.isEmpty(); }));
    EXPECT_LT(clock.elapsed(), 1000);
    // A stopped reading returns a failure, which text_of would have noted as none; only the second
    // answer is here.
    EXPECT_EQ(answers, QStringList{QStringLiteral("5")});
    EXPECT_EQ(stoppable->ended.load(), 1);
}

TEST(BackgroundReader, GoingAwayWaitsOnlySoLongForAReadingThatCannotStop) {
    // The engine takes no notice of stop and outlasts the limit by 2 s, so the destructor has to
    // leave it behind.
    auto engine =
        std::make_shared<SlowEngine>(BackgroundReader::kStopLimit + std::chrono::seconds(2));
    bool answered = false;
    QElapsedTimer clock;
    {
        BackgroundReader reader;
        ASSERT_TRUE(reader.start(engine, crop_of(3), [&](const Recognition&) { answered = true; }));
        ASSERT_TRUE(wait_until([&] { return engine->running.load() == 1; }));
        clock.start();
    }
    EXPECT_LT(clock.elapsed(), BackgroundReader::kStopLimit.count() + 500);
    // The engine is kept alive by the reading until it is done, and nobody is called.
    EXPECT_EQ(engine->readings.load(), 0);
    // The thread left behind still has about 2 s to go. Waiting for it shows that the engine
    // survived, and that a late result does not touch answered, a local the callback holds by
    // reference.
    ASSERT_TRUE(wait_until([&] { return engine->readings.load() == 1; }, 8000));
    wait_until([] { return false; }, 100);
    EXPECT_FALSE(answered);
}

} // namespace
} // namespace tavrix::test
