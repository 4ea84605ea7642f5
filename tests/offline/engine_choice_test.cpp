/*
 * Drives the main window to check which OCR engine it starts with, how a change is stored and
 * applied, and what a run on the offline engine gives. A case prepares the stored choice, and
 * where needed the key file or the environment, before make_window(), because the window picks its
 * engine at start-up. The counts of token requests and web recognitions then show whether the web
 * service was used.
 */
#include "render.h"
#include "tests/mainwindow/window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <opencv2/imgproc.hpp>

namespace tavrix::test {
namespace {

// The main window with the engine choice stored in this case's own folder, never the user's.
class EngineChoice : public WindowFixture {
protected:
    // Redirects both settings formats before a case creates a QSettings object, since setPath()
    // does not affect objects that already exist. The base SetUp() runs first.
    void SetUp() override {
        WindowFixture::SetUp();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.file("config"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.file("config"));
    }

    // Opens the settings afresh on each call, so it sees what is stored at that moment; a missing
    // entry reads as an empty string.
    static QString saved_choice() {
        return QSettings("Tavrix", "tavrix").value("ocr_engine").toString();
    }
    static void save_choice(const QString& value) {
        QSettings("Tavrix", "tavrix").setValue("ocr_engine", value);
    }

    // The path is relative, so the file lands in the current working directory. A failed
    // ASSERT_TRUE leaves this helper but does not by itself stop the calling test.
    void write_keys(const QString& ak) {
        QFile file(QStringLiteral("配置.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("AK = \"%1\"\nSK = \"\"\nrec_pos = \"600,80\"").arg(ak).toUtf8());
    }

    static QStringList words(const Recognition& result) {
        QStringList lines;
        for (const RecognisedLine& line : result.lines)
            lines << line.text;
        return lines;
    }
};

TEST_F(EngineChoice, SitsInTheControlRowBeforeStart) {
    main& w = make_window();
    w.show();
    ASSERT_NE(w.cmb_engine, nullptr);
    EXPECT_TRUE(w.cmb_engine->isVisible());
    ASSERT_EQ(w.cmb_engine->count(), 2);
    EXPECT_EQ(w.cmb_engine->itemText(0), QStringLiteral("百度OCR"));
    EXPECT_EQ(w.cmb_engine->itemText(1), QStringLiteral("本地OCR"));
    const int combo = w.horizontalLayout_3->indexOf(w.cmb_engine);
    // indexOf() gives -1 for a widget outside the layout. Without this check, a box at 0 and a
    // button at 1 would satisfy the next two lines even with the combo missing.
    EXPECT_GE(combo, 0);
    // The every-cue box stands between the engine and 开始.
    EXPECT_EQ(w.horizontalLayout_3->indexOf(w.cb_every_cue), combo + 1);
    EXPECT_EQ(w.horizontalLayout_3->indexOf(w.bt_start), combo + 2);
}

struct StartCase {
    const char* name;
    const char* ak;    // in the settings file
    const char* saved; // stored choice, "" for none
    int index;         // chosen item
    size_t tokens;     // token requests at start-up
};

TEST_F(EngineChoice, FirstChoiceFollowsTheKeyThenTheSavedChoice) {
    const StartCase cases[] = {
        {"first start without a key", "", "", 1, 0},
        {"first start with a key", "standin-ak", "", 0, 1},
        {"saved offline despite a key", "standin-ak", "offline", 1, 0},
        {"saved web without a key", "", "baidu", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what an earlier case stored, so that a case with no saved choice really starts
        // without one.
        QFile::remove(dir.file("config/Tavrix/tavrix.conf"));
        if (*c.saved)
            save_choice(c.saved);
        write_keys(c.ak);
        // The count runs on through the loop, so each case compares against its own starting
        // value.
        const size_t before = token_requests();
        main& w = make_window();
        EXPECT_EQ(w.cmb_engine->currentIndex(), c.index);
        EXPECT_EQ(token_requests() - before, c.tokens);
        // Drops the window before the next case, so that a new one has to go through start-up with
        // the new key and choice.
        window_main = nullptr;
        window.reset();
    }
}

TEST_F(EngineChoice, ChoiceIsKeptBetweenRunsAndUsedAtOnce) {
    {
        main& w = make_window();
        // The change below must be a real one: setting a combo box to the index it already has
        // emits no change signal.
        ASSERT_EQ(w.cmb_engine->currentIndex(), 0);
        const size_t before = token_requests();
        w.cmb_engine->setCurrentIndex(1);
        // Checked while the window is still open, so the choice has to be stored on the change
        // itself and not on closing.
        EXPECT_EQ(saved_choice(), QStringLiteral("offline"));
        EXPECT_EQ(token_requests(), before);
        // The client in use reads locally now.
        EXPECT_EQ(words(w.bd->recognize(render_crop({{"你好世界"}}))), QStringList{"你好世界"});
        window_main = nullptr;
        window.reset();
    }
    main& again = make_window();
    EXPECT_EQ(again.cmb_engine->currentIndex(), 1);
    EXPECT_EQ(token_requests(), 1u); // only the first window's start-up
}

TEST_F(EngineChoice, OfflineRunExtractsTheSubtitlesOfAVideo) {
    save_choice("offline");
    const QString video = dir.file("clip.avi");
    const cv::Mat line = render_crop({{"我们明天再见"}}, {1280, 80});
    // 100 frames at 25 a second last four seconds, with a sample at frame 75, hence the 0:0:3 in
    // the expected log line.
    ASSERT_TRUE(write_test_video(video, 100, 25, {1280, 720}, [&](int, cv::Mat& frame) {
        frame.setTo(cv::Scalar(40, 40, 40));
        // The range excludes row 680, so its 80 rows match the height of the rendered line.
        line.copyTo(frame.rowRange(600, 680));
    }));
    main& w = make_window();
    ASSERT_EQ(w.cmb_engine->currentIndex(), 1);
    open_video(video);
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(recognitions(), 0u);
    EXPECT_TRUE(log_lines().contains(QStringLiteral("我们明天再见  [0:0:3]")))
        << log_lines().join('|').toStdString();
}

TEST_F(EngineChoice, UnavailableOfflineEngineIsReportedOnceAndReadsNothing) {
    // Points the runtime at a file that does not exist, before the window is made and the offline
    // engine is first asked for.
    qputenv("TAVRIX_ONNXRUNTIME", QFile::encodeName(dir.file("missing/libonnxruntime.so.1")));
    save_choice("offline");
    main& w = make_window();
    w.stop(); // a re-initialisation makes a new client
    w.stop();
    const QStringList reports = log_lines().filter(QStringLiteral("本地OCR不可用"));
    // Start-up and two stops would give three messages if each new client reported the problem
    // again.
    ASSERT_EQ(reports.size(), 1) << log_lines().join('|').toStdString();
    EXPECT_TRUE(reports[0].contains(QStringLiteral("missing/libonnxruntime.so.1")));
    EXPECT_FALSE(w.bd->recognize(render_crop({{"你好"}})).ok);
    // The failed engine must not make the window turn to the web service, which would show as a
    // token request.
    EXPECT_EQ(token_requests(), 0u);
    qunsetenv("TAVRIX_ONNXRUNTIME");
}

} // namespace
} // namespace tavrix::test
