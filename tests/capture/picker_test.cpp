/*
 * Drives the window picker through the real main window with simulated double-clicks, while a fake
 * window system supplies the windows and their pictures. Each test lays down the windows first,
 * switches the main window to capture mode, opens the picker and then clicks in one of its cells.
 * The outcome is read from hwnd_video, the picture in the display area, the number of captures and
 * whether the picker still exists. Changing the fake between opening and clicking plays a window
 * that vanishes or comes back.
 */
#include "capture/capture.h"
#include "capture/hwndlist.h"
#include "tests/capture/fake_window_system.h"
#include "tests/mainwindow/window_fixture.h"

#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QTest>

namespace tavrix::test {
namespace {

// The main window in window-capture mode over a window system the test lays down.
class Picker : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        auto fake = std::make_unique<FakeWindowSystem>();
        // Taken before the move below hands the fake over; the tests go on changing it through
        // this pointer.
        windows = fake.get();
        set_window_system(std::move(fake));
    }

    void TearDown() override {
        // Hands the fake back for deletion, so `windows` must not be used from here on.
        set_window_system(nullptr);
        WindowFixture::TearDown();
    }

    main& capture_mode_window() {
        main& w = make_window();
        w.show();
        w.rb_rec->setChecked(true);
        return w;
    }

    // Opens the picker the way the user does: a double-click on the display area.
    hwndList* open_picker(main& w) {
        // Keeps whatever the click prints out of the test's own output.
        testing::internal::CaptureStdout();
        QTest::mouseDClick(w.lb_show, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        testing::internal::GetCapturedStdout();
        // Only direct children count, and the last is the one added most recently. Null means that
        // the double-click opened no picker, which the tests check before going on.
        const auto pickers =
            w.lb_show->findChildren<hwndList*>(QString(), Qt::FindDirectChildrenOnly);
        return pickers.isEmpty() ? nullptr : pickers.back();
    }

    // Finds a label by its object name within the cell of a row; null when the row has no cell or
    // the cell no such label.
    static QLabel* cell_label(hwndList* picker, int row, const char* name) {
        QWidget* cell = picker->tabw_hwnd->cellWidget(row, 0);
        return cell ? cell->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
    }

    static bool destroyed(const QPointer<hwndList>& picker) {
        // A widget given to deleteLater lives until its delete event is handled. No event loop
        // runs here to do that, so the pending ones are delivered by hand before the pointer is
        // looked at.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return picker.isNull();
    }

    // Not owned: the fake belongs to the window system set in SetUp.
    FakeWindowSystem* windows = nullptr;
};

TEST_F(Picker, CoversTheDisplayAreaWithOneRowPerListedWindow) {
    windows->windows = {
        FakeWindowSystem::app_window(101, "Player"), FakeWindowSystem::app_window(102, "Hidden"),
        FakeWindowSystem::app_window(103, "Editor"), FakeWindowSystem::app_window(104, "Closing")};
    // The hidden window must get no row, while "Closing", which has no picture below, must still
    // get one: four windows, three rows.
    windows->windows[1].visible = false;
    // The colour arguments run blue, green, red, so this picture is red and the next one green.
    windows->pictures[101] = FakeWindowSystem::plain(800, 600, 0, 0, 255);
    windows->pictures[103] = FakeWindowSystem::plain(300, 50, 0, 255, 0);
    main& w = capture_mode_window();

    hwndList* picker = open_picker(w);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->objectName(), "hwndList");
    EXPECT_EQ(picker->parentWidget(), w.lb_show);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->geometry(), QRect(0, 0, 1280, 720));
    EXPECT_TRUE(picker->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(picker->isWindow());
    EXPECT_EQ(picker->layout()->contentsMargins(), QMargins());
    EXPECT_EQ(picker->layout()->spacing(), 0);
    EXPECT_EQ(picker->tabw_hwnd->geometry(), picker->rect());
    EXPECT_TRUE(picker->tabw_hwnd->horizontalHeader()->isHidden());
    EXPECT_FALSE(picker->tabw_hwnd->verticalHeader()->isHidden());

    ASSERT_EQ(picker->tabw_hwnd->columnCount(), 1);
    ASSERT_EQ(picker->tabw_hwnd->rowCount(), 3);
    EXPECT_EQ(picker->tabw_hwnd->columnWidth(0), 1280);
    const QStringList titles = {"Player", "Editor", "Closing"};
    // In row order. The last size is that of the placeholder, which fills a row: 1280 wide and 100
    // high.
    const QList<QSize> pictures = {{800, 600}, {300, 50}, {1280, 100}};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(picker->tabw_hwnd->rowHeight(row), 100);
        QLabel* img = cell_label(picker, row, "label_img");
        QLabel* title = cell_label(picker, row, "label_title");
        ASSERT_NE(img, nullptr);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), titles[row]);
        EXPECT_EQ(title->pos(), QPoint(2, 2));
        EXPECT_EQ(img->pos(), QPoint(0, 0));
        EXPECT_EQ(img->pixmap(Qt::ReturnByValue).size(), pictures[row]);
        // The picture is shown at full size, its top-left part in the row.
        EXPECT_EQ(img->size(), pictures[row]);
        EXPECT_TRUE(img->hasScaledContents());
        EXPECT_EQ(img->styleSheet(), "#label_img:hover{border: 3px solid rgb(255, 0, 0);}");
    }
    // The picture of the row that could not be captured is a dark placeholder.
    const QImage placeholder =
        cell_label(picker, 2, "label_img")->pixmap(Qt::ReturnByValue).toImage();
    // Only asks for a dark grey value, not for one exact colour.
    EXPECT_LT(qGray(placeholder.pixel(10, 10)), 64);
    EXPECT_EQ(
        QColor(cell_label(picker, 0, "label_img")->pixmap(Qt::ReturnByValue).toImage().pixel(5, 5)),
        QColor(255, 0, 0));
}

TEST_F(Picker, ShowsTitlesAsPlainText) {
    windows->windows = {FakeWindowSystem::app_window(7, "<b>x</b>")};
    windows->pictures[7] = FakeWindowSystem::plain(100, 100, 9, 9, 9);
    main& w = capture_mode_window();
    hwndList* picker = open_picker(w);
    ASSERT_NE(picker, nullptr);
    QLabel* title = cell_label(picker, 0, "label_title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "<b>x</b>");
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    // Read as markup the label would need the room of one bold letter only.
    EXPECT_GE(title->sizeHint().width(), title->fontMetrics().horizontalAdvance("<b>x</b>"));
}

// The title label lies over the picture, so a click on it must not pass for a click on the picture
// beneath.
TEST_F(Picker, ADoubleClickOnTheTitleChoosesNothing) {
    windows->windows = {FakeWindowSystem::app_window(7, "Player")};
    windows->pictures[7] = FakeWindowSystem::plain(640, 360, 0, 0, 255);
    main& w = capture_mode_window();
    QPointer<hwndList> picker = open_picker(w);
    ASSERT_NE(picker, nullptr);
    // Counted after opening, because filling the list takes captures of its own.
    const int captures = windows->captures;

    QTest::mouseDClick(cell_label(picker, 0, "label_title"), Qt::LeftButton, Qt::NoModifier,
                       QPoint(3, 3));

    EXPECT_EQ(w.hwnd_video, 0);
    EXPECT_EQ(windows->captures, captures);
    ASSERT_FALSE(destroyed(picker));
    EXPECT_TRUE(picker->isVisible());
}

// Runs twice on one main window, so the second round also shows that an earlier choice can be
// replaced, and that the right button chooses as well as the left.
TEST_F(Picker, ADoubleClickOnThePictureChoosesTheWindowAndClosesThePicker) {
    windows->windows = {FakeWindowSystem::app_window(7, "Player"),
                        FakeWindowSystem::app_window(8, "Other")};
    windows->pictures[7] = FakeWindowSystem::plain(800, 600, 0, 0, 255);
    // Fitting into 1280 x 720 keeps the proportions. 800 x 600 grows by 1.2, limited by the
    // height, to 960 x 720; 1920 x 1080 shrinks by two thirds to 1280 x 720.
    windows->pictures[8] = FakeWindowSystem::plain(1920, 1080, 255, 0, 0);
    main& w = capture_mode_window();
    w.text = QStringLiteral("read so far\n");

    for (const auto& [row, hwnd, button, size, colour] :
         {std::tuple{0, 7, Qt::LeftButton, QSize(960, 720), QColor(255, 0, 0)},
          std::tuple{1, 8, Qt::RightButton, QSize(1280, 720), QColor(0, 0, 255)}}) {
        SCOPED_TRACE(hwnd);
        QPointer<hwndList> picker = open_picker(w);
        ASSERT_NE(picker, nullptr);
        const int captures = windows->captures;

        QTest::mouseDClick(cell_label(picker, row, "label_img"), button, Qt::NoModifier,
                           QPoint(10, 10));

        // Exactly one new capture: the picture shown is taken at the choice, not reused from the
        // list.
        EXPECT_EQ(windows->captures, captures + 1);
        EXPECT_EQ(w.hwnd_video, hwnd);
        const QPixmap shown = w.lb_show->pixmap(Qt::ReturnByValue);
        EXPECT_EQ(shown.size(), size);
        EXPECT_EQ(QColor(shown.toImage().pixel(size.width() / 2, 100)), colour);
        EXPECT_TRUE(destroyed(picker));
        EXPECT_TRUE(w.rec->isVisible());
        // Choosing a window leaves the text read so far alone.
        EXPECT_EQ(w.text, "read so far\n");
    }
}

TEST_F(Picker, AWindowGoneAtTheChoiceLeavesThePickerOpenAndTheChoiceAsItWas) {
    windows->windows = {FakeWindowSystem::app_window(7, "Player")};
    windows->pictures[7] = FakeWindowSystem::plain(640, 360, 0, 0, 255);
    main& w = capture_mode_window();
    // Stands for an earlier choice. Being neither 0 nor 7, it tells a choice left alone from one
    // that was reset or replaced.
    w.hwnd_video = 99;
    QPointer<hwndList> picker = open_picker(w);
    ASSERT_NE(picker, nullptr);
    // The row is already listed with its picture; from here on the fake's capture of window 7
    // fails with "window gone".
    windows->pictures.clear();

    testing::internal::CaptureStdout();
    QTest::mouseDClick(cell_label(picker, 0, "label_img"), Qt::LeftButton, Qt::NoModifier,
                       QPoint(10, 10));
    const QString output = QString::fromStdString(testing::internal::GetCapturedStdout());

    EXPECT_EQ(w.hwnd_video, 99);
    // The failure is reported once, on a single line that carries the window's handle.
    EXPECT_EQ(output.count('\n'), 1);
    EXPECT_TRUE(output.startsWith("截图失败! 7 ")) << output.toStdString();
    // Must hold before the next line uses the picker, which would otherwise be gone.
    ASSERT_FALSE(destroyed(picker));
    EXPECT_TRUE(picker->isVisible());
}

TEST_F(Picker, AWindowThatCouldNotBeCapturedWhileListingCanStillBeChosen) {
    windows->windows = {FakeWindowSystem::app_window(7, "Busy")};
    main& w = capture_mode_window();
    QPointer<hwndList> picker = open_picker(w);
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(picker->tabw_hwnd->rowCount(), 1);
    EXPECT_EQ(cell_label(picker, 0, "label_title")->text(), "Busy");

    // The picture arrives only after listing, so the row still shows the placeholder when it is
    // clicked, and the choice succeeds through its own capture.
    windows->pictures[7] = FakeWindowSystem::plain(1280, 720, 0, 255, 0);
    QTest::mouseDClick(cell_label(picker, 0, "label_img"), Qt::LeftButton, Qt::NoModifier,
                       QPoint(10, 10));
    EXPECT_EQ(w.hwnd_video, 7);
    EXPECT_TRUE(destroyed(picker));
}

TEST_F(Picker, AWindowTooThinToFitIsNotChosen) {
    windows->windows = {FakeWindowSystem::app_window(7, "Ribbon")};
    // Fitted to a width of 1280 the scale is 0.32, which leaves a height of 0.32 pixels: no whole
    // row to show.
    windows->pictures[7] = FakeWindowSystem::plain(4000, 1, 0, 0, 255);
    main& w = capture_mode_window();
    QPointer<hwndList> picker = open_picker(w);
    ASSERT_NE(picker, nullptr);

    testing::internal::CaptureStdout();
    // Clicks at the very corner because the label is as large as its picture, here one pixel high;
    // the (10, 10) of the other tests would miss it.
    QTest::mouseDClick(cell_label(picker, 0, "label_img"), Qt::LeftButton, Qt::NoModifier,
                       QPoint(0, 0));
    const QString output = QString::fromStdString(testing::internal::GetCapturedStdout());

    // Capturing works here, so it is the fitting that must turn the choice down: nothing is
    // chosen, one line is printed and the picker stays.
    EXPECT_EQ(w.hwnd_video, 0);
    EXPECT_EQ(output.count('\n'), 1);
    EXPECT_FALSE(destroyed(picker));
}

} // namespace
} // namespace tavrix::test
