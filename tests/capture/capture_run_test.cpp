// Whole runs in window-capture mode: a real window on a private X server, chosen in the picker,
// captured at every tick and read by the OCR stand-in.
#include "capture/capture.h"
#include "capture/hwndlist.h"
#include "capture/window_system_x11.h"
#include "tests/capture/x_server.h"
#include "tests/mainwindow/window_fixture.h"

#include <QLabel>
#include <QTest>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace tavrix::test {
namespace {

using Answer = OcrStandin::Answer;

// The player is 800 x 450, fitted into the display area at 1.6 times its size; its white
// subtitle band at rows 375 to 425 becomes rows 600 to 680, where the settings put the band.
constexpr int kPlayerWidth = 800;
constexpr int kPlayerHeight = 450;
constexpr std::uint32_t kPlayerColour = 0x203060;
constexpr int kBandTop = 600;
constexpr int kBandHeight = 80;

class CaptureRun : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ASSERT_TRUE(server.ok()) << "Xvfb did not start";
        client = std::make_unique<XClient>(server.display());
        ASSERT_TRUE(client->ok());
        auto x11 = make_x11_window_system(server.display().c_str());
        ASSERT_TRUE(x11);
        set_window_system(std::move(x11));
    }

    void TearDown() override {
        WindowFixture::TearDown();
        set_window_system(nullptr);
    }

    xcb_window_t make_player() {
        const xcb_window_t player =
            client->create(40, 30, kPlayerWidth, kPlayerHeight, kPlayerColour);
        client->set_utf8_title(player, "播放器");
        client->set_class(player, "player", "Player");
        const xcb_window_t band = client->create_child(player, 0, 375, kPlayerWidth, 50, 0xffffff);
        client->map(band);
        client->map(player);
        client->sync();
        return player;
    }

    main& capture_mode_window() {
        main& w = make_window();
        w.show();
        w.rb_rec->setChecked(true);
        return w;
    }

    // Chooses the window titled `title` the way the user does: a double-click on the display
    // area away from the band, then one on that window's picture.
    void choose_window(const QString& title) {
        testing::internal::CaptureStdout();
        QTest::mouseDClick(window->lb_show, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        testing::internal::GetCapturedStdout();
        const auto pickers =
            window->lb_show->findChildren<hwndList*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_EQ(pickers.size(), 1);
        hwndList* picker = pickers.front();
        for (int row = 0; row < picker->tabw_hwnd->rowCount(); ++row) {
            QWidget* cell = picker->tabw_hwnd->cellWidget(row, 0);
            auto* label_title = cell->findChild<QLabel*>(QStringLiteral("label_title"));
            if (label_title->text() != title)
                continue;
            QTest::mouseDClick(cell->findChild<QLabel*>(QStringLiteral("label_img")),
                               Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
            return;
        }
        FAIL() << "no row for " << title.toStdString();
    }

    // Runs `ticks` timer ticks at once instead of waiting for the timer, each, as the timer's
    // would, after the answer to the one before.
    void tick(int ticks) {
        for (int i = 0; i < ticks; ++i) {
            window->timeout();
            ASSERT_TRUE(wait_until([this] { return !window->reading.busy(); }));
        }
    }

    // The pictures the stand-in was asked to read, decoded.
    std::vector<cv::Mat> sent_pictures() const {
        std::vector<cv::Mat> pictures;
        for (const auto& request : standin.requests()) {
            if (request.path != OcrStandin::general_path)
                continue;
            const auto form = request.form();
            const auto image = form.find("image");
            if (image == form.end())
                continue;
            const QByteArray jpeg =
                QByteArray::fromBase64(QByteArray::fromStdString(image->second));
            pictures.push_back(cv::imdecode(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()),
                                            cv::IMREAD_COLOR));
        }
        return pictures;
    }

    static QString file_of(xcb_window_t player) {
        return QStringLiteral("outText/外部视频%1.txt").arg(player);
    }

    // elapsed, saved, elapsed: the three lines a pause ends with.
    void expect_pause_lines(const QStringList& lines, const QString& file) {
        ASSERT_EQ(lines.size(), 3);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("用时:")) &&
                    lines[0].endsWith(QStringLiteral("秒")))
            << lines[0].toStdString();
        EXPECT_EQ(lines[1], QStringLiteral("已经将您的字幕存在") + file);
        EXPECT_EQ(lines[2], lines[0]);
    }

    bool wait_for_pause(int ms = 10000) {
        return wait_until([this] { return window->bt_start->text() == QStringLiteral("开始"); },
                          ms);
    }

    Xvfb server;
    std::unique_ptr<XClient> client;
};

TEST_F(CaptureRun, ReadsTheChosenWindowsBandWithoutStampsAndSavesAtThePause) {
    const xcb_window_t player = make_player();
    main& w = capture_mode_window();
    w.cb_recording_time->setChecked(true);
    ASSERT_EQ(w.rec->geometry(), QRect(0, kBandTop, 1280, kBandHeight));

    choose_window(QStringLiteral("播放器"));
    ASSERT_EQ(w.hwnd_video, static_cast<std::intptr_t>(player));
    const QImage shown = w.lb_show->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_EQ(shown.size(), QSize(1280, 720));
    EXPECT_EQ(QColor(shown.pixel(640, 300)), QColor(0x20, 0x30, 0x60));
    EXPECT_EQ(QColor(shown.pixel(640, 640)), QColor(Qt::white));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.lb_show->findChildren<hwndList*>().isEmpty());

    standin.push_answer(Answer::words({"第一句字幕内容"}));
    standin.push_answer(Answer::words({"第一句字幕内容"}));
    standin.push_answer(Answer::words({"另外一句完全不同的话"}));
    standin.push_answer(Answer::words({}));
    w.start();
    EXPECT_EQ(w.bt_start->text(), QStringLiteral("暂停"));
    EXPECT_TRUE(w.timer.isActive());
    EXPECT_EQ(w.timer.interval(), 900);
    testing::internal::CaptureStdout();
    tick(4);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output.find("识字错误!"), std::string::npos) << output;
    w.start();

    EXPECT_FALSE(w.timer.isActive());
    EXPECT_EQ(w.bt_start->text(), QStringLiteral("开始"));
    EXPECT_EQ(recognitions(), 4u);
    EXPECT_EQ(read_file(file_of(player)),
              QStringLiteral("第一句字幕内容\n另外一句完全不同的话\n").toUtf8());
    const QStringList log = log_lines();
    ASSERT_EQ(log.size(), 8) << log.join('|').toStdString();
    // Each accepted text ends in a line break; the empty recognition is one empty paragraph.
    EXPECT_EQ(log.mid(0, 5),
              (QStringList{QStringLiteral("第一句字幕内容"), QString(),
                           QStringLiteral("另外一句完全不同的话"), QString(), QString()}));
    expect_pause_lines(log.mid(5), file_of(player));
    // The capture tick leaves the video controls alone.
    EXPECT_EQ(w.pb_void->value(), 0);

    const std::vector<cv::Mat> pictures = sent_pictures();
    ASSERT_EQ(pictures.size(), 4u);
    for (const cv::Mat& picture : pictures) {
        ASSERT_FALSE(picture.empty());
        EXPECT_EQ(picture.cols, 1280);
        EXPECT_EQ(picture.rows, kBandHeight);
        // Only the white band: any row of the player's colour would pull the mean down.
        const cv::Scalar mean = cv::mean(picture);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_GT(mean[channel], 245.0) << "channel " << channel;
    }
}

TEST_F(CaptureRun, AWindowClosedDuringARunPausesItAndKeepsWhatWasRead) {
    const xcb_window_t player = make_player();
    main& w = capture_mode_window();
    choose_window(QStringLiteral("播放器"));
    ASSERT_EQ(w.hwnd_video, static_cast<std::intptr_t>(player));
    standin.push_answer(Answer::words({"窗口关闭之前的字幕"}));
    standin.set_default_answer(Answer::words({"窗口关闭之前的字幕"}));

    // The real timer drives this run.
    w.start();
    ASSERT_TRUE(wait_until([this] { return recognitions() >= 2; }, 10000));
    testing::internal::CaptureStdout();
    client->destroy(player);
    client->sync();
    const bool paused = wait_for_pause();
    const QString output = QString::fromStdString(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(paused);

    EXPECT_FALSE(w.timer.isActive());
    EXPECT_TRUE(output.contains(QStringLiteral("截图失败! %1 ").arg(player)))
        << output.toStdString();
    EXPECT_EQ(read_file(file_of(player)), QStringLiteral("窗口关闭之前的字幕\n").toUtf8());
    const QStringList log = log_lines();
    ASSERT_EQ(log.size(), 6) << log.join('|').toStdString();
    EXPECT_EQ(log.mid(0, 3), (QStringList{QStringLiteral("窗口关闭之前的字幕"), QString(),
                                          QStringLiteral("无法截取所选窗口,已暂停")}));
    expect_pause_lines(log.mid(3), file_of(player));

    // The tool goes on: Start again pauses at once for the same reason, and the file keeps
    // the text read before the window went.
    const std::size_t before = recognitions();
    w.start();
    ASSERT_TRUE(wait_for_pause());
    EXPECT_EQ(recognitions(), before);
    EXPECT_EQ(log_lines().count(QStringLiteral("无法截取所选窗口,已暂停")), 2);
    EXPECT_EQ(read_file(file_of(player)), QStringLiteral("窗口关闭之前的字幕\n").toUtf8());
}

TEST_F(CaptureRun, StartWithoutAChosenWindowPausesAtTheFirstTick) {
    make_player();
    main& w = capture_mode_window();
    ASSERT_EQ(w.hwnd_video, 0);
    standin.set_default_answer(Answer::words({"不该出现"}));

    w.start();
    EXPECT_EQ(w.timer.interval(), 900);
    testing::internal::CaptureStdout();
    const bool paused = wait_for_pause();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(paused);

    EXPECT_FALSE(w.timer.isActive());
    EXPECT_EQ(recognitions(), 0u);
    // Nothing was read: no file is written and none is claimed.
    EXPECT_FALSE(QFile::exists(QStringLiteral("outText/外部视频0.txt")));
    const QStringList log = log_lines();
    ASSERT_EQ(log.size(), 4) << log.join('|').toStdString();
    EXPECT_EQ(log[0], QStringLiteral("没有选择窗口,已暂停"));
    EXPECT_EQ(log[2], QStringLiteral("没有识别到字幕,没有写入字幕文件"));
}

TEST_F(CaptureRun, SwitchingToWindowCaptureDuringARunKeepsTheStepInterval) {
    const xcb_window_t player = make_player();
    // A blue video, so that a crop of it cannot pass for the player's white band.
    const QString video = dir.file(QStringLiteral("long.avi"));
    ASSERT_TRUE(write_test_video(video, 250, 25, {320, 180},
                                 [](int, cv::Mat& frame) { frame.setTo(cv::Scalar(255, 0, 0)); }));
    main& w = make_window();
    w.show();
    open_video(video);
    w.rb_rec->setChecked(true);
    choose_window(QStringLiteral("播放器"));
    ASSERT_EQ(w.hwnd_video, static_cast<std::intptr_t>(player));
    w.rb_void->setChecked(true);
    w.ed_step->setText(QStringLiteral("40"));
    standin.set_default_answer(Answer::words({"窗口里的字幕"}));

    w.start();
    w.rb_rec->setChecked(true);
    ASSERT_TRUE(wait_until([this] { return recognitions() >= 3; }, 10000));
    EXPECT_EQ(w.timer.interval(), 40);
    EXPECT_TRUE(w.timer.isActive());
    w.start();

    // Every tick read the window, none the video.
    EXPECT_EQ(w.pb_void->value(), 0);
    for (const cv::Mat& picture : sent_pictures()) {
        ASSERT_FALSE(picture.empty());
        EXPECT_EQ(picture.size(), cv::Size(1280, kBandHeight));
        EXPECT_GT(cv::mean(picture)[2], 245.0);
    }
    EXPECT_EQ(read_file(file_of(player)), QStringLiteral("窗口里的字幕\n").toUtf8());
}

TEST_F(CaptureRun, ReinitialisingInWindowCaptureKeepsTheLastClient) {
    const xcb_window_t player = make_player();
    main& w = capture_mode_window();
    ASSERT_EQ(token_requests(), 1u); // made by the start-up in internal-video mode
    choose_window(QStringLiteral("播放器"));
    ASSERT_EQ(w.hwnd_video, static_cast<std::intptr_t>(player));
    standin.set_default_answer(Answer::words({"旧客户端读到的"}));

    w.start();
    tick(1);
    w.stop();
    EXPECT_EQ(w.bt_start->text(), QStringLiteral("开始"));
    EXPECT_TRUE(w.text.isEmpty());
    EXPECT_EQ(token_requests(), 1u);
    EXPECT_EQ(w.pb_void->maximum(), 100);

    w.start();
    tick(1);
    EXPECT_EQ(token_requests(), 1u);
    EXPECT_EQ(recognitions(), 2u);
    // Emptied by the re-initialisation, the same text is new again and the client still works.
    EXPECT_EQ(w.text, QStringLiteral("旧客户端读到的\n"));
    for (const auto& request : standin.requests()) {
        if (request.path == OcrStandin::general_path)
            EXPECT_EQ(request.param("access_token"), std::vector<std::string>{standin.token()});
    }
    w.start();

    // In internal-video mode the re-initialisation does make a new client.
    w.rb_void->setChecked(true);
    w.stop();
    EXPECT_EQ(token_requests(), 2u);
}

} // namespace
} // namespace tavrix::test
