/*
 * Drives whole runs of the window against a standin for the recognition service and compares the
 * saved subtitle file, the log and the state left behind. Tests queue answers, which are used in
 * order, with the default answer serving once the queue is empty. They then run to the end, or
 * call start() and wait for a request before they pause, re-initialise or open another video.
 * start() is a toggle, so the number of calls matters. Lines gather in window->text until a save
 * writes them to outText.
 */
#include "window_fixture.h"

#include <QDir>

namespace tavrix::test {
namespace {

using Answer = OcrStandin::Answer;

// A ten-second video at 25 frames a second: samples at p = 75, 150 and 225.
class VideoRun : public WindowFixture {
protected:
    // The base part comes first because it supplies the folder. The name has two dots on purpose:
    // only the last suffix is cut off, which gives Lesson.part1.txt. If the video can't be
    // written, the fatal failure here keeps the test body from running.
    void SetUp() override {
        WindowFixture::SetUp();
        video = dir.file(QStringLiteral("Lesson.part1.avi"));
        ASSERT_TRUE(write_test_video(video, 250, 25, {320, 180}));
        make_window();
        open_video(video);
        window->ed_step->setText(QStringLiteral("1"));
    }

    QByteArray output() const { return read_file(QStringLiteral("outText/Lesson.part1.txt")); }

    QString video;
};

// The second "你好" has another stamp but the same words, so it is dropped and no 0:0:6 appears. The
// third answer has two lines, and both get the stamp of their sample.
TEST_F(VideoRun, StampsSamplesDropsRepeatsAndSavesAtTheEnd) {
    standin.push_answer(Answer::words({"你好"}));
    standin.push_answer(Answer::words({"你好"}));
    standin.push_answer(Answer::words({"<b>今天</b>天气很好", "第二行"}));
    // The folder is missing at first, so the save has to create it.
    ASSERT_FALSE(QDir(QStringLiteral("outText")).exists());

    ASSERT_TRUE(run_to_end());

    // A repeat is dropped after it was read, so it still costs a request.
    EXPECT_EQ(recognitions(), 3u);
    EXPECT_EQ(output(), QStringLiteral("你好  [0:0:3]\n<b>今天</b>天气很好  [0:0:9]\n"
                                       "第二行  [0:0:9]\n")
                            .toUtf8());
    const QStringList log = log_lines();
    ASSERT_GE(log.size(), 5);
    // Recognised words are shown as typed, never as rich text.
    EXPECT_EQ(log.mid(0, 5), (QStringList{QStringLiteral("你好  [0:0:3]"), QString(),
                                          QStringLiteral("<b>今天</b>天气很好  [0:0:9]"),
                                          QStringLiteral("第二行  [0:0:9]"), QString()}));
    // Two answers shown with an empty paragraph after each make five lines, the save message and
    // the time two more. A dropped repeat leaves no trace in the log.
    ASSERT_EQ(log.size(), 7);
    EXPECT_EQ(log[5], QStringLiteral("已经将您的字幕存在outText/Lesson.part1.txt"));
    EXPECT_TRUE(log[6].startsWith(QStringLiteral("用时:")) &&
                log[6].endsWith(QStringLiteral("秒")));

    // The end re-initialises: a new token, then the source is released.
    EXPECT_EQ(window->bt_start->text(), QStringLiteral("开始"));
    EXPECT_FALSE(window->timer.isActive());
    // Two tokens were fetched by the time the run began, and the end adds the third.
    EXPECT_EQ(token_requests(), 3u);
    EXPECT_FALSE(window->cap.is_open());
    EXPECT_TRUE(window->text.isEmpty());
    // The position is not reset with the rest: the last frame, 249 / 25 = 9.96 s, is cut to 9.
    EXPECT_EQ(window->lb_now_time->text(), QStringLiteral("当前位置:0:0:9"));
}

// With the stamps switched off, the lines compared and saved are the bare words. Two lines of two
// characters with none in common both stay, and the repeat goes.
TEST_F(VideoRun, WithoutStampsDifferentLinesOfFewCharactersAreKept) {
    window->cb_recording_time->setChecked(false);
    standin.push_answer(Answer::words({"你好"}));
    standin.push_answer(Answer::words({"再见"}));
    standin.push_answer(Answer::words({"再见"}));
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(output(), QStringLiteral("你好\n再见\n").toUtf8());
}

// An empty answer adds nothing to the file. The second one in a row equals the one before it and
// adds nothing to the log either, so the save message follows at once.
TEST_F(VideoRun, NothingRecognisedIsAnEmptyParagraphOnce) {
    standin.push_answer(Answer::words({"你好"}));
    standin.push_answer(Answer::words({}));
    standin.push_answer(Answer::words({}));
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(output(), QStringLiteral("你好  [0:0:3]\n").toUtf8());
    const QStringList log = log_lines();
    // "你好", its line break, then the empty recognition's one empty paragraph.
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log.mid(0, 3), (QStringList{QStringLiteral("你好  [0:0:3]"), QString(), QString()}));
    EXPECT_EQ(log[3], QStringLiteral("已经将您的字幕存在outText/Lesson.part1.txt"));
}

// Three different failures hit the first sample before an answer comes. The frame must be held
// until then, and later samples must not be affected. The waits between tries (0.5, 1 and 2 s) add
// about 3.5 s to the run.
TEST_F(VideoRun, FailedRecognitionIsRetriedOnTheSameFrame) {
    standin.push_answer(Answer::json(500, R"({"error":"busy"})"));
    standin.push_answer(Answer::not_json());
    standin.push_answer(Answer::json(
        200, R"({"error_code":17,"error_msg":"Open api daily request limit reached"})"));
    standin.push_answer(Answer::words({"终于"}));
    standin.set_default_answer(Answer::words({"终于"}));
    testing::internal::CaptureStdout();
    // Kept in a variable so that the capture is closed before the fatal assertion.
    const bool ended = run_to_end();
    const std::string diagnostics = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    // Each failure names its cause and the frame it will read again.
    EXPECT_NE(diagnostics.find("识字错误! 没有识别结果 HTTP 500 null 75\n"), std::string::npos)
        << diagnostics;
    EXPECT_NE(diagnostics.find("识字错误! 没有识别结果 应答不是JSON"), std::string::npos);
    EXPECT_NE(diagnostics.find("识字错误! 识别结果中没有words_result error_code 17 Open api daily "
                               "request limit reached {\"error_code\":17"),
              std::string::npos);

    EXPECT_EQ(recognitions(), 6u); // four for the first sample, one each for the other two
    EXPECT_EQ(output(), QStringLiteral("终于  [0:0:3]\n").toUtf8());
    const auto requests = standin.requests();
    std::vector<std::string> bodies;
    // The standin also records token requests; only those to the recognition path carry a picture.
    for (const auto& r : requests)
        if (r.path == OcrStandin::general_path)
            bodies.push_back(r.body);
    ASSERT_EQ(bodies.size(), 6u);
    // Equal bodies mean the same picture was sent, so the frame did not move on between tries. The
    // last check, on the second sample, shows that another frame does give another body.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(bodies[i], bodies[0]) << "retry " << i << " sent another picture";
    EXPECT_NE(bodies[4], bodies[0]);
}

// A pause saves the text so far but keeps it in the window, so the file written at the end has all
// three lines and not just those read after resuming.
TEST_F(VideoRun, PauseWritesWhatWasReadAndResumeGoesOn) {
    window->ed_step->setText(QStringLiteral("4"));
    standin.push_answer(Answer::words({"床前明月光疑是"}));
    standin.push_answer(Answer::words({"地上霜举头望山"}));
    standin.push_answer(Answer::words({"低思故乡人归去"}));

    window->start();
    EXPECT_EQ(window->bt_start->text(), QStringLiteral("暂停"));
    EXPECT_EQ(window->timer.interval(), 4);
    // The request is counted on arrival, so the pause may come before its answer, whose line must
    // still be in the file.
    ASSERT_TRUE(wait_until([this] { return recognitions() == 1; }));
    window->start(); // pause
    EXPECT_EQ(window->bt_start->text(), QStringLiteral("开始"));
    EXPECT_FALSE(window->timer.isActive());
    EXPECT_EQ(output(), QStringLiteral("床前明月光疑是  [0:0:3]\n").toUtf8());
    QStringList log = log_lines();
    ASSERT_GE(log.size(), 3);
    // The pause logs the time used, the save message and the same time again.
    const QStringList tail = log.mid(log.size() - 3);
    EXPECT_TRUE(tail[0].startsWith(QStringLiteral("用时:")));
    EXPECT_EQ(tail[1], QStringLiteral("已经将您的字幕存在outText/Lesson.part1.txt"));
    EXPECT_EQ(tail[2], tail[0]);

    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(output(), QStringLiteral("床前明月光疑是  [0:0:3]\n地上霜举头望山  [0:0:6]\n"
                                       "低思故乡人归去  [0:0:9]\n")
                            .toUtf8());
}

// Unlike a pause, stop() gives up the text unsaved and puts the video back to its first frame, so
// the next start reads it from the beginning.
TEST_F(VideoRun, ReinitialiseDuringARunWritesNothing) {
    window->ed_step->setText(QStringLiteral("4"));
    standin.set_default_answer(Answer::words({"一句"}));
    window->start();
    ASSERT_TRUE(wait_until([this] { return recognitions() == 1; }));
    window->stop();
    EXPECT_EQ(window->bt_start->text(), QStringLiteral("开始"));
    EXPECT_FALSE(window->timer.isActive());
    EXPECT_TRUE(window->text.isEmpty());
    EXPECT_FALSE(QFile::exists(QStringLiteral("outText/Lesson.part1.txt")));
    EXPECT_EQ(window->cap.next_index(), 0);
}

TEST_F(VideoRun, LinesGivenUpByReinitialisingOrAnotherVideoLeaveNoPartFile) {
    const QString other = dir.file(QStringLiteral("other.avi"));
    ASSERT_TRUE(write_test_video(other, 250, 25, {320, 180}));
    window->ed_step->setText(QStringLiteral("4"));
    standin.set_default_answer(Answer::words({"放弃的字"}));
    const QString part = QStringLiteral("outText/Lesson.part1.txt.part");
    for (const bool reinitialise : {true, false}) {
        SCOPED_TRACE(reinitialise ? "reinitialised" : "another video");
        open_video(video);
        window->start();
        // Waits until the line is on disk, so that the checks below show the part file being
        // removed and not merely never written.
        ASSERT_TRUE(wait_until([&] { return QFile::exists(part); }));
        if (reinitialise)
            window->stop();
        else
            open_video(other);
        EXPECT_TRUE(window->text.isEmpty());
        EXPECT_FALSE(QFile::exists(part));
        EXPECT_FALSE(QFile::exists(QStringLiteral("outText/Lesson.part1.txt")));
        // Opening another video leaves the run going, so it is ended here; after the first pass
        // this is a second stop.
        window->stop();
    }
}

// The new video has 100 frames and so a single sample, at 75. The old video's line is given up
// without a save and must not get into the new file.
TEST_F(VideoRun, OpeningAnotherVideoDuringARunGoesOnWithIt) {
    const QString other = dir.file(QStringLiteral("other.avi"));
    ASSERT_TRUE(write_test_video(other, 100, 25, {320, 180}));
    window->ed_step->setText(QStringLiteral("4"));
    standin.push_answer(Answer::words({"旧视频的字"}));
    standin.set_default_answer(Answer::words({"新视频的字幕"}));
    window->start();
    ASSERT_TRUE(wait_until([this] { return recognitions() == 1; }));
    open_video(other);
    EXPECT_EQ(window->bt_start->text(), QStringLiteral("暂停"));
    EXPECT_TRUE(window->timer.isActive());
    EXPECT_TRUE(window->text.isEmpty());
    // The run went on without a new start(), so only its end is awaited.
    ASSERT_TRUE(wait_until([this] { return window->bt_start->text() == QStringLiteral("开始"); }));
    EXPECT_EQ(read_file(QStringLiteral("outText/other.txt")),
              QStringLiteral("新视频的字幕  [0:0:3]\n").toUtf8());
    EXPECT_FALSE(QFile::exists(QStringLiteral("outText/Lesson.part1.txt")));
}

// The source is released at the end, so a second run finds no frame and must not replace the file
// with an empty one. A second reading would give the same text, hence the check of the log line.
TEST_F(VideoRun, StartAfterTheEndKeepsTheSavedFile) {
    standin.set_default_answer(Answer::words({"保留"}));
    ASSERT_TRUE(run_to_end());
    const QByteArray saved = output();
    ASSERT_EQ(saved, QStringLiteral("保留  [0:0:3]\n").toUtf8());
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(output(), saved);
    EXPECT_TRUE(log_lines().contains(QStringLiteral("视频中没有可读的画面,没有写入字幕文件")));
}

TEST_F(VideoRun, BandOffThePictureSendsNothingAndDoesNotStall) {
    // The picture fills rows 0 to 719, so a band starting at 720 misses it by one row.
    window->rec->setGeometry(0, 720, 1280, 40); // below the fitted 320x180 -> 1280x720 frame
    standin.set_default_answer(Answer::words({"不该出现"}));
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(recognitions(), 0u);
    EXPECT_EQ(output(), QByteArray());
    // Three samples miss the picture, but the user is told once.
    EXPECT_EQ(log_lines().count(QStringLiteral("字幕框不在画面内,请把字幕框拖到画面中的字幕上")),
              1);
}

// The scale is 1280 / 960 = 4/3, so 408 rows become 544 and (720 - 544) / 2 = 88 stay free above.
// Frame rows 375 to 404 land on 500 to 539.
TEST_F(WindowFixture, BandOverAWideFilmsPictureReadsTheRowsItCovers) {
    // 960 x 408 is fitted to 1280 x 544 and shown 88 rows below the display's top; frame rows
    // 375-404 (fitted rows 500-539) carry the subtitle.
    const QString film = dir.file(QStringLiteral("wide.avi"));
    ASSERT_TRUE(write_test_video(film, 100, 25, {960, 408}, [](int, cv::Mat& frame) {
        frame.setTo(cv::Scalar::all(0));
        frame.rowRange(375, 405).setTo(cv::Scalar::all(255));
    }));
    // The band is given in display rows, offset included, and written before the window is made.
    write_settings(88 + 500, 40);
    make_window();
    open_video(film);
    window->ed_step->setText(QStringLiteral("1"));
    cv::Size seen;
    standin.set_reader([&seen](const cv::Mat& image, const OcrStandin::Request&) {
        seen = image.size();
        // A band 10 rows off would be a quarter black, with a mean near 191, and fall below 200; a
        // few rows of error still pass.
        return Answer::words({cv::mean(image)[0] > 200 ? "白色字幕" : "别的行"});
    });
    ASSERT_TRUE(run_to_end());
    // The width is that of the fitted picture, not the film's 960, so the band is cut after
    // scaling.
    EXPECT_EQ(seen, cv::Size(1280, 40));
    EXPECT_EQ(read_file(QStringLiteral("outText/wide.txt")),
              QStringLiteral("白色字幕  [0:0:3]\n").toUtf8());
}

// Text that is no positive whole number must not keep the run from starting: it goes on with 5 ms
// and says so in the log.
TEST_F(VideoRun, InvalidStepFallsBackToTheDefault) {
    window->ed_step->setText(QStringLiteral("abc"));
    window->start();
    EXPECT_EQ(window->timer.interval(), 5);
    EXPECT_TRUE(log_lines().contains(QStringLiteral("识别频率不是正整数,已按5毫秒运行")));
    window->stop();
}

// The video itself runs to its end; only the save fails, and the log must not claim a file that
// was not written.
TEST_F(VideoRun, UnwritableOutputIsReportedNotClaimed) {
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("outText/Lesson.part1.txt"))); // a folder in the way
    standin.set_default_answer(Answer::words({"字"}));
    ASSERT_TRUE(run_to_end());
    const QStringList log = log_lines();
    EXPECT_TRUE(log.contains(QStringLiteral("字幕保存失败:outText/Lesson.part1.txt")));
    EXPECT_FALSE(log.contains(QStringLiteral("已经将您的字幕存在outText/Lesson.part1.txt")));
}

} // namespace
} // namespace tavrix::test
