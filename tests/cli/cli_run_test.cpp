#include "cli_process.h"
#include "tests/support/test_support.h"
#include "tools/ocr_standin/ocr_standin.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QUuid>
#include <csignal>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <sys/types.h>

namespace tavrix::test {
namespace {

using Answer = OcrStandin::Answer;

// Waits for `done`, polling; false when `ms` passed first.
template <typename Done> bool wait_for(Done done, int ms = 10000) {
    // `done` is asked before the clock is looked at, so a condition that holds already succeeds
    // whatever `ms` is. The limit is checked between polls: a slow `done` can overrun it.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// A working folder with videos, and the stand-in of the web service whose keys the program gets
// from the environment.
class ExtractProgram : public testing::Test {
protected:
    // The child gets the whole system environment with a few variables replaced, so it still finds
    // what it needs to start, but takes its host, certificate file and keys from here. Tests may
    // change `environment` further until they start a run.
    void SetUp() override {
        standin.set_default_answer(Answer::words({"字幕"}));
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVRIX_OCR_HOST"),
                           QString::fromStdString(standin.host()));
        environment.insert(QStringLiteral("TAVRIX_OCR_CA_FILE"),
                           QString::fromStdString(standin.ca_file()));
        environment.insert(QStringLiteral("TAVRIX_BAIDU_AK"), QStringLiteral("standin-ak"));
        environment.insert(QStringLiteral("TAVRIX_BAIDU_SK"), QStringLiteral("standin-sk"));
        // A fresh UUID gives each test a name of its own, so nothing stored under another test's
        // name can be picked up.
        environment.insert(QStringLiteral("TAVRIX_KEYCHAIN_SERVICE"),
                           QStringLiteral("tavrix-test-") + QUuid::createUuid().toString());
    }

    // Returns the name relative to the folder, not the full path, because the program runs in that
    // folder and its messages and output names are compared with the relative form. The default
    // 250 frames at 25 a second make ten seconds. EXPECT is used since ASSERT needs a function
    // that returns void.
    QString video(const QString& name, cv::Size size = {320, 180}, int frames = 250) {
        const QString path = dir.file(name);
        // Lets `name` hold a folder, as "other/..." does below.
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(write_test_video(path, frames, 25, size));
        return name;
    }

    // Writes the bytes as they are and returns the relative name, as video() does. It makes no
    // folders, so a name with a folder in it needs that folder first. The file is closed on
    // return, before a run can read it.
    QString text_file(const QString& name, const QByteArray& bytes) {
        QFile file(dir.file(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return name;
    }

    // These runs read the stand-in's answers the way the window does: every three seconds,
    // unless a test asks otherwise.
    Finished extract(QStringList arguments) {
        // An option given by the test wins, as the default is put in front only when --sampling is
        // absent. The refusal of "--format vtt" in ExitStatus rests on this default, which gives
        // no cue times.
        if (!arguments.contains(QStringLiteral("--sampling")))
            arguments =
                QStringList{QStringLiteral("--sampling"), QStringLiteral("every-3s")} + arguments;
        return run_extract(arguments, dir.path(), environment);
    }

    // "lines.avi": twenty lines of two seconds each, drawn as subtitles are, white in a black
    // outline, over display rows 560-720. Empty when it could not be written.
    QString lines_video() {
        const QString name = QStringLiteral("lines.avi");
        const bool written =
            write_test_video(dir.file(name), 1000, 25, {1280, 720}, [](int i, cv::Mat& frame) {
                frame.setTo(cv::Scalar(90, 60, 40));
                const std::string text = "LINE " + std::to_string(i / 50 + 1);
                // The wide black stroke goes first and the narrow white one over it, which leaves
                // the black as an outline; the other way round it would cover the white.
                for (const auto& [colour, thickness] : {std::pair{0, 12}, std::pair{255, 4}})
                    cv::putText(frame, text, {480, 660}, cv::FONT_HERSHEY_SIMPLEX, 2.0,
                                cv::Scalar::all(colour), thickness, cv::LINE_AA);
            });
        return written ? name : QString();
    }

    // The stand-in reads `words`, one a reading, then 后 for every reading after them; each
    // answer comes after a while, as the service's do.
    void answer_in_turn(std::initializer_list<const char*> words,
                        std::chrono::milliseconds later = std::chrono::milliseconds(150)) {
        // `later` sets the delay of the default answer alone; the queued words keep their 150 ms.
        // A longer `later` slows a run down once the queue is used up, which leaves a test more
        // time to stop it before the video ends.
        for (const char* word : words)
            standin.push_answer(Answer::words({word}).after(std::chrono::milliseconds(150)));
        standin.set_default_answer(Answer::words({"后"}).after(later));
    }

    // The marker keeps a missing file apart from an empty one, and lets wait_for() poll a file
    // that the program has yet to create.
    QByteArray output(const QString& name) const {
        QFile file(dir.file(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    ScopedWorkDir dir;
    OcrStandin standin{OcrStandin::Options{}};
    QProcessEnvironment environment;
};

TEST_F(ExtractProgram, BadInputsFailOneByOneAndTheOthersAreDone) {
    // Good videos stand first and last among the inputs, so the run has to get past the failures
    // in between to finish both. At 16:9 they fill the 720 display rows, and the band 650-710 lies
    // on their picture.
    const QString good = video(QStringLiteral("good.avi"));
    const QString later = video(QStringLiteral("later.avi"));
    // A 2.35:1 film is shown on display rows 88..631: a band from row 650 misses it.
    const QString film = video(QStringLiteral("film.avi"), {1280, 544}, 100);
    // The two bad inputs carry a video's extension, so they have to be told by what they are and
    // not by their names.
    const QString notes = text_file(QStringLiteral("notes.mp4"), "not a video\n");
    QDir(dir.path()).mkdir(QStringLiteral("folder.mp4"));

    const Finished run =
        extract({QStringLiteral("--engine"), QStringLiteral("baidu"), QStringLiteral("--band"),
                 QStringLiteral("650,60"), QStringLiteral("-o"), QStringLiteral("out"),
                 QStringLiteral("-j"), QStringLiteral("2"), good, notes,
                 QStringLiteral("missing.mp4"), film, QStringLiteral("folder.mp4"), later});

    EXPECT_EQ(run.exit_code, 1) << run.err.toStdString();
    // With two jobs the order in which videos end is not fixed, so lines are counted instead of
    // compared in sequence.
    const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList expected_failures = {
        QStringLiteral("failed notes.mp4: not a video or picture that can be decoded"),
        QStringLiteral("failed missing.mp4: no such file"),
        QStringLiteral("failed film.avi: the band lies off the picture"),
        QStringLiteral("failed folder.mp4: is a folder, not a video"),
    };
    for (const QString& line : expected_failures)
        EXPECT_EQ(lines.count(line), 1) << line.toStdString() << "\n" << run.err.toStdString();
    for (const QString& name : {QStringLiteral("good"), QStringLiteral("later")}) {
        EXPECT_EQ(output(QStringLiteral("out/%1.txt").arg(name)), QByteArray("字幕\n"))
            << name.toStdString();
        EXPECT_EQ(lines.filter(QStringLiteral("done %1.avi -> out/%1.txt").arg(name)).size(), 1)
            << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("out/%1.txt.part").arg(name))));
    }
    // Four failures and two successes make six, so there is no line beyond those checked above.
    EXPECT_EQ(lines.size(), 6) << run.err.toStdString();
    // Standard error is not a terminal here: plain lines, no bars drawn over each other.
    EXPECT_FALSE(run.err.contains(QLatin1Char('\x1b')));
    EXPECT_FALSE(run.err.contains(QLatin1Char('\r')));
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("out/film.txt"))));
}

// One command line and how it has to end: 0 when the videos given were done, 1 when one of them
// failed, 2 when the command line itself was refused. err_holds is a part of standard error, not
// the whole of it.
struct ExitCase {
    const char* name;
    QStringList arguments;
    int exit_code;
    QString err_holds;
};

// googletest finds this by the argument's type and uses it in failure messages; without it the
// struct would be printed as raw bytes.
void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second testing::Test
// beside the one ExtractProgram has already.
class ExitStatus : public ExtractProgram, public testing::WithParamInterface<ExitCase> {};

TEST_P(ExitStatus, TellsHowTheBatchWent) {
    // Both files are there in every case, so a refusal with 2 cannot be put down to a missing
    // input.
    video(QStringLiteral("a.avi"));
    text_file(QStringLiteral("b.txt"), "text\n");
    const ExitCase& c = GetParam();
    const Finished run = extract(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(c.err_holds)) << run.err.toStdString();
    // A refused command line has to stop before any work, so not even the default output folder
    // may have been made.
    if (c.exit_code == 2)
        EXPECT_FALSE(QDir(dir.file(QStringLiteral("outText"))).exists());
}

// The display is 720 rows high: "600,80" ends at 680 and fits, while "700,80" would end at 780.
// The refused cases name no engine, as they have to be stopped before one is used. The case names
// become part of the test names, where googletest takes letters, digits and underscores and wants
// no name twice.
INSTANTIATE_TEST_SUITE_P(
    Batches, ExitStatus,
    testing::Values(
        ExitCase{"all_done", {"--engine", "baidu", "--band", "600,80", "a.avi"}, 0, "done a.avi"},
        ExitCase{"one_failed",
                 {"--engine", "baidu", "--band", "600,80", "a.avi", "b.txt"},
                 1,
                 "failed b.txt"},
        ExitCase{"band_outside_the_display", {"--band", "700,80", "a.avi"}, 2, "--band"},
        ExitCase{"no_band_and_no_settings_file", {"a.avi"}, 2, "--band TOP,HEIGHT"},
        ExitCase{"timed_format_without_times",
                 {"--band", "600,80", "--format", "vtt", "a.avi"},
                 2,
                 "needs the times of --sampling every-cue"},
        ExitCase{"unknown_option", {"--band", "600,80", "--fast", "a.avi"}, 2, "fast"},
        ExitCase{"no_video", {"--band", "600,80"}, 2, "no video"}),
    [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

TEST_F(ExtractProgram, QuietPrintsErrorsOnly) {
    const QString good = video(QStringLiteral("good.avi"));
    Finished run =
        extract({QStringLiteral("-q"), QStringLiteral("--engine"), QStringLiteral("baidu"),
                 QStringLiteral("--band"), QStringLiteral("600,80"), good});
    EXPECT_EQ(run.exit_code, 0);
    // A null and an empty QString compare equal, so this holds for whatever form an empty stream
    // was read into.
    EXPECT_EQ(run.err, QString());
    EXPECT_EQ(output(QStringLiteral("outText/good.txt")), QByteArray("字幕\n"));

    // good.txt is there from the first run and the second reads good.avi again. As standard error
    // is compared whole, writing that text once more has to pass without a word too.
    run = extract({QStringLiteral("-q"), QStringLiteral("--engine"), QStringLiteral("baidu"),
                   QStringLiteral("--band"), QStringLiteral("600,80"), good,
                   QStringLiteral("gone.avi")});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, QStringLiteral("failed gone.avi: no such file\n"));
}

TEST_F(ExtractProgram, OutputNamesKeepAllButTheLastExtensionAndNeverCollide) {
    // One sample each, so that each video takes one of the queued answers.
    const QString first = video(QStringLiteral("2024.01.05 课程.avi"), {320, 180}, 75);
    // The names differ from the first one only after the first dot: cutting there would make both
    // "2024.txt", and cutting at the last dot keeps them apart. `twin` differs from `first` in its
    // folder alone, which is not carried into the output name, so the two do collide.
    const QString second = video(QStringLiteral("2024.02.11 讲座.avi"), {320, 180}, 75);
    const QString twin = video(QStringLiteral("other/2024.01.05 课程.avi"), {320, 180}, 75);
    // With an empty default, a reading beyond the two queued ones would add no text of its own.
    // The queued words go out in the order of the readings, so the first has to land in the first
    // video's output.
    standin.set_default_answer(Answer::words({}));
    standin.push_answer(Answer::words({"第一个"}));
    standin.push_answer(Answer::words({"第二个"}));
    const Finished run =
        extract({QStringLiteral("--engine"), QStringLiteral("baidu"), QStringLiteral("--band"),
                 QStringLiteral("600,80"), QStringLiteral("--stamps"), first, second, twin});
    EXPECT_EQ(run.exit_code, 1) << run.err.toStdString();
    EXPECT_EQ(output(QStringLiteral("outText/2024.01.05 课程.txt")),
              QStringLiteral("第一个  [0:0:3]\n").toUtf8());
    EXPECT_EQ(output(QStringLiteral("outText/2024.02.11 讲座.txt")),
              QStringLiteral("第二个  [0:0:3]\n").toUtf8());
    // The later of the two colliding videos is the one that fails. The text checked above is still
    // the first one's, so it was not written over.
    EXPECT_TRUE(run.err.contains(
        QStringLiteral("failed other/2024.01.05 课程.avi: its output outText/2024.01.05 课程.txt "
                       "is already written for 2024.01.05 课程.avi")))
        << run.err.toStdString();
}

TEST_F(ExtractProgram, AnOutputThatCannotBeWrittenFailsTheVideoAndKeepsWhatWasThere) {
    const QString good = video(QStringLiteral("good.avi"));
    // A plain file holds the name that -o asks for as a folder, so "taken/good.txt" cannot be
    // created.
    text_file(QStringLiteral("taken"), "a file, not a folder");
    const Finished run =
        extract({QStringLiteral("--engine"), QStringLiteral("baidu"), QStringLiteral("--band"),
                 QStringLiteral("600,80"), QStringLiteral("-o"), QStringLiteral("taken"), good});
    EXPECT_EQ(run.exit_code, 1);
    // Told as soon as the first text cannot be kept, not only at the end of the video.
    const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // ASSERT, because the two lines are indexed next and a shorter list must end the test here.
    ASSERT_EQ(lines.size(), 2) << run.err.toStdString();
    // The beginnings alone are compared, which leaves open what follows in each message.
    EXPECT_TRUE(lines[0].startsWith(
        QStringLiteral("cannot keep what is read of good.avi in taken/good.txt.part as it comes")))
        << run.err.toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("failed good.avi: cannot write taken/good.txt")))
        << run.err.toStdString();
    EXPECT_EQ(output(QStringLiteral("taken")), QByteArray("a file, not a folder"));
}

// Starts tavrix-extract on `arguments` in the test folder, for a test that interrupts it.
void start_extract(QProcess& process, const QStringList& arguments, const QString& folder,
                   const QProcessEnvironment& environment) {
    // Unlike run_extract, this returns while the program is still running. The caller owns
    // `process` and has to keep it until the program has ended, as destroying a running QProcess
    // kills its child. No --sampling is added here.
    process.setProgram(QStringLiteral(TAVRIX_EXTRACT_PATH));
    process.setArguments(arguments);
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(environment);
    process.start();
    // The process id that the tests send their signals to is known once the program has started.
    ASSERT_TRUE(process.waitForStarted());
}

TEST_F(ExtractProgram, AnInterruptStopsAtTheNextFrameAndKeepsWhatWasRead) {
    const QString good = video(QStringLiteral("good.avi"));
    const QString later = video(QStringLiteral("later.avi"));
    // The 700 ms hold the first answer back long enough for the poll, which looks every 5 ms, to
    // see the request and for the signal to arrive before the answer does.
    standin.set_default_answer(Answer::words({"字幕"}).after(std::chrono::milliseconds(700)));
    QProcess process;
    start_extract(process,
                  {QStringLiteral("--sampling"), QStringLiteral("every-3s"),
                   QStringLiteral("--engine"), QStringLiteral("baidu"), QStringLiteral("--band"),
                   QStringLiteral("600,80"), good, later},
                  dir.path(), environment);
    // Interrupted while the first recognition, of the sample at 2.96 s, is in flight: its answer
    // is the last one taken.
    ASSERT_TRUE(wait_for([&] { return standin.count(OcrStandin::general_path) == 1; }));
    // SIGINT can be handled by the program, so it gets to write its messages and finish the
    // output, unlike with the SIGKILL used further down.
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitCode(), 1);
    // Compared whole. The time is cut to full seconds, so 2.96 s is told as 0:00:02, and the video
    // that was not begun gets a line of its own.
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()),
              QStringLiteral("failed good.avi: interrupted at 0:00:02; what was read is in "
                             "outText/good.txt\n"
                             "failed later.avi: interrupted before it was read\n"));
    EXPECT_EQ(output(QStringLiteral("outText/good.txt")), QByteArray("字幕\n"));
    // The text mode leaves no .part after an interrupt; the cue mode below does, for --resume.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("outText/good.txt.part"))));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("outText/later.txt"))));
    // Still one request: neither the next sample nor the second video was sent after the signal.
    EXPECT_EQ(standin.count(OcrStandin::general_path), 1u);
}

TEST_F(ExtractProgram, AnInterruptKeepsTheCuesFoundUpToThere) {
    // No --sampling is given to this run, so it takes the program's own default, which looks for
    // cues and writes an .srt.
    const QString lines = lines_video();
    ASSERT_FALSE(lines.isEmpty());
    answer_in_turn({"一", "二", "三", "四"});
    QProcess process;
    start_extract(process,
                  {QStringLiteral("--engine"), QStringLiteral("baidu"), QStringLiteral("--band"),
                   QStringLiteral("560,160"), lines},
                  dir.path(), environment);
    // The fourth line is read once it has settled, which ends the third.
    ASSERT_TRUE(wait_for([&] { return standin.count(OcrStandin::general_path) >= 4; }, 60000));
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 1);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // The seconds are left out, as they depend on how far the run got before the signal reached
    // it.
    EXPECT_TRUE(err.startsWith(QStringLiteral("failed lines.avi: interrupted at 0:00:")))
        << err.toStdString();
    EXPECT_TRUE(err.endsWith(QStringLiteral(
        "; the cues found are in outText/lines.srt (--resume goes on from there)\n")))
        << err.toStdString();
    // The cues read before the interrupt, in order and on their times, the last one up to
    // where the run stopped, well before the end of the video.
    const QByteArray srt = output(QStringLiteral("outText/lines.srt"));
    // Cues one to three are complete and compared in full. The fourth is compared up to its arrow,
    // since its end is wherever the run stopped.
    EXPECT_TRUE(srt.startsWith("1\n00:00:00,000 --> 00:00:02,000\n一\n\n"
                               "2\n00:00:02,000 --> 00:00:04,000\n二\n\n"
                               "3\n00:00:04,000 --> 00:00:06,000\n三\n\n"
                               "4\n00:00:06,000 --> "))
        << srt.toStdString();
    EXPECT_TRUE(srt.contains("\n四\n")) << srt.toStdString();
    // This would be the twentieth and last line, so its absence shows that the run did not simply
    // go on to the end.
    EXPECT_FALSE(srt.contains("00:00:38,000 --> 00:00:40,000")) << srt.toStdString();
    // Kept for --resume.
    EXPECT_EQ(output(QStringLiteral("outText/lines.srt.part")), srt);
}

// One sampling mode and what a killed run leaves behind in it. `part` is relative to the test
// folder, and `refused` is the message from after the file name to the end of the line.
struct KillCase {
    const char* name;
    const char* sampling;
    const char* part;    // where what was read is kept while the run goes
    const char* kept;    // what it holds once the first three lines are read
    const char* refused; // what a run begun again says of it
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class KilledRun : public ExtractProgram, public testing::WithParamInterface<KillCase> {};

TEST_P(KilledRun, LeavesWhatWasReadBesideTheOutput) {
    const KillCase& c = GetParam();
    const QString lines = lines_video();
    ASSERT_FALSE(lines.isEmpty());
    answer_in_turn({"一", "二", "三", "四"});
    QProcess process;
    start_extract(process,
                  {QStringLiteral("--sampling"), QString::fromUtf8(c.sampling),
                   QStringLiteral("--engine"), QStringLiteral("baidu"), QStringLiteral("--band"),
                   QStringLiteral("560,160"), lines},
                  dir.path(), environment);
    const QByteArray kept(c.kept);
    const QString part = QString::fromUtf8(c.part);
    // The first three lines have to show up in the file while the program is still running, so
    // what is read must reach it as the run goes. The beginning is compared because more may have
    // been added by the time it is looked at.
    ASSERT_TRUE(wait_for([&] { return output(part).startsWith(kept); }, 60000))
        << output(part).toStdString();
    // No chance to write anything more: as a crash or the system's out-of-memory killer ends it.
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGKILL), 0);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_TRUE(output(part).startsWith(kept)) << output(part).toStdString();

    // Begun again, the run does not write over it.
    const QByteArray left = output(part);
    const Finished again = extract({QStringLiteral("--sampling"), QString::fromUtf8(c.sampling),
                                    QStringLiteral("--engine"), QStringLiteral("baidu"),
                                    QStringLiteral("--band"), QStringLiteral("560,160"), lines});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err,
              QStringLiteral("failed lines.avi: %1 %2\n").arg(part, QString::fromUtf8(c.refused)));
    EXPECT_EQ(output(part), left);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, KilledRun,
    testing::Values(KillCase{"every_cue", "every-cue", "outText/lines.srt.part",
                             "1\n00:00:00,000 --> 00:00:02,000\n一\n\n"
                             "2\n00:00:02,000 --> 00:00:04,000\n二\n\n"
                             "3\n00:00:04,000 --> 00:00:06,000\n三\n\n",
                             "holds the cues of a run that did not finish; give --resume to go "
                             "on from them, or remove it"},
                    KillCase{"every_3s", "every-3s", "outText/lines.txt.part", "一\n二\n三\n",
                             "holds what a run that did not finish read; remove it to read the "
                             "video again"}),
    [](const testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

TEST_F(ExtractProgram, AKilledRunGoesOnWhereItStoppedWithResume) {
    const QString lines = lines_video();
    ASSERT_FALSE(lines.isEmpty());
    // After the third line the answers take 400 ms each, which slows the run so that the kill
    // lands well before the end of the video.
    answer_in_turn({"一", "二", "三"}, std::chrono::milliseconds(400));
    const QStringList arguments = {QStringLiteral("--sampling"),
                                   QStringLiteral("every-cue"),
                                   QStringLiteral("--engine"),
                                   QStringLiteral("baidu"),
                                   QStringLiteral("--band"),
                                   QStringLiteral("560,160"),
                                   lines};
    const QString part = QStringLiteral("outText/lines.srt.part");
    {
        QProcess process;
        start_extract(process, arguments, dir.path(), environment);
        // Waiting for 三 between line breaks means that its cue has been written with its text, so
        // at least three cues are there.
        ASSERT_TRUE(wait_for([&] { return output(part).contains("\n三\n"); }, 60000));
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGKILL), 0);
        ASSERT_TRUE(process.waitForFinished(10000));
    }
    const QByteArray kept = output(part);
    // Each cue has one arrow, so counting arrows counts cues. The number is taken from the file,
    // as the run may have got past the third before it was killed.
    const int kept_cues = int(kept.count(" --> "));
    ASSERT_GE(kept_cues, 3) << kept.toStdString();
    // The last cue kept, which may have been cut short where the run stopped, is looked for
    // again from its start; the others stay as they are.
    const qsizetype last_cue = kept.lastIndexOf("\n\n" + QByteArray::number(kept_cues) + "\n") + 2;
    const QByteArray before_last = kept.left(last_cue);
    // Skips the number and its line break and takes the twelve characters of the start time, such
    // as "00:00:04,000".
    const QByteArray last_start = kept.mid(last_cue + QByteArray::number(kept_cues).size() + 1, 12);

    // Run again as before: what the killed run kept is not written over.
    Finished again = extract(arguments);
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, QStringLiteral("failed lines.avi: outText/lines.srt.part holds the cues "
                                        "of a run that did not finish; give --resume to go on "
                                        "from them, or remove it\n"));
    EXPECT_EQ(output(part), kept);

    // Twenty new words, one for each line of the video and so more than the resumed run has left
    // to read. None of them occurs in the first run, so the first, 甲, marks the cue that is read
    // again. They are queued after the refused run, right before the one that is to use them.
    for (const char* word : {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸",
                             "子", "丑", "寅", "卯", "辰", "巳", "午", "未", "申", "酉"})
        standin.push_answer(Answer::words({word}));
    const Finished resumed = extract(arguments + QStringList{QStringLiteral("--resume")});
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err.toStdString();
    // From "00:00:04,000" the five characters at 3 are "00:04", told as 0:00:04. One cue fewer
    // than the file holds is counted, because the last is read again.
    EXPECT_TRUE(resumed.err.startsWith(
        QStringLiteral("resuming lines.avi at 0:%1 after the %2 cues in %3\n")
            .arg(QString::fromLatin1(last_start.mid(3, 5)))
            .arg(kept_cues - 1)
            .arg(part)))
        << resumed.err.toStdString();
    const QByteArray srt = output(QStringLiteral("outText/lines.srt"));
    // The kept cues as they were, then that line again from its very first frame, and on to
    // the end of the video.
    EXPECT_TRUE(srt.startsWith(before_last)) << srt.toStdString();
    // The 18 is one line break, twelve characters of start time and five of arrow, which leads to
    // the end time. The cue has to come back with its number and both times unchanged and the new
    // text 甲.
    EXPECT_TRUE(srt.mid(before_last.size())
                    .startsWith(QByteArray::number(kept_cues) + "\n" + last_start + " --> " +
                                kept.mid(last_cue + QByteArray::number(kept_cues).size() + 18, 12) +
                                "\n甲\n"))
        << srt.toStdString();
    // 1000 frames at 25 a second end at 40 s, so the resumed run went through to the last line.
    EXPECT_TRUE(srt.contains(" --> 00:00:40,000\n")) << srt.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file(part)));

    // A video written already is left alone.
    const size_t reads = standin.count(OcrStandin::general_path);
    const Finished done = extract(arguments + QStringList{QStringLiteral("--resume")});
    EXPECT_EQ(done.exit_code, 0);
    EXPECT_EQ(done.err, QStringLiteral("done lines.avi: outText/lines.srt is written already\n"));
    EXPECT_EQ(output(QStringLiteral("outText/lines.srt")), srt);
    EXPECT_EQ(standin.count(OcrStandin::general_path), reads);
}

TEST_F(ExtractProgram, FromAndToLookAtThatPartOfTheVideoOnly) {
    const QString lines = lines_video();
    ASSERT_FALSE(lines.isEmpty());
    // Between 5 and 9.5 s three lines are seen: the third, on until 6 s, the fourth, and the fifth
    // from 8 s on. The default answer would show up as 后 if a fourth reading were made.
    for (const char* word : {"甲", "乙", "丙"})
        standin.push_answer(Answer::words({word}));
    standin.set_default_answer(Answer::words({"后"}));
    // The two ends are written in different notations, minutes with seconds and plain seconds with
    // a fraction, so both get read.
    const Finished run =
        extract({QStringLiteral("--sampling"), QStringLiteral("every-cue"),
                 QStringLiteral("--engine"), QStringLiteral("baidu"), QStringLiteral("--band"),
                 QStringLiteral("560,160"), QStringLiteral("--from"), QStringLiteral("0:05"),
                 QStringLiteral("--to"), QStringLiteral("9.5"), lines});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    // The line shown from 4 s on starts where the part does, the one shown until 10 s ends
    // where it ends, and the video's own times are kept.
    EXPECT_EQ(output(QStringLiteral("outText/lines.srt")),
              QByteArray("1\n00:00:05,000 --> 00:00:06,000\n甲\n\n"
                         "2\n00:00:06,000 --> 00:00:08,000\n乙\n\n"
                         "3\n00:00:08,000 --> 00:00:09,500\n丙\n\n"));
    EXPECT_EQ(standin.count(OcrStandin::general_path), 3u);
}

TEST_F(ExtractProgram, AnOutputFileNamedForOneVideoIsWrittenInTheFormatItsNameSays) {
    const QString lines = lines_video();
    ASSERT_FALSE(lines.isEmpty());
    // --to 4 covers the first two lines, 0-2 and 2-4 s, so two words are enough.
    for (const char* word : {"甲", "乙"})
        standin.push_answer(Answer::words({word}));
    standin.set_default_answer(Answer::words({"后"}));
    // No --format is given: the extension has to choose it, in capitals too. Here -o names a file,
    // while "out" and "taken" in the tests above are used as folders. "subs" does not exist yet,
    // so the program has to make it.
    const Finished run =
        extract({QStringLiteral("--sampling"), QStringLiteral("every-cue"),
                 QStringLiteral("--engine"), QStringLiteral("baidu"), QStringLiteral("--band"),
                 QStringLiteral("560,160"), QStringLiteral("--to"), QStringLiteral("4"),
                 QStringLiteral("-o"), QStringLiteral("subs/Film.VTT"), lines});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    // The header and the dots in the times mark this as WebVTT; the .srt outputs have numbered
    // cues and commas instead.
    EXPECT_EQ(output(QStringLiteral("subs/Film.VTT")),
              QByteArray("WEBVTT\n\n00:00:00.000 --> 00:00:02.000\n甲\n\n"
                         "00:00:02.000 --> 00:00:04.000\n乙\n\n"));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("outText"))));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("subs/Film.VTT.part"))));
}

TEST_F(ExtractProgram, AResumedRunThatFindsNothingMoreKeepsWhatWasKept) {
    const QString good = video(QStringLiteral("good.avi"));
    // Written by hand in place of a killed run. The second cue, from 5 s, is the last and so the
    // one to be looked for again.
    const QByteArray kept = "1\n00:00:01,000 --> 00:00:02,000\n一\n\n"
                            "2\n00:00:05,000 --> 00:00:06,000\n二\n\n";
    // Has to come first, as text_file() makes no folders.
    QDir().mkpath(dir.file(QStringLiteral("outText")));
    text_file(QStringLiteral("outText/good.srt.part"), kept);
    // The band covers the top 40 of 720 display rows, where this video is expected to show no
    // text. A reading would have brought in the default 字幕.
    const Finished run =
        extract({QStringLiteral("--sampling"), QStringLiteral("every-cue"),
                 QStringLiteral("--engine"), QStringLiteral("baidu"), QStringLiteral("--band"),
                 QStringLiteral("0,40"), QStringLiteral("--resume"), good});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.startsWith(
        QStringLiteral("resuming good.avi at 0:00:05 after the 1 cues in outText/good.srt.part\n")))
        << run.err.toStdString();
    // The second cue was taken up for another look and not found again, yet it must not be lost:
    // the output equals the kept file byte for byte.
    EXPECT_EQ(output(QStringLiteral("outText/good.srt")), kept);
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("outText/good.srt.part"))));
}

struct KeyCase {
    const char* name;
    bool keys_in_environment;
    const char* settings; // "" : no settings file
    int token_status;     // the token endpoint's answer; 200: the right keys
    int exit_code;
    const char* err_holds;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class WebKeys : public ExtractProgram, public testing::WithParamInterface<KeyCase> {};

TEST_P(WebKeys, ComeFromTheEnvironmentOrTheSettingsFile) {
    const KeyCase& c = GetParam();
    const QString good = video(QStringLiteral("good.avi"));
    // SetUp() has put both keys in, so a case without them has to take them out again before the
    // run starts.
    if (!c.keys_in_environment) {
        environment.remove(QStringLiteral("TAVRIX_BAIDU_AK"));
        environment.remove(QStringLiteral("TAVRIX_BAIDU_SK"));
    }
    // Looks at the first character, so an empty string writes no file at all, which is not the
    // same as an empty settings file.
    if (*c.settings)
        text_file(QStringLiteral("配置.txt"), c.settings);
    if (c.token_status != 200)
        standin.push_token_answer(Answer::json(c.token_status, R"({"error":"invalid_client"})"));
    const Finished run = extract({QStringLiteral("--engine"), QStringLiteral("baidu"),
                                  QStringLiteral("--band"), QStringLiteral("600,80"), good});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.err_holds))) << run.err.toStdString();
    // A key is never shown.
    EXPECT_FALSE(run.err.contains(QStringLiteral("standin-sk")));
}

// Missing or refused keys end with 1, as a failed video does, and not with 2 as a refused command
// line. With no keys anywhere the message has to name the variable to set.
INSTANTIATE_TEST_SUITE_P(
    Sources, WebKeys,
    testing::Values(KeyCase{"environment", true, "", 200, 0, "done good.avi"},
                    KeyCase{"settings_file", false,
                            "AK = \"standin-ak\"\nSK = \"standin-sk\"\nrec_pos = \"600,80\"", 200,
                            0, "done good.avi"},
                    KeyCase{"none_anywhere", false, "", 200, 1, "TAVRIX_BAIDU_AK"},
                    KeyCase{"refused_by_the_service", true, "", 401, 1, "no access token"}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavrix::test
