/*
 * Drives the main window through the fixture and compares its widgets, video source and token
 * requests with what each user action should change. A test puts its files in place, builds the
 * window, then opens, drops, clicks or reinitialises and looks at the state left behind. Files and
 * settings that matter at startup must exist before make_window, since the token has been asked
 * for by the time it returns. Two numbers recur: the token count, which grows with a new client,
 * and the source's next frame, which tells whether a preview was taken.
 */
#include "window_fixture.h"

#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>

namespace tavrix::test {
namespace {

const QString kHelpText = QStringLiteral(
    "视频导入方法:\n      方法1.双击黑板然后选择文件 \n      方法2.拖拽视频/图片文件到黑板中\n\n"
    "外部播放框选方法:\n     1.双击后选择你的播放器窗口即可选中\n     2.然后拖动字幕框对准字幕");

using MainWindow = WindowFixture;

TEST_F(MainWindow, BuildsTheFormAsGiven) {
    main& w = make_window();
    EXPECT_EQ(w.objectName(), QStringLiteral("main"));
    EXPECT_EQ(w.size(), QSize(1282, 958));
    EXPECT_EQ(w.minimumSize(), QSize(1282, 958));
    EXPECT_EQ(w.maximumSize(), QSize(1282, 958));
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(w.windowTitle().startsWith(QStringLiteral("Tavrix视频字幕提取      ")));

    // The common base class lets radio buttons, check boxes and push buttons share one loop.
    const std::pair<QAbstractButton*, const char*> buttons[] = {{w.rb_void, "内部视频"},
                                                                {w.rb_rec, "外部框选"},
                                                                {w.cb_High_Accuracy, "高精度识别"},
                                                                {w.cb_recording_time, "记录时间"},
                                                                {w.bt_start, "开始"},
                                                                {w.bt_stop, "重新初始化"}};
    for (const auto& [button, label] : buttons)
        EXPECT_EQ(button->text(), QString::fromUtf8(label));
    EXPECT_TRUE(w.rb_void->isChecked());
    EXPECT_FALSE(w.rb_rec->isChecked());
    EXPECT_FALSE(w.cb_High_Accuracy->isChecked());
    EXPECT_TRUE(w.cb_recording_time->isChecked());
    EXPECT_EQ(w.label->text(), QStringLiteral("AK:"));
    EXPECT_EQ(w.label_2->text(), QStringLiteral("SK:"));
    EXPECT_EQ(w.label_3->text(), QStringLiteral("识别频率:"));
    EXPECT_EQ(w.lb_now_time->text(), QStringLiteral("当前位置:00:00:00"));
    EXPECT_EQ(w.ed_sk->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w.ed_step->text(), QStringLiteral("5"));
    EXPECT_EQ(w.ed_step->maximumWidth(), 30);
    EXPECT_EQ(w.bt_start->minimumSize(), QSize(100, 25));
    EXPECT_EQ(w.lb_show->minimumSize(), QSize(1280, 720));
    EXPECT_EQ(w.lb_show->maximumSize(), QSize(1280, 720));
    EXPECT_EQ(w.lb_show->font().family(), QStringLiteral("Arial"));
    EXPECT_TRUE(w.lb_show->font().bold());
    EXPECT_TRUE(w.lb_show->acceptDrops());
    EXPECT_TRUE(w.acceptDrops());
    EXPECT_TRUE(w.ted_log->toHtml().contains(QStringLiteral("font-family:'SimSun'")));
    EXPECT_TRUE(w.styleSheet().contains(QStringLiteral("#lb_show{background: rgb(0,0,0)")));
    EXPECT_FALSE(w.timer.isActive());
    // Qt's default coarse timer may be off by 5 percent; a precise one aims at the millisecond.
    EXPECT_TRUE(w.timer.timerType() == Qt::PreciseTimer);
}

TEST_F(MainWindow, StartsWithoutIconOrDefaultVideoAndAsksForOneToken) {
    main& w = make_window();
    EXPECT_EQ(token_requests(), 1u);
    EXPECT_EQ(recognitions(), 0u);
    EXPECT_EQ(w.mp4Name, QStringLiteral("下载.mp4"));
    EXPECT_EQ(w.hwnd_video, 0);
    EXPECT_EQ(w.pb_void->minimum(), 0);
    EXPECT_EQ(w.pb_void->maximum(), 100);
    EXPECT_EQ(w.pb_void->value(), 0);
    EXPECT_EQ(w.lb_show->text(), kHelpText);
    // QLabel returns a null pointer as long as no pixmap was set, so the pointer is tested before
    // it is used.
    EXPECT_TRUE(w.lb_show->pixmap() == nullptr || w.lb_show->pixmap()->isNull());
    EXPECT_TRUE(w.windowIcon().isNull() || !QFile::exists(QStringLiteral("logo.ico")));
}

TEST_F(MainWindow, TellsTheUserWhenTheServiceGivesNoToken) {
    // Replaces the settings before the window exists, because the token is asked for at startup
    // with the keys found then.
    QFile file(QStringLiteral("配置.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("AK = \"wrong\"\nSK = \"keys\"\nrec_pos = \"600,80\"").toUtf8());
    file.close();
    main& w = make_window();
    EXPECT_EQ(w.ted_log->toPlainText(),
              QStringLiteral("百度OCR没有取得访问令牌,请检查AK、SK和网络"));

    // A second window with the usual settings logs nothing, so the message above comes from the
    // keys and not from starting as such.
    write_settings(600, 80);
    main& right = make_window();
    EXPECT_EQ(right.ted_log->toPlainText(), QString());
}

TEST_F(MainWindow, OpensTheDefaultVideoAtStartup) {
    ASSERT_TRUE(write_test_video(QStringLiteral("下载.mp4"), 30, 25, {320, 180}));
    main& w = make_window();
    EXPECT_EQ(w.pb_void->maximum(), 30);
    EXPECT_EQ(w.fps, 25);
    // Opening at startup takes no preview: the next frame is still 0, while a video the user
    // chooses stands at 1.
    EXPECT_EQ(w.cap.next_index(), 0);
}

TEST_F(MainWindow, OpensAChosenVideoAndShowsItsFirstFrame) {
    const QString path = dir.file(QStringLiteral("clip.avi"));
    ASSERT_TRUE(write_test_video(path, 40, 25, {320, 180}));
    main& w = make_window();
    w.text = QStringLiteral("old\n");
    w.last_text = QStringLiteral("old\n");
    open_video(path);

    EXPECT_EQ(w.mp4Name, path);
    EXPECT_EQ(token_requests(), 2u); // a new client for the new video
    EXPECT_EQ(w.pb_void->maximum(), 40);
    EXPECT_TRUE(w.text.isEmpty());
    EXPECT_TRUE(w.last_text.isEmpty());
    ASSERT_NE(w.lb_show->pixmap(), nullptr);
    EXPECT_EQ(w.lb_show->pixmap()->size(), QSize(1280, 720));
    EXPECT_EQ(w.cap.next_index(), 1); // the preview took the first frame
}

TEST_F(MainWindow, CancelledDialogChangesNothing) {
    const QString path = dir.file(QStringLiteral("clip.avi"));
    ASSERT_TRUE(write_test_video(path, 40, 25, {320, 180}));
    main& w = make_window();
    open_video(path);
    w.text = QStringLiteral("kept\n");
    // An empty path is what a cancelled dialog yields.
    open_video(QString());
    EXPECT_EQ(w.mp4Name, path);
    EXPECT_EQ(w.text, QStringLiteral("kept\n"));
    // One request from startup and one from the first opening; cancelling adds none.
    EXPECT_EQ(token_requests(), 2u);
    EXPECT_EQ(w.cap.next_index(), 1);
}

TEST_F(MainWindow, AFileThatIsNoVideoStillReinitialises) {
    const QString video = dir.file(QStringLiteral("clip.avi"));
    ASSERT_TRUE(write_test_video(video, 40, 25, {320, 180}));
    const QString junk = dir.file(QStringLiteral("notes.mp4"));
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not a video");
    file.close();

    main& w = make_window();
    open_video(video);
    // The key identifies the pixmap's content, so an equal key later shows that the old frame is
    // still on display.
    const qint64 shown = w.lb_show->pixmap()->cacheKey();
    w.text = QStringLiteral("old\n");
    open_video(junk);
    EXPECT_EQ(w.mp4Name, junk);
    // 100 is the maximum the bar has with no video loaded; the 40 frames of the previous clip are
    // gone.
    EXPECT_EQ(w.pb_void->maximum(), 100);
    EXPECT_TRUE(w.text.isEmpty());
    EXPECT_EQ(w.lb_show->pixmap()->cacheKey(), shown);
}

TEST_F(MainWindow, DroppedFileUrlOpensTheVideoAsACopy) {
    // A file manager percent-encodes the blank and the Chinese characters of this name.
    const QString path = dir.file(QStringLiteral("dropped clip 字幕.avi"));
    ASSERT_TRUE(write_test_video(path, 40, 25, {320, 180}));
    main& w = make_window();

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    // A drop goes to the widget that accepted the drag when it entered.
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    // The events are sent by hand in the order Qt delivers them: enter, move, drop.
    QCoreApplication::sendEvent(w.lb_show, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent move(QPoint(100, 100), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(w.lb_show, &move);
    // Both copy and move are on offer, and the handler has to pick copy itself.
    EXPECT_EQ(move.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(w.lb_show, &drop);

    EXPECT_EQ(w.mp4Name, path);
    // Taken as a copy: a move would let the file manager delete the video.
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    ASSERT_NE(w.lb_show->pixmap(), nullptr);
    EXPECT_EQ(w.pb_void->maximum(), 40);
}

TEST(DroppedPath, UrlsAreDecodedAndPlainTextIsAPath) {
    struct Case {
        QList<QUrl> urls;
        const char* text;
        const char* path;
    };
    // Of several URLs the first counts. Text that begins with file: is decoded like a URL and
    // loses its line break, so 100%25.mp4 becomes 100%.mp4; other text is taken as it is.
    const Case cases[] = {
        {{QUrl(QStringLiteral("file:///home/u/a%20b.mp4"))}, nullptr, "/home/u/a b.mp4"},
        {{QUrl(QStringLiteral("file:///home/u/%E5%AD%97%E5%B9%95.mkv")),
          QUrl(QStringLiteral("file:///home/u/second.mkv"))},
         nullptr,
         "/home/u/字幕.mkv"},
        {{}, "file:///home/u/a%20b.mp4", "/home/u/a b.mp4"},
        {{}, "file:///home/u/100%25.mp4\n", "/home/u/100%.mp4"},
        {{}, "/plain/path 1.mp4", "/plain/path 1.mp4"},
        {{}, "relative.mp4", "relative.mp4"},
    };
    for (const Case& c : cases) {
        QMimeData data;
        if (!c.urls.isEmpty())
            data.setUrls(c.urls);
        if (c.text)
            data.setText(QString::fromUtf8(c.text));
        EXPECT_EQ(dropped_path(data), QString::fromUtf8(c.path)) << c.path;
    }
}

TEST_F(MainWindow, DoubleClickOnTheDisplayOpensTheDialog) {
    main& w = make_window();
    int asked = 0;
    // Replaces the file dialog, which would wait for a user, by a counter; the empty path it
    // returns counts as cancelled.
    w.choose_video_file = [&asked] {
        ++asked;
        return QString();
    };
    QTest::mouseDClick(w.lb_show, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(asked, 1);
}

TEST_F(MainWindow, ClickOnTheProgressBarSeeks) {
    const QString path = dir.file(QStringLiteral("long.avi"));
    ASSERT_TRUE(write_test_video(path, 600, 25, {160, 90}));
    main& w = make_window();
    open_video(path);
    // Shown so that the layout gives the bar its real width, on which the click position and the
    // expected frame depend.
    w.show();

    QTest::mouseClick(w.pb_void, Qt::LeftButton, Qt::NoModifier, QPoint(w.pb_void->width() / 2, 5));
    // A click at x stands for frame x * 600 / width in whole numbers. For an even width the middle
    // is frame 300; an odd one ends just below, hence the tolerance of 1 in the next check.
    const long long expected =
        static_cast<long long>(w.pb_void->width() / 2) * 600 / w.pb_void->width();
    EXPECT_NEAR(expected, 300, 1);
    EXPECT_EQ(w.pb_void->value(), expected);
    // Showing the frame reads it, which moves the source one further.
    EXPECT_EQ(w.cap.next_index(), expected + 1);
    // Frame 300 at 25 frames a second is 12 s.
    EXPECT_EQ(w.lb_now_time->text(), QStringLiteral("当前位置:00:00:12"));

    // Past the last frame: the source stands there, nothing else changes.
    QMouseEvent beyond(QEvent::MouseButtonPress, QPointF(w.pb_void->width(), 5), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    // x equals the width here, giving width * 600 / width = 600, one past the last index of 599.
    w.mousePressEvent_pb_void(&beyond);
    EXPECT_EQ(w.pb_void->value(), expected);
    EXPECT_EQ(w.lb_now_time->text(), QStringLiteral("当前位置:00:00:12"));
}

TEST_F(MainWindow, ProgressBarDoesNothingInWindowCaptureMode) {
    const QString path = dir.file(QStringLiteral("long.avi"));
    ASSERT_TRUE(write_test_video(path, 600, 25, {160, 90}));
    main& w = make_window();
    open_video(path);
    w.rb_rec->setChecked(true);
    QTest::mouseClick(w.pb_void, Qt::LeftButton, Qt::NoModifier, QPoint(w.pb_void->width() / 2, 5));
    // The bar stays at 0 and the source at the frame after the preview, so the click neither moved
    // nor read anything.
    EXPECT_EQ(w.pb_void->value(), 0);
    EXPECT_EQ(w.cap.next_index(), 1);
}

TEST_F(MainWindow, ReinitialisingInWindowCaptureModeKeepsClientAndSource) {
    const QString path = dir.file(QStringLiteral("clip.avi"));
    ASSERT_TRUE(write_test_video(path, 40, 25, {320, 180}));
    main& w = make_window();
    open_video(path);
    // Borrowed for comparing identity; the window goes on owning the object.
    OcrEngine* client = w.bd.get();
    w.rb_rec->setChecked(true);
    w.text = QStringLiteral("x\n");
    w.stop();
    EXPECT_EQ(w.bd.get(), client);
    EXPECT_EQ(token_requests(), 2u);
    // The bar and the text are reset all the same, though the source stays where the preview left
    // it.
    EXPECT_EQ(w.pb_void->maximum(), 100);
    EXPECT_TRUE(w.text.isEmpty());
    EXPECT_EQ(w.cap.next_index(), 1);
}

} // namespace
} // namespace tavrix::test
