// The window's every-cue mode on videos with subtitles burnt in by ffmpeg, read by the offline
// engine.
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>

namespace tavrix::test {
namespace {

// Times are in seconds. In cues parsed back from a file `text` stays null, as their text is held
// in a separate vector that owns the bytes.
struct TrueCue {
    double start, end;
    const char* text;
};

QString srt_time(double t) {
    // Adding 0.5 before the cast rounds to the nearest millisecond, so a product just under 2600
    // is not cut to 2599. 5.2 gives 5200 ms and so 00:00:05,200.
    const long long ms = static_cast<long long>(t * 1000 + 0.5);
    return QStringLiteral("%1:%2:%3,%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// Reverse of srt_time: 00:00:02,600 splits into 0, 0, 2 and 600, giving 2.6. All four fields have
// to be present, as they are indexed directly.
double seconds_of(const QString& time) {
    const QStringList p = time.split(QRegularExpression(QStringLiteral("[:,]")));
    return p[0].toInt() * 3600 + p[1].toInt() * 60 + p[2].toInt() + p[3].toInt() / 1000.0;
}

// A dark 640 x 360 video at 25 frames a second with `cues` burnt in near the bottom, which the
// fixture's band (display rows 600-680) covers.
bool burn(const QString& path, const std::vector<TrueCue>& cues, int seconds) {
    // The bare name is resolved against the working directory, which the ffmpeg process inherits;
    // the subtitles filter below opens the same file by that name.
    QFile srt(QStringLiteral("cues.srt"));
    if (!srt.open(QIODevice::WriteOnly))
        return false;
    int n = 0;
    for (const TrueCue& c : cues)
        srt.write(QStringLiteral("%1\n%2 --> %3\n%4\n\n")
                      .arg(++n)
                      .arg(srt_time(c.start), srt_time(c.end), QString::fromUtf8(c.text))
                      .toUtf8());
    srt.close();
    QProcess ffmpeg;
    // No shell takes part, so the single quotes around the style reach ffmpeg, whose filter parser
    // needs them to keep the commas inside one option.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("color=c=0x203040:s=640x360:r=25:d=%1").arg(seconds),
                  QStringLiteral("-vf"),
                  QStringLiteral("subtitles=cues.srt:force_style='FontName=Noto Sans CJK "
                                 "SC,FontSize=22,Outline=1.5'"),
                  QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-q:v"),
                  QStringLiteral("3"), path});
    // waitForFinished is false when ffmpeg could not be started or runs over two minutes; the exit
    // code is looked at only after a finish in time.
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0;
}

class CueMode : public WindowFixture {
protected:
    void open_with_every_cue(const QString& path) {
        make_window();
        window->cmb_engine->setCurrentIndex(1); // the offline engine
        open_video(path);
        EXPECT_FALSE(window->cb_every_cue->isChecked()); // the three-second mode is the default
        window->cb_every_cue->setChecked(true);
    }

    // The cues of an srt file: start, end and text.
    static std::vector<TrueCue> read_srt(const QByteArray& bytes, std::vector<QByteArray>& texts) {
        std::vector<TrueCue> cues;
        const QStringList blocks =
            QString::fromUtf8(bytes).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
        for (const QString& block : blocks) {
            const QStringList lines = block.split(QLatin1Char('\n'));
            // A block without number, times and text adds to neither vector, which keeps `cues`
            // and `texts` in step by index.
            if (lines.size() < 3)
                continue;
            const QStringList times = lines[1].split(QStringLiteral(" --> "));
            texts.push_back(lines.mid(2).join(QLatin1Char('\n')).toUtf8());
            cues.push_back({seconds_of(times[0]), seconds_of(times[1]), nullptr});
        }
        return cues;
    }
};

// The first two cues touch at 2.6 s, so the change of text alone has to part them, while a second
// without subtitle lies before the third.
TEST_F(CueMode, WritesEveryCueWithItsTimesAndTheTextBesideIt) {
    const std::vector<TrueCue> truth = {
        {1.0, 2.6, "你好世界"}, {2.6, 4.2, "今天天气很好"}, {5.2, 6.0, "谢谢观看"}};
    const QString video = dir.file(QStringLiteral("film.mp4"));
    ASSERT_TRUE(burn(video, truth, 7));
    open_with_every_cue(video);

    ASSERT_TRUE(run_to_end(60000));
    EXPECT_FALSE(window->timer.isActive());

    std::vector<QByteArray> texts;
    const std::vector<TrueCue> found =
        read_srt(read_file(QStringLiteral("outText/film.srt")), texts);
    ASSERT_EQ(found.size(), truth.size())
        << read_file(QStringLiteral("outText/film.srt")).toStdString();
    for (std::size_t i = 0; i < truth.size(); ++i) {
        EXPECT_EQ(texts[i], QByteArray(truth[i].text));
        // Frame-exact: within one frame of 40 ms.
        EXPECT_NEAR(found[i].start, truth[i].start, 0.041) << truth[i].text;
        EXPECT_NEAR(found[i].end, truth[i].end, 0.041) << truth[i].text;
    }
    // Stamps are the start times cut to whole seconds: 2.6 becomes 0:0:2 and 5.2 becomes 0:0:5.
    EXPECT_EQ(
        read_file(QStringLiteral("outText/film.txt")),
        QStringLiteral("你好世界  [0:0:1]\n今天天气很好  [0:0:2]\n谢谢观看  [0:0:5]\n").toUtf8());
    const QStringList log = log_lines();
    // Each cue starts before ten seconds, so the pattern fits its log line; a count of 3 also
    // rules out a cue reported twice.
    EXPECT_EQ(log.filter(QRegularExpression(QStringLiteral("^\\[00:00:0\\d,\\d{3} --> "))).size(),
              3)
        << log.join('|').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("已经将您的字幕存在outText/film.srt")));
    EXPECT_TRUE(log.contains(QStringLiteral("已经将您的字幕存在outText/film.txt")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("outText/film.srt.part")));
}

// Resuming keeps the complete cues of the part file, drops its last one and reads on from where
// that one began.
TEST_F(CueMode, ARunThatDidNotFinishIsGoneOnFromWhereItStopped) {
    const std::vector<TrueCue> truth = {
        {1.0, 2.6, "你好世界"}, {2.6, 4.2, "今天天气很好"}, {5.2, 6.0, "谢谢观看"}};
    const QString video = dir.file(QStringLiteral("film.mp4"));
    ASSERT_TRUE(burn(video, truth, 7));
    // What a crashed run kept: its first cue, read otherwise than this run would read it, and
    // the second cut short, as where a run is stopped in the middle of a cue.
    QDir().mkpath(QStringLiteral("outText"));
    // This text differs from the one burnt in, so finding it in the result proves that the cue was
    // taken over and not read again.
    const QByteArray first = "1\n00:00:01,000 --> 00:00:02,600\n上次的字幕\n\n";
    const QByteArray kept = first + "2\n00:00:02,600 --> 00:00:03,000\n今天天气很好\n\n";
    {
        // The inner block closes the file, so its content is written out before the window looks
        // for it.
        QFile part(QStringLiteral("outText/film.srt.part"));
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(kept);
    }
    open_with_every_cue(video);

    ASSERT_TRUE(run_to_end(60000));
    const QByteArray written = read_file(QStringLiteral("outText/film.srt"));
    EXPECT_TRUE(written.startsWith(first)) << written.toStdString();
    std::vector<QByteArray> texts;
    const std::vector<TrueCue> found = read_srt(written, texts);
    // Three and not four: the whole reading of the second cue replaces the cut one instead of
    // being added after it.
    ASSERT_EQ(found.size(), 3u) << written.toStdString();
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(texts[i], QByteArray(truth[i].text));
        // The cue cut short is found again whole, from its first frame.
        EXPECT_NEAR(found[i].start, truth[i].start, 0.041) << truth[i].text;
        EXPECT_NEAR(found[i].end, truth[i].end, 0.041) << truth[i].text;
    }
    EXPECT_EQ(
        read_file(QStringLiteral("outText/film.txt")),
        QStringLiteral("上次的字幕  [0:0:1]\n今天天气很好  [0:0:2]\n谢谢观看  [0:0:5]\n").toUtf8());
    EXPECT_FALSE(QFile::exists(QStringLiteral("outText/film.srt.part")));
    const QStringList log = log_lines();
    // Of the two cues in the file one counts as done, and 00:00:02,600 is the start of the dropped
    // second cue.
    EXPECT_TRUE(log.contains(
        QStringLiteral("继续上次未完成的逐条字幕:已有1条(outText/film.srt.part),从00:00:02,600起")))
        << log.join('|').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[00:00:01,000 --> 00:00:02,600] 上次的字幕")));
}

TEST_F(CueMode, APartFileOfAnotherKindIsNeitherReadOnNorWrittenOver) {
    const QString video = dir.file(QStringLiteral("film.mp4"));
    ASSERT_TRUE(burn(video, {{1.0, 2.6, "你好世界"}}, 4));
    QDir().mkpath(QStringLiteral("outText"));
    {
        QFile part(QStringLiteral("outText/film.srt.part"));
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write("not a subtitle file\n");
    }
    open_with_every_cue(video);
    window->start();
    // The button reads as it does before a run: with a part file that does not hold cues, start
    // refuses instead of replacing it.
    EXPECT_EQ(window->bt_start->text(), QStringLiteral("开始"));
    EXPECT_FALSE(window->cue_run_active());
    EXPECT_EQ(read_file(QStringLiteral("outText/film.srt.part")),
              QByteArray("not a subtitle file\n"));
    EXPECT_FALSE(QFile::exists(QStringLiteral("outText/film.srt")));
}

TEST_F(CueMode, TheWebEngineIsAskedHowSureItIsOfEachLine) {
    const QString video = dir.file(QStringLiteral("web.mp4"));
    ASSERT_TRUE(burn(video, {{1.0, 2.6, "你好世界"}}, 4));
    make_window();
    open_video(video);
    ASSERT_EQ(window->cmb_engine->currentIndex(), 0); // the web engine
    window->cb_every_cue->setChecked(true);
    // The same line is set as the answer for recognitions, so the one stamp in web.txt, 0:0:1, has
    // to come from the video's timing.
    standin.set_default_answer(OcrStandin::Answer::json(
        200, R"({"words_result":[{"words":"你好世界","probability":{"average":0.9}}]})"));

    ASSERT_TRUE(run_to_end(60000));
    // Without this check the loop below would pass with no request at all.
    ASSERT_GT(recognitions(), 0u);
    for (const OcrStandin::Request& r : standin.requests())
        if (r.path == OcrStandin::general_path)
            EXPECT_EQ(r.form().count("probability"), 1u);
    EXPECT_EQ(read_file(QStringLiteral("outText/web.txt")),
              QStringLiteral("你好世界  [0:0:1]\n").toUtf8());
}

// Sixty cues, each 1.5 s long with 0.5 s between, run up to 120.5 s in a video of 122 s, which
// leaves time to pause midway. Four texts in turn make neighbouring cues differ.
TEST_F(CueMode, PauseStopsTheRunAndKeepsWhatWasFoundAndStartGoesOn) {
    std::vector<TrueCue> truth;
    static const char* const lines[] = {"今天天气很好", "我们走吧", "你好世界", "谢谢观看"};
    for (int i = 0; i < 60; ++i)
        truth.push_back({1.0 + 2 * i, 2.5 + 2 * i, lines[i % 4]});
    const QString video = dir.file(QStringLiteral("long.mp4"));
    ASSERT_TRUE(burn(video, truth, 122));
    open_with_every_cue(video);

    window->start();
    EXPECT_EQ(window->bt_start->text(), QStringLiteral("暂停"));
    ASSERT_TRUE(wait_until(
        [this] { return !log_lines().filter(QStringLiteral(" --> ")).isEmpty(); }, 60000));
    // While it runs, the cues found are on disk already.
    std::vector<QByteArray> kept;
    read_srt(read_file(QStringLiteral("outText/long.srt.part")), kept);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept[0], QByteArray(truth[0].text));
    window->start(); // pause
    EXPECT_EQ(window->bt_start->text(), QStringLiteral("开始"));
    EXPECT_FALSE(window->cue_run_active());

    std::vector<QByteArray> texts;
    const QByteArray paused = read_file(QStringLiteral("outText/long.srt"));
    const std::vector<TrueCue> found = read_srt(paused, texts);
    EXPECT_GE(found.size(), 1u);
    // Fewer cues than the video holds proves that the pause came before the end; otherwise there
    // would be nothing left to go on with.
    EXPECT_LT(found.size(), truth.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(texts[i], QByteArray(truth[i].text)) << i;
    // What start goes on from: all but the last cue, which the pause may have cut short, are
    // kept as they are.
    EXPECT_EQ(read_file(QStringLiteral("outText/long.srt.part")), paused);
    // Cuts the text just before the last cue's number. With three cues the search finds the blank
    // line ahead of 3, and the added 2 keeps both line breaks that end cue 2. A single cue has no
    // blank line ahead of it, so nothing is certain to stay.
    const QByteArray but_last =
        found.size() < 2
            ? QByteArray()
            : paused.left(
                  paused.lastIndexOf("\n\n" + QByteArray::number(int(found.size())) + "\n") + 2);
    EXPECT_EQ(log_lines().filter(QStringLiteral("再按开始将从")).size(), 1)
        << log_lines().join('|').toStdString();

    ASSERT_TRUE(run_to_end(120000));
    std::vector<QByteArray> all_texts;
    const QByteArray whole = read_file(QStringLiteral("outText/long.srt"));
    const std::vector<TrueCue> all = read_srt(whole, all_texts);
    EXPECT_TRUE(whole.startsWith(but_last));
    // The full count shows that no cue was lost or doubled at the point where the run was paused.
    ASSERT_EQ(all.size(), truth.size()) << whole.toStdString();
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all_texts[i], QByteArray(truth[i].text)) << i;
        EXPECT_NEAR(all[i].start, truth[i].start, 0.041) << i;
    }
    EXPECT_FALSE(QFile::exists(QStringLiteral("outText/long.srt.part")));
}

// In contrast to a pause, stop throws away the cues found so far, along with the part file that
// held them.
TEST_F(CueMode, ReinitialisingDuringARunWritesNothing) {
    std::vector<TrueCue> truth;
    for (int i = 0; i < 40; ++i)
        truth.push_back({1.0 + 2 * i, 2.5 + 2 * i, i % 2 ? "你好世界" : "谢谢观看"});
    const QString video = dir.file(QStringLiteral("dropped.mp4"));
    ASSERT_TRUE(burn(video, truth, 82));
    open_with_every_cue(video);
    window->start();
    ASSERT_TRUE(wait_until(
        [this] { return !log_lines().filter(QStringLiteral(" --> ")).isEmpty(); }, 60000));
    window->stop();
    EXPECT_EQ(window->bt_start->text(), QStringLiteral("开始"));
    EXPECT_FALSE(QFile::exists(QStringLiteral("outText/dropped.srt")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("outText/dropped.srt.part")));
    // Reports still queued from the ended run change nothing.
    wait_until([] { return false; }, 300);
    // The wait above has a condition that cannot come true, so it lasts its 300 ms and gives late
    // reports time to arrive.
    EXPECT_FALSE(QFile::exists(QStringLiteral("outText/dropped.srt")));
}

} // namespace
} // namespace tavrix::test
