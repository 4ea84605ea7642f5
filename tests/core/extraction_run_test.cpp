/*
 * Runs ExtractionRun over small videos written on the spot and compares the text, counts and
 * errors it returns. snapshot_for builds the settings of a run, ScriptedEngine answers in place of
 * a real reader and keeps the crops it was given, and RunEvents callbacks record what happens on
 * the way. Two sums run through the tests: at 25 frames a second one sample is taken per 75
 * frames, and the band counts in rows of the 1280 x 720 display. When a video's length changes,
 * the scripted answers must change with it.
 */
#include "core/extraction_run.h"
#include "ocr/service_answer.h"
#include "scripted_engine.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <chrono>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <thread>

namespace tavrix::test {
namespace {

// The band from 600 to 680 lies on the lower part of a 16:9 picture fitted to the display. Retry
// waits of 1 to 4 ms keep runs with failures quick; the test about waiting sets its own.
RunSnapshot snapshot_for(const QString& source, std::shared_ptr<OcrEngine> engine,
                         bool stamps = true) {
    RunSnapshot snapshot;
    snapshot.source = source;
    snapshot.band_top = 600;
    snapshot.band_height = 80;
    snapshot.engine = std::move(engine);
    snapshot.stamps = stamps;
    snapshot.retry_delay_ms = 1;
    snapshot.retry_delay_max_ms = 4;
    return snapshot;
}

// The line of the n-th reading: no character in common with any other reading's line.
QString line_for(int n) {
    // The duplicate filter would drop a line too close to the one before it. Six copies of one
    // character that differs for each n, from U+4E00 upwards, rule that out.
    return QString(6, QChar(0x4E00 + n));
}

// Serves as the engine's fallback, called with the number of the reading, counting from 1.
Recognition numbered_line(int n) {
    return words({line_for(n)});
}

struct SamplingCase {
    const char* name;
    int frames;
    double fps;
    QStringList stamps; // of the samples, in order
};

void PrintTo(const SamplingCase& c, std::ostream* os) {
    *os << c.name;
}

class SamplesAndStamps : public testing::TestWithParam<SamplingCase> {};

TEST_P(SamplesAndStamps, AreTakenWhereTheFrameTimesSay) {
    const SamplingCase& c = GetParam();
    ScopedWorkDir dir;
    const QString video = dir.file(QStringLiteral("v.avi"));
    ASSERT_TRUE(write_test_video(video, c.frames, c.fps, {320, 180}));
    auto engine = std::make_shared<ScriptedEngine>();
    engine->fallback = numbered_line;

    RunProgress last_progress;
    RunEvents events;
    events.progress = [&](const RunProgress& p) {
        // Each frame must be reported once and in order, also those that are not sampled.
        EXPECT_EQ(p.frames_read, last_progress.frames_read + 1);
        last_progress = p;
    };
    const RunOutcome outcome = ExtractionRun(snapshot_for(video, engine), events).run();

    ASSERT_EQ(outcome.status, RunOutcome::Status::done) << outcome.error.toStdString();
    QString expected;
    for (int i = 0; i < c.stamps.size(); ++i)
        expected += line_for(i + 1) + QStringLiteral("  [%1]\n").arg(c.stamps[i]);
    EXPECT_EQ(outcome.text, expected);
    EXPECT_EQ(outcome.samples, c.stamps.size());
    // Frames after the last sample are still read: in the first case 250, though the third sample
    // falls on the 225th.
    EXPECT_EQ(outcome.frames_read, c.frames);
    EXPECT_EQ(last_progress.frames_read, c.frames);
}

// The stamps agree with the frames read so far divided by the real rate, with the fraction
// dropped: 75 / 25 is 3, while 87 / 29.97 is 2.90 and gives 2. Minutes and seconds are not padded
// with zeros. A clip shorter than a period has no last frame of a period to sample, so its first
// frame stands in.
INSTANTIATE_TEST_SUITE_P(
    Videos, SamplesAndStamps,
    testing::Values(
        // The last frame of each three seconds; the frames after 8.96 s are never sampled.
        SamplingCase{"ten_seconds_at_25", 250, 25, {"0:0:3", "0:0:6", "0:0:9"}},
        // Every 87 frames at the whole rate 29, stamped with the frames' real times: the
        // frame count over the whole rate would say 3, 6 and 9.
        SamplingCase{"ntsc_rate", 270, 29.97, {"0:0:2", "0:0:5", "0:0:8"}},
        // Shorter than a sampling period: the first frame is read once.
        SamplingCase{"two_second_clip", 50, 25, {"0:0:0"}},
        // Exactly one period: its last frame is the sample, not the first one.
        SamplingCase{"one_period", 75, 25, {"0:0:3"}}),
    [](const testing::TestParamInfo<SamplingCase>& info) { return std::string(info.param.name); });

TEST(ExtractionRun, StillPictureIsReadOnce) {
    ScopedWorkDir dir;
    const QString picture = dir.file(QStringLiteral("still.png"));
    ASSERT_TRUE(
        cv::imwrite(picture.toStdString(), cv::Mat(720, 1280, CV_8UC3, cv::Scalar(9, 9, 9))));
    auto engine = std::make_shared<ScriptedEngine>();
    // A picture counts as one frame at time zero. One scripted answer is enough, and the number of
    // crops shows that the engine was not asked twice.
    engine->answers = {words({QStringLiteral("静止画面")})};
    const RunOutcome outcome = ExtractionRun(snapshot_for(picture, engine)).run();
    ASSERT_EQ(outcome.status, RunOutcome::Status::done) << outcome.error.toStdString();
    EXPECT_EQ(outcome.text, QStringLiteral("静止画面  [0:0:0]\n"));
    EXPECT_EQ(engine->crops.size(), 1u);
}

struct FilterCase {
    const char* name;
    bool stamps;
    QList<QStringList> readings; // one answer per sample
    QString text;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class DuplicateFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(DuplicateFilter, KeepsWhatIsNewComparingWordsOnly) {
    const FilterCase& c = GetParam();
    ScopedWorkDir dir;
    const QString video = dir.file(QStringLiteral("v.avi"));
    // 75 frames per reading give exactly one sample for each, so the answers and the samples run
    // out together.
    ASSERT_TRUE(write_test_video(video, 75 * c.readings.size(), 25, {320, 180}));
    auto engine = std::make_shared<ScriptedEngine>();
    for (const QStringList& lines : c.readings)
        engine->answers.push_back(words(lines));
    const RunOutcome outcome = ExtractionRun(snapshot_for(video, engine, c.stamps)).run();
    ASSERT_EQ(outcome.status, RunOutcome::Status::done) << outcome.error.toStdString();
    EXPECT_EQ(outcome.text, c.text);
}

// The filter goes by likeness, not equality: 你们好 is dropped after 你好 although it has one character
// more, and the order of characters does not count. Stamps take no part in the comparison. An
// empty reading replaces what the next line is compared with, which is why the same line is
// written twice in that case.
INSTANTIATE_TEST_SUITE_P(
    Readings, DuplicateFilter,
    testing::Values(
        // Stamps three seconds apart share most of their characters; short lines must not be
        // taken for repeats because of them.
        FilterCase{"short_cues_with_stamps",
                   true,
                   {{"你好"}, {"再见"}, {"谢谢大家"}, {"早上好"}, {"开始吧"}, {"晚安"}},
                   "你好  [0:0:3]\n再见  [0:0:6]\n谢谢大家  [0:0:9]\n早上好  [0:0:12]\n"
                   "开始吧  [0:0:15]\n晚安  [0:0:18]\n"},
        FilterCase{"repeat_with_another_stamp_is_dropped",
                   true,
                   {{"你好"}, {"你好"}, {"你们好"}},
                   "你好  [0:0:3]\n"},
        FilterCase{"same_characters_in_another_order_are_a_repeat",
                   false,
                   {{"上海自来水"}, {"水来自海上"}},
                   "上海自来水\n"},
        // An empty reading is accepted (it adds nothing) so that the line after it is new.
        FilterCase{"nothing_read_between_two_equal_lines",
                   false,
                   {{"一样的话"}, {}, {}, {"一样的话"}},
                   "一样的话\n一样的话\n"},
        FilterCase{"several_lines_keep_their_order",
                   true,
                   {{"第一行", "第二行"}},
                   "第一行  [0:0:3]\n第二行  [0:0:3]\n"}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// A picture whose rows below `white_from` (of the fitted frame) are white, black above.
void paint_lower_part(const QString& path, cv::Size size, double white_from_fraction) {
    // Black first, then white from the given fraction down: 0.5 of 360 rows makes rows 180 to 359
    // white. The 75 frames give one sample.
    ASSERT_TRUE(write_test_video(path, 75, 25, size, [&](int, cv::Mat& frame) {
        frame.setTo(cv::Scalar::all(0));
        frame.rowRange(static_cast<int>(frame.rows * white_from_fraction), frame.rows)
            .setTo(cv::Scalar::all(255));
    }));
}

struct BandCase {
    const char* name;
    cv::Size video;
    int band_top, band_height;
    int crop_rows;    // 0: the band lies off the picture
    double crop_mean; // of the crop, 0 black to 255 white
};

void PrintTo(const BandCase& c, std::ostream* os) {
    *os << c.name;
}

class BandOverPicture : public testing::TestWithParam<BandCase> {};

TEST_P(BandOverPicture, CutsTheRowsShownUnderIt) {
    const BandCase& c = GetParam();
    ScopedWorkDir dir;
    const QString video = dir.file(QStringLiteral("v.avi"));
    paint_lower_part(video, c.video, 0.5);
    auto engine = std::make_shared<ScriptedEngine>();
    engine->fallback = numbered_line;
    std::vector<cv::Size> shown;
    RunEvents events;
    events.frame_shown = [&](const cv::Mat& fitted) { shown.push_back(fitted.size()); };
    RunSnapshot snapshot = snapshot_for(video, engine);
    snapshot.band_top = c.band_top;
    snapshot.band_height = c.band_height;
    const RunOutcome outcome = ExtractionRun(snapshot, events).run();

    // The frame is shown once even when the band misses the picture, so showing it must not depend
    // on a usable band.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].width, 1280);
    if (c.crop_rows == 0) {
        EXPECT_EQ(outcome.status, RunOutcome::Status::failed);
        EXPECT_EQ(outcome.error, QStringLiteral("the band lies off the picture"));
        EXPECT_TRUE(engine->crops.empty());
        return;
    }
    ASSERT_EQ(outcome.status, RunOutcome::Status::done) << outcome.error.toStdString();
    ASSERT_EQ(engine->crops.size(), 1u);
    EXPECT_EQ(engine->crops[0].rows, c.crop_rows);
    EXPECT_EQ(engine->crops[0].cols, 1280);
    // The margin of 8 allows for small changes in brightness from video compression.
    EXPECT_NEAR(cv::mean(engine->crops[0])[0], c.crop_mean, 8);
}

// A 544-row picture has (720 - 544) / 2 = 88 display rows above it, which are taken off the band's
// top. 612 becomes 524 and the band would end at 564, so 544 - 524 = 20 rows are left; 640 becomes
// 552, past the last row, and the run fails. A 640 x 360 picture is doubled to fill the display,
// so no offset applies.
INSTANTIATE_TEST_SUITE_P(
    Pictures, BandOverPicture,
    testing::Values(
        // 16:9 fills the display: display rows are picture rows.
        BandCase{"full_display_lower_half", {640, 360}, 600, 80, 80, 255},
        BandCase{"full_display_upper_half", {640, 360}, 200, 80, 80, 0},
        // A 2.35:1 film is fitted to 1280 x 544 and shown from display row 88: the band at
        // display rows 380..420 covers picture rows 292..332, just below its middle (white).
        // Counted from the display's top the rows would be black.
        BandCase{"wide_film_counts_from_the_picture", {1280, 544}, 380, 40, 40, 255},
        // Half of the band hangs below the picture: the rows on it are kept.
        BandCase{"wide_film_band_partly_below", {1280, 544}, 612, 40, 20, 255},
        BandCase{"wide_film_band_below_the_picture", {1280, 544}, 640, 80, 0, 0}),
    [](const testing::TestParamInfo<BandCase>& info) { return std::string(info.param.name); });

TEST(ExtractionRun, FailedReadingIsRetriedOnTheSameCropUntilItSucceeds) {
    ScopedWorkDir dir;
    const QString video = dir.file(QStringLiteral("v.avi"));
    // The brightness rises with the frame number, so crops tell the frames apart: the first
    // sample, frame 74, is painted with 125 and the second, frame 149, with 253.
    ASSERT_TRUE(write_test_video(video, 150, 25, {320, 180}, [](int i, cv::Mat& frame) {
        frame.setTo(cv::Scalar::all(i * 255 / 150));
    }));
    auto engine = std::make_shared<ScriptedEngine>();
    const Recognition service_error = recognition_of_answer(QJsonDocument::fromJson(
        R"({"error_code":17,"error_msg":"Open api daily request limit reached"})"));
    // The first three answers go to the first sample and the fourth to the second, which makes
    // four crops in all.
    engine->answers = {no_answer(), service_error, words({QStringLiteral("终于")}),
                       words({QStringLiteral("第二句")})};
    std::vector<std::pair<QString, bool>> failures;
    RunEvents events;
    events.failure = [&](const QString& cause, double p, bool retrying) {
        EXPECT_EQ(p, 75);
        failures.emplace_back(cause, retrying);
    };
    const RunOutcome outcome = ExtractionRun(snapshot_for(video, engine), events).run();

    ASSERT_EQ(outcome.status, RunOutcome::Status::done) << outcome.error.toStdString();
    EXPECT_EQ(outcome.text, QStringLiteral("终于  [0:0:3]\n第二句  [0:0:6]\n"));
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0], std::make_pair(QStringLiteral("没有识别结果 no answer"), true));
    // The service's own error is named.
    EXPECT_TRUE(failures[1].first.contains(
        QStringLiteral("error_code 17 Open api daily request limit reached")))
        << failures[1].first.toStdString();
    ASSERT_EQ(engine->crops.size(), 4u);
    // The retries must hand over the same pixels; moving on to a later frame would give a brighter
    // crop.
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(cv::norm(engine->crops[i], engine->crops[0], cv::NORM_INF), 0) << i;
    EXPECT_GT(cv::norm(engine->crops[3], engine->crops[0], cv::NORM_INF), 0);
}

TEST(ExtractionRun, GivesUpAfterTheAllowedReadingsAndKeepsTheText) {
    ScopedWorkDir dir;
    const QString video = dir.file(QStringLiteral("v.avi"));
    ASSERT_TRUE(write_test_video(video, 150, 25, {320, 180}));
    auto engine = std::make_shared<ScriptedEngine>();
    engine->answers = {words({QStringLiteral("第一句")})}; // then nothing, for ever
    RunSnapshot snapshot = snapshot_for(video, engine);
    snapshot.max_attempts = 3;
    const RunOutcome outcome = ExtractionRun(snapshot).run();
    EXPECT_EQ(outcome.status, RunOutcome::Status::failed);
    EXPECT_EQ(outcome.error, QStringLiteral("没有识别结果 no answer"));
    EXPECT_EQ(outcome.text, QStringLiteral("第一句  [0:0:3]\n"));
    // One reading for the first sample and three for the second: max_attempts counts readings, the
    // first one included.
    EXPECT_EQ(engine->crops.size(), 4u);
}

TEST(ExtractionRun, CancelEndsAWaitForARetryPromptly) {
    ScopedWorkDir dir;
    const QString video = dir.file(QStringLiteral("v.avi"));
    ASSERT_TRUE(write_test_video(video, 150, 25, {320, 180}));
    auto engine = std::make_shared<ScriptedEngine>();
    RunSnapshot snapshot = snapshot_for(video, engine);
    snapshot.retry_delay_ms = 60000;
    snapshot.retry_delay_max_ms = 60000;
    std::atomic<bool> cancel{false};
    RunEvents events;
    // Cancelling from inside the failure event places the request ahead of the 60 s wait. Ending
    // within 5 s shows that the flag cuts the wait short or keeps it from starting, and the single
    // crop shows that no further reading was tried.
    events.failure = [&](const QString&, double, bool) { cancel = true; };
    const auto start = std::chrono::steady_clock::now();
    const RunOutcome outcome = ExtractionRun(snapshot, events).run(&cancel);
    EXPECT_EQ(outcome.status, RunOutcome::Status::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(engine->crops.size(), 1u);
}

TEST(ExtractionRun, SourcesThatCannotBeReadSayWhy) {
    ScopedWorkDir dir;
    QDir().mkdir(QStringLiteral("folder.mp4"));
    QFile text(QStringLiteral("notes.mp4"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("these are notes, not a video\n");
    text.close();
    // The names all end in .mp4 and only what is on the disk differs, so the reason must come from
    // looking at the source and not at its name.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("missing.mp4"), QStringLiteral("no such file")},
        {QStringLiteral("folder.mp4"), QStringLiteral("is a folder, not a video")},
        {QStringLiteral("notes.mp4"), QStringLiteral("not a video or picture that can be decoded")},
    };
    for (const auto& [name, error] : cases) {
        auto engine = std::make_shared<ScriptedEngine>();
        const RunOutcome outcome = ExtractionRun(snapshot_for(dir.file(name), engine)).run();
        EXPECT_EQ(outcome.status, RunOutcome::Status::failed) << name.toStdString();
        EXPECT_EQ(outcome.error, error) << name.toStdString();
        EXPECT_TRUE(engine->crops.empty());
    }
}

TEST(ExtractionRun, VideoCutOffBeforeItsEndSaysWhereReadingStopped) {
    ScopedWorkDir dir;
    const QString video = dir.file(QStringLiteral("v.avi"));
    ASSERT_TRUE(write_test_video(video, 500, 25, {320, 180}, [](int i, cv::Mat& frame) {
        frame.setTo(cv::Scalar::all(0));
        cv::randu(frame.row(i % 180), 0, 255); // frames of different sizes after compression
    }));
    QFile file(video);
    // 500 frames last 20 s, so two fifths of the bytes hold roughly 8 s; the accepted range of 4
    // to 12 s allows for frames of unequal size.
    ASSERT_TRUE(file.resize(file.size() * 2 / 5));
    auto engine = std::make_shared<ScriptedEngine>();
    engine->fallback = numbered_line;
    const RunOutcome outcome = ExtractionRun(snapshot_for(video, engine)).run();
    EXPECT_EQ(outcome.status, RunOutcome::Status::failed);
    ASSERT_TRUE(outcome.stopped_at_ms.has_value());
    EXPECT_GT(*outcome.stopped_at_ms, 4000);
    EXPECT_LT(*outcome.stopped_at_ms, 12000);
    // What was read before the cut is kept.
    EXPECT_TRUE(outcome.text.startsWith(line_for(1) + QStringLiteral("  [0:0:3]\n")));
}

} // namespace
} // namespace tavrix::test
