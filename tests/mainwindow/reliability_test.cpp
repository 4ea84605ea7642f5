// Runs in the window that must lose no recognised line and must not hammer a failing service.
#include "window_fixture.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <opencv2/imgcodecs.hpp>

namespace tavrix::test {
namespace {

using Answer = OcrStandin::Answer;

// Makes a video with ffmpeg's own sources; false when ffmpeg failed.
bool ffmpeg(const QStringList& arguments) {
    // The arguments go to ffmpeg as a list with no shell in between, so filter text with quotes
    // and brackets arrives unchanged. A missing program, a run of over 60 s and a non-zero exit
    // code all give false, and -y lets ffmpeg overwrite a file without asking.
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                      arguments);
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

// Shared steps for these tests: make a video, open it in a window, and read back the subtitle file
// saved under the video's name.
class Reliability : public WindowFixture {
protected:
    // The step is typed in after the video is opened and takes effect at the next start(). One
    // millisecond gets through a video quickly; tests that must act in the middle of a run pass 5.
    void open(const QString& path, int step_ms = 1) {
        make_window();
        open_video(path);
        window->ed_step->setText(QString::number(step_ms));
    }

    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. A failed write therefore shows up here first and again when the video is
    // opened.
    QString video(const QString& name, int frames, double fps, cv::Size size = {160, 90}) {
        const QString path = dir.file(name);
        EXPECT_TRUE(write_test_video(path, frames, fps, size));
        return path;
    }

    QByteArray output(const QString& stem) const {
        return read_file(QStringLiteral("outText/") + stem + QStringLiteral(".txt"));
    }
};

// Samples fall every 75 frames (3 s at 25 a second), so 500 frames give six, at 75 to 450, one for
// each queued answer. A comparison that counted the stamp would find "你好  [0:0:3]" and "再见
// [0:0:6]" mostly equal and lose a line.
TEST_F(Reliability, ShortDifferentLinesAreAllKeptWithStamps) {
    // Stamps are alike three seconds apart; the words alone decide what is new.
    open(video(QStringLiteral("cues.avi"), 500, 25));
    for (const char* line : {"你好", "再见", "谢谢大家", "早上好", "开始吧", "晚安"})
        standin.push_answer(Answer::words({line}));
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(output(QStringLiteral("cues")),
              QStringLiteral("你好  [0:0:3]\n再见  [0:0:6]\n谢谢大家  [0:0:9]\n"
                             "早上好  [0:0:12]\n开始吧  [0:0:15]\n晚安  [0:0:18]\n")
                  .toUtf8());
}

// Samples at 75, 150 and 225. The third answer differs from the first in one character of four (话
// and 活), as a misreading would, and still counts as the same line; the stamp kept is that of the
// first reading.
TEST_F(Reliability, RepeatsAreStillDroppedWhateverTheirStamps) {
    open(video(QStringLiteral("repeat.avi"), 250, 25));
    standin.push_answer(Answer::words({"同一句话"}));
    standin.push_answer(Answer::words({"同一句话"}));
    standin.push_answer(Answer::words({"同一句活"}));
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(output(QStringLiteral("repeat")), QStringLiteral("同一句话  [0:0:3]\n").toUtf8());
}

TEST_F(Reliability, StampsFollowTheFramesRealTime) {
    // 29.97 frames a second: a sample every 87 frames, and frame 870 is 29.03 s in, not 30 s.
    const QString ntsc = dir.file(QStringLiteral("ntsc.mkv"));
    // Thirty seconds at 30000/1001 make about 899 frames. The period is 3 x 29, the rate cut to a
    // whole number, so ten samples fit, the last at 870.
    ASSERT_TRUE(ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc2=s=160x90:r=30000/1001:d=30"),
                        QStringLiteral("-c:v"), QStringLiteral("mpeg4"), ntsc}));
    open(ntsc);
    for (const char* line : {"春眠不觉晓", "处处闻啼鸟", "夜来风雨声", "花落知多少", "床前明月光",
                             "疑是地上霜", "举头望山月", "低头思故乡", "白日依山尽", "黄河入海流"})
        standin.push_answer(Answer::words({line}));
    ASSERT_TRUE(run_to_end(60000));
    const QStringList lines =
        QString::fromUtf8(output(QStringLiteral("ntsc"))).split('\n', Qt::SkipEmptyParts);
    // Fatal, because the loop below indexes ten lines.
    ASSERT_EQ(lines.size(), 10);
    // p / 29.97 floored: 87 -> 2.90, 174 -> 5.81, ..., 870 -> 29.03.
    const char* expected[] = {"[0:0:2]",  "[0:0:5]",  "[0:0:8]",  "[0:0:11]", "[0:0:14]",
                              "[0:0:17]", "[0:0:20]", "[0:0:23]", "[0:0:26]", "[0:0:29]"};
    // Each expected stamp is one second under a multiple of three. Dividing by the whole rate
    // would give 87 / 29 = 3, then 6, up to 30, and fail on every line.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(lines[i].endsWith(QString::fromUtf8(expected[i]))) << lines[i].toStdString();
}

TEST_F(Reliability, StampsOfAVariableRateFileComeFromItsTimeStamps) {
    // Two seconds at 25 frames a second, then ten frames a second: frame 74 is shown at 4.4 s.
    const QString vfr = dir.file(QStringLiteral("vfr.mkv"));
    // The source makes 200 frames, and setpts moves those from number 50 on to 0.1 s apart: frame
    // 74 goes to 2 + 24 x 0.1 = 4.4 s. Dividing by TB turns seconds into time base units, and vfr
    // mode keeps this uneven timing instead of filling it up to a constant rate.
    ASSERT_TRUE(ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc2=s=160x90:r=25:d=8"), QStringLiteral("-vf"),
                        QStringLiteral("setpts='if(lt(N,50),N*0.04,2+(N-50)*0.1)/TB'"),
                        QStringLiteral("-fps_mode"), QStringLiteral("vfr"), QStringLiteral("-c:v"),
                        QStringLiteral("mpeg4"), vfr}));
    open(vfr);
    // The samples at 75 and 150 rest on this rate. With another one they would fall on other
    // frames, and the stamps expected below would not apply.
    ASSERT_EQ(window->fps, 25);
    standin.push_answer(Answer::words({"你好"}));
    standin.push_answer(Answer::words({"再见了朋友"}));
    ASSERT_TRUE(run_to_end());
    // Samples at p = 75 (frame 74 at 4.4 s) and p = 150 (frame 149 at 11.9 s); the frame rate
    // would have said 3 and 6.
    EXPECT_EQ(output(QStringLiteral("vfr")),
              QStringLiteral("你好  [0:0:4]\n再见了朋友  [0:0:11]\n").toUtf8());
}

// Neither input reaches the first sample at 75, so the run reads the first frame once at its end
// and stamps it 0:0:0.
TEST_F(Reliability, AStillPictureAndAShortClipAreReadOnce) {
    const QString still = dir.file(QStringLiteral("still.png"));
    ASSERT_TRUE(cv::imwrite(still.toStdString(), cv::Mat(360, 640, CV_8UC3, cv::Scalar(0, 90, 0))));
    const QString clip = video(QStringLiteral("clip.avi"), 50, 25); // two seconds: no sample
    for (const QString& path : {still, clip}) {
        const QString stem = QFileInfo(path).completeBaseName();
        standin.set_default_answer(Answer::words({"唯一的一句"}));
        open(path);
        // Counted anew in each pass, since the standin goes on counting from the still picture to
        // the clip.
        const std::size_t before = recognitions();
        ASSERT_TRUE(run_to_end()) << stem.toStdString();
        EXPECT_EQ(recognitions() - before, 1u) << stem.toStdString();
        EXPECT_EQ(output(stem), QStringLiteral("唯一的一句  [0:0:0]\n").toUtf8());
    }
}

// An earlier subtitle file may be the user's only copy, so a run that read no words must leave it
// as it was and must not report a save.
TEST_F(Reliability, NothingReadWritesNoFileAndKeepsAnEarlierOne) {
    const QString path = video(QStringLiteral("quiet.avi"), 250, 25);
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("outText")));
    {
        // The inner block closes the file, which flushes the old text to disk before the run
        // starts.
        QFile earlier(QStringLiteral("outText/quiet.txt"));
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("以前的字幕\n");
    }
    open(path);
    // An empty list of words is a valid answer, unlike the faults used further down, so the run
    // ends normally with no text.
    standin.set_default_answer(Answer::words({}));
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(output(QStringLiteral("quiet")), QByteArray("以前的字幕\n"));
    const QStringList log = log_lines();
    EXPECT_TRUE(log.contains(QStringLiteral("没有识别到字幕,没有写入字幕文件")));
    EXPECT_FALSE(log.contains(QStringLiteral("已经将您的字幕存在outText/quiet.txt")));
}

// A folder with the subtitle file's name makes the save fail whatever rights the test runs with.
// The line must then survive twice: in window->text for the next try, and in the part file on
// disk.
TEST_F(Reliability, AFailedSaveKeepsTheTextForTheNextTry) {
    open(video(QStringLiteral("keep.avi"), 250, 25));
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("outText/keep.txt"))); // a folder in the way
    standin.push_answer(Answer::words({"不能丢的字幕"}));
    standin.set_default_answer(Answer::words({"不能丢的字幕"}));
    ASSERT_TRUE(run_to_end());
    QStringList log = log_lines();
    EXPECT_TRUE(log.contains(QStringLiteral("字幕保存失败:outText/keep.txt")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("识别出的文字仍然保留,下次暂停或视频结束时会再次保存")));
    // After a successful end this text is empty. Here it has to stay, or the later start would
    // have no line left to save.
    EXPECT_EQ(window->text, QStringLiteral("不能丢的字幕  [0:0:3]\n"));
    EXPECT_EQ(read_file(QStringLiteral("outText/keep.txt.part")),
              QStringLiteral("不能丢的字幕  [0:0:3]\n").toUtf8());

    // The way is clear again: the next start, which finds the video at its end, saves it.
    ASSERT_TRUE(QDir(QStringLiteral("outText/keep.txt")).removeRecursively());
    // No new frame is read this time, so the stamp is still 0:0:3. The part file goes once the
    // real file is written.
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(output(QStringLiteral("keep")), QStringLiteral("不能丢的字幕  [0:0:3]\n").toUtf8());
    EXPECT_FALSE(QFile::exists(QStringLiteral("outText/keep.txt.part")));
}

// start() also pauses, so the calls below start, pause and resume in turn. The subtitle file is
// written by the pause; between saves the text is in the part file alone.
TEST_F(Reliability, LinesNotSavedYetAreKeptInAPartFileThatOutlivesACrash) {
    open(video(QStringLiteral("long.avi"), 500, 25), 5);
    standin.push_answer(Answer::words({"第一句字幕"}));
    standin.set_default_answer(Answer::words({"后来又读到"}));
    window->start();
    const QString part = QStringLiteral("outText/long.txt.part");
    ASSERT_TRUE(wait_until([&] { return read_file(part).contains("第一句字幕"); }));
    // The line is on disk already, but under the part name, so an unfinished run can't pass for a
    // saved one.
    EXPECT_FALSE(QFile::exists(QStringLiteral("outText/long.txt")));

    // A pause saves the text, and the part file goes; going on keeps the new lines there again.
    window->start();
    EXPECT_FALSE(QFile::exists(part));
    EXPECT_EQ(output(QStringLiteral("long")), QStringLiteral("第一句字幕  [0:0:3]\n").toUtf8());
    window->start();
    ASSERT_TRUE(wait_until([&] { return read_file(part).contains("后来又读到"); }));

    // A crash closes nothing: what was read is in the part file, within a second of reading it.
    window_main = nullptr;
    // Destroyed without close(), so the save that closing makes does not happen: the subtitle file
    // checked below still has its first line only.
    window.reset();
    // The part file holds the whole text, the line saved at the pause included, so it is complete
    // without the subtitle file.
    EXPECT_EQ(read_file(part),
              QStringLiteral("第一句字幕  [0:0:3]\n后来又读到  [0:0:6]\n").toUtf8());
    EXPECT_EQ(output(QStringLiteral("long")), QStringLiteral("第一句字幕  [0:0:3]\n").toUtf8());
}

// A new run of the same video writes to the same part name and would destroy the text left there.
// That text is moved to a free name first.
TEST_F(Reliability, APartFileACrashLeftIsSetAsideBeforeTheVideoIsRunAgain) {
    QDir().mkpath(QStringLiteral("outText"));
    const QByteArray left = QStringLiteral("崩溃之前读到的  [0:0:3]\n").toUtf8();
    // The first set-aside name is taken on purpose, which forces the numbered one: again.未保存.txt
    // must stay, and the part file becomes again.未保存2.txt.
    for (const QString& name :
         {QStringLiteral("outText/again.txt.part"), QStringLiteral("outText/again.未保存.txt")}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(left) == left.size());
    }
    open(video(QStringLiteral("again.avi"), 250, 25));
    standin.set_default_answer(Answer::words({"这一次读到的"}));
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(output(QStringLiteral("again")), QStringLiteral("这一次读到的  [0:0:3]\n").toUtf8());
    EXPECT_EQ(read_file(QStringLiteral("outText/again.未保存.txt")), left);
    EXPECT_EQ(read_file(QStringLiteral("outText/again.未保存2.txt")), left);
    EXPECT_FALSE(QFile::exists(QStringLiteral("outText/again.txt.part")));
    EXPECT_TRUE(
        log_lines().contains(QStringLiteral("上次未保存的文字已存为outText/again.未保存2.txt")));
}

// The step of 5 ms keeps the run of 500 frames going long enough for close() to come in the middle
// of it.
TEST_F(Reliability, ClosingDuringARunSavesWhatWasRead) {
    open(video(QStringLiteral("closing.avi"), 500, 25), 5);
    standin.set_default_answer(Answer::words({"关闭之前读到的"}));
    window->start();
    // The standin counts a request when it arrives, before it is answered. close() may therefore
    // come while the first answer is still on its way, and that line is expected in the file all
    // the same.
    ASSERT_TRUE(wait_until([this] { return recognitions() >= 1; }));
    ASSERT_TRUE(window->close());
    EXPECT_EQ(output(QStringLiteral("closing")),
              QStringLiteral("关闭之前读到的  [0:0:3]\n").toUtf8());
}

// The first close() is refused so that the user learns of the failed save; the second goes
// through, so a folder that can't be written does not lock the window open.
TEST_F(Reliability, ClosingWhenTheSaveFailsIsRefusedOnce) {
    open(video(QStringLiteral("stuck.avi"), 500, 25), 5);
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("outText/stuck.txt")));
    standin.set_default_answer(Answer::words({"保存不了"}));
    window->start();
    ASSERT_TRUE(wait_until([this] { return recognitions() >= 1; }));
    EXPECT_FALSE(window->close());
    // The refusal also stops the run, so no further lines are read while the user decides.
    EXPECT_FALSE(window->timer.isActive());
    EXPECT_TRUE(log_lines().contains(QStringLiteral("再次关闭窗口将放弃这些文字")));
    EXPECT_TRUE(window->close());
    // Given up by the window, the text is still in its part file.
    EXPECT_EQ(read_file(QStringLiteral("outText/stuck.txt.part")),
              QStringLiteral("保存不了  [0:0:3]\n").toUtf8());
}

TEST_F(Reliability, AVideoCutOffBeforeItsEndIsReported) {
    const QString full = dir.file(QStringLiteral("full.mkv"));
    // Matroska keeps its headers at the front, so the first half of the file still opens and plays
    // up to the cut.
    ASSERT_TRUE(ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc2=s=160x90:r=25:d=20"), QStringLiteral("-c:v"),
                        QStringLiteral("mpeg4"), full}));
    QFile in(full);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    const QString cut = dir.file(QStringLiteral("cut.mkv"));
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes.left(bytes.size() / 2));
    // Closing flushes the last buffered bytes; otherwise the file could be shorter than the half
    // intended.
    out.close();

    standin.set_default_answer(Answer::words({"前半段"}));
    for (const QString& path : {full, cut}) {
        open(path);
        ASSERT_TRUE(run_to_end());
    }
    const QStringList log = log_lines();
    // The filter matches part of a line, because the position in front of these words depends on
    // where the cut fell.
    const QStringList cut_lines = log.filter(QStringLiteral("处无法继续读取,之后的画面没有识别"));
    ASSERT_EQ(cut_lines.size(), 1) << log.join('|').toStdString();
    // About half of twenty seconds was readable.
    EXPECT_TRUE(cut_lines[0].startsWith(QStringLiteral("视频在0:0:")));
    EXPECT_EQ(output(QStringLiteral("cut")), QStringLiteral("前半段  [0:0:3]\n").toUtf8());
}

// A service that keeps failing gets few requests, the user is told once, and the run goes on
// by itself when the service is back.
TEST_F(Reliability, FailuresBackOffAndRecoveryIsReported) {
    // The fault is a name the standin knows, the cause is how the reported text begins. For "drop"
    // only the fixed beginning is given.
    struct Case {
        const char* fault;
        const char* cause;
    };
    const Case cases[] = {
        {"500", "没有识别结果 HTTP 500"},
        {"not-json", "没有识别结果 应答不是JSON"},
        {"drop", "没有识别结果"},
        {"quota", "识别结果中没有words_result error_code 17 Open api daily request limit reached"},
        {"qps", "识别结果中没有words_result error_code 18 Open api qps request limit reached"},
        {"huge", "没有识别结果 应答过大"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // All cases use one video name, so a file left by the case before could pass for the
        // result of this one.
        QFile::remove(QStringLiteral("outText/failing.txt"));
        standin.set_default_answer(*Answer::named_fault(c.fault));
        open(video(QStringLiteral("failing.avi"), 250, 25));
        // Each failure prints a diagnostic to standard output. The capture has to end before any
        // fatal assertion: a return with it still on would break the next case's or test's
        // capture, which is why the outcome is first kept in `ended`.
        testing::internal::CaptureStdout();
        window->start();
        const std::size_t first = recognitions();
        // The condition is never true, so this just lets the window's events run for 2.6 s.
        wait_until([] { return false; }, 2600);
        const std::size_t during = recognitions() - first;
        // Retries after 0.5, 1 and 2 s: at most four requests in 2.6 s, where retrying at every
        // tick sent hundreds.
        EXPECT_GE(during, 2u);
        // If the first request goes out at t, the next follow at t + 0.5 and t + 1.5, and the
        // fourth is due at t + 3.5, after the wait. The lower bound shows that the run does retry
        // by itself.
        EXPECT_LE(during, 4u);
        standin.set_default_answer(Answer::words({"服务恢复了"}));
        // The run is already going, so the test waits for the button to change back; another
        // start() would pause it.
        const bool ended =
            wait_until([this] { return window->bt_start->text() == QStringLiteral("开始"); });
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ended);
        const QStringList log = log_lines();
        const QString told = QStringLiteral("识别失败,正在重试: ") + QString::fromUtf8(c.cause);
        // Counts every line that begins with the failure words, whatever the cause, so a second
        // report with different text fails too. The next check ties the single report to its
        // cause.
        EXPECT_EQ(log.filter(QRegularExpression(QStringLiteral("^识别失败"))).size(), 1)
            << log.join('|').toStdString();
        EXPECT_EQ(
            log.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(told)))
                .size(),
            1)
            << log.join('|').toStdString();
        EXPECT_EQ(log.count(QStringLiteral("识别已恢复正常")), 1);
        // The stamp is that of the first sample: the frame that kept failing was read after
        // recovery, not skipped.
        EXPECT_EQ(output(QStringLiteral("failing")),
                  QStringLiteral("服务恢复了  [0:0:3]\n").toUtf8());
        // The window goes before the next case removes the subtitle file and sets a new fault.
        window.reset();
    }
}

TEST_F(Reliability, AnExpiredTokenIsRenewedOnce) {
    open(video(QStringLiteral("token.avi"), 250, 25));
    // Taken after opening, so the tokens fetched while the window was set up don't count.
    const std::size_t tokens = token_requests();
    standin.push_answer(*Answer::named_fault("token"));
    standin.set_default_answer(Answer::words({"换了令牌"}));
    ASSERT_TRUE(run_to_end());
    // One renewal during the run, then the one the end's re-initialisation makes.
    EXPECT_EQ(token_requests(), tokens + 2);
    EXPECT_EQ(output(QStringLiteral("token")), QStringLiteral("换了令牌  [0:0:3]\n").toUtf8());
    // An expired token is renewed and the frame read again without the user hearing of a failure.
    EXPECT_TRUE(log_lines().filter(QStringLiteral("识别失败")).isEmpty());
}

} // namespace
} // namespace tavrix::test
