/*
 * Drives the band, a strip across the display area of the main window, with made-up mouse and key
 * events, and checks its geometry, focus, cursor and what reaches the settings file. Each test
 * opens a window from saved settings through the Band fixture. A left press starts a drag, moves
 * shift the band, and the release ends the drag and saves. Keys change the height but leave saving
 * to the next release. Where a save would write equal values, the file is deleted first, since its
 * bytes could not show the write.
 */
#include "settings_fixture.h"

#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTest>
#include <vector>

namespace tavrix {
namespace {

using test::saved_bytes;

// A move with the given buttons held, delivered like one from the window system.
void move_mouse(QWidget* widget, QPoint pos, Qt::MouseButtons held) {
    // pos is relative to the widget as it stands now, so the same pos means another global point
    // once the widget has moved. A move is caused by no button, hence NoButton before the held
    // ones.
    QMouseEvent event(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, held,
                      Qt::NoModifier);
    // sendEvent runs the handlers before it returns, so the geometry can be checked right after.
    QApplication::sendEvent(widget, &event);
}

class Band : public test::WindowTest {
protected:
    // The reference must not be used after window.reset(), which destroys the window.
    main& open_with_band(int top, int height) {
        return open_window_with(saved_bytes(QStringLiteral("ak"), top, height));
    }
    Qt::CursorShape cursor() const { return window->cursor().shape(); }
};

TEST_F(Band, IsPlacedAndStyledFromTheSettings) {
    main& w = open_with_band(123, 45);
    ASSERT_NE(w.rec, nullptr);
    EXPECT_EQ(w.rec->parentWidget(), w.lb_show);
    // Only top and height come from the settings; the left edge and the width do not.
    EXPECT_EQ(w.rec->geometry(), QRect(0, 123, 1280, 45));
    EXPECT_TRUE(w.rec->text().isEmpty());
    EXPECT_EQ(
        w.rec->styleSheet(),
        QStringLiteral("background:rgba(10,10,255,0.1);border:3px solid rgba(255, 0, 0,0.5);"));
    EXPECT_EQ(w.rec->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(w.toolTip(), QStringLiteral("按住鼠标可以拖动位置,按+号增大范围,按-号减小范围"));
    // With no tooltip of its own, the band lets Qt pass the request on to its parents.
    EXPECT_TRUE(w.rec->toolTip().isEmpty());
    EXPECT_FALSE(w.rec_drag);
}

TEST_F(Band, ClickGivesTheBandTheKeyboardFocus) {
    main& w = open_with_band(300, 80);
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // Focus starts in another field, so the click has to take it away. hasFocus() is true only in
    // an active window, hence the wait above.
    w.ed_ak->setFocus();
    QTest::mouseClick(w.rec, Qt::LeftButton, {}, QPoint(100, 40));
    EXPECT_TRUE(w.rec->hasFocus());
}

// One drag from a given band to its expected top. Each y is relative to the band where the
// previous move left it, so equal values keep moving it. moves_y must not be empty, as the release
// uses its last value.
struct DragCase {
    const char* name;
    int top;
    int height;
    std::vector<int> moves_y; // cursor y within the band for each move
    int expected_top;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in place of the raw bytes
// of the struct.
void PrintTo(const DragCase& c, std::ostream* os) {
    *os << c.name;
}

class BandDrag : public Band, public testing::WithParamInterface<DragCase> {};

TEST_P(BandDrag, CentreFollowsTheCursorWithinTheDisplay) {
    const DragCase& c = GetParam();
    main& w = open_with_band(c.top, c.height);
    // A loaded band is brought into the display; the + key can still make one taller.
    w.rec->setGeometry(0, c.top, 1280, c.height);
    QTest::mousePress(w.rec, Qt::LeftButton, {}, QPoint(200, c.height / 2));
    EXPECT_TRUE(w.rec_drag);
    EXPECT_EQ(cursor(), Qt::OpenHandCursor);
    for (const int y : c.moves_y)
        move_mouse(w.rec, QPoint(200, y), Qt::LeftButton);
    EXPECT_EQ(w.rec->geometry(), QRect(0, c.expected_top, 1280, c.height));
    // Moving alone saves nothing; the release does.
    EXPECT_EQ(settings_bytes(), saved_bytes(QStringLiteral("ak"), c.top, c.height));

    // The release does not move the band again: in moves_add_up it comes at y 60, and counted as
    // one more move it would end at 380 instead of 360.
    QTest::mouseRelease(w.rec, Qt::LeftButton, {}, QPoint(200, c.moves_y.back()));
    EXPECT_FALSE(w.rec_drag);
    EXPECT_EQ(cursor(), Qt::ArrowCursor);
    EXPECT_EQ(settings_bytes(), saved_bytes(QStringLiteral("ak"), c.expected_top, c.height));

    // Once released, moves leave the band alone.
    move_mouse(w.rec, QPoint(200, 0), Qt::NoButton);
    EXPECT_EQ(w.rec->y(), c.expected_top);
}

// Each move gives top + y - height / 2 with whole-number division: 300 + 10 - 40 = 270, and for
// height 81 also 300 + 0 - 40 = 260. A negative result becomes 0; otherwise a result above 720 -
// height becomes 720 - height. Only one of the two limits applies, which shows in bands taller
// than the display: 0 + 500 - 400 = 100 ends at -80, while -80 + 400 - 400 = -80 ends at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BandDrag,
    testing::Values(DragCase{"follows_centre", 300, 80, {10}, 270},
                    DragCase{"odd_height_halved_down", 300, 81, {0}, 260},
                    DragCase{"moves_add_up", 300, 80, {60, 60, 60}, 360},
                    DragCase{"stops_at_top", 100, 80, {-500}, 0},
                    DragCase{"stops_at_bottom", 600, 80, {500}, 640},
                    DragCase{"reaches_bottom_exactly", 600, 80, {80}, 640},
                    DragCase{"from_outside_the_display", 5000, 80, {40}, 640},
                    DragCase{"full_height_band", 0, 720, {400}, 0},
                    DragCase{"tall_band_above_goes_to_zero", 0, 800, {100}, 0},
                    DragCase{"tall_band_below_ends_at_bottom", 0, 800, {500}, -80},
                    DragCase{"tall_band_at_negative_top_goes_to_zero", -80, 800, {400}, 0}),
    [](const testing::TestParamInfo<DragCase>& info) { return std::string(info.param.name); });

TEST_F(Band, RightButtonDragDoesNotMoveButReleaseSaves) {
    main& w = open_with_band(300, 80);
    QTest::mousePress(w.rec, Qt::RightButton, {}, QPoint(200, 40));
    EXPECT_FALSE(w.rec_drag);
    // With the left button this move would put the top at 300 + 300 - 40 = 560.
    move_mouse(w.rec, QPoint(200, 300), Qt::RightButton);
    EXPECT_EQ(w.rec->y(), 300);
    ASSERT_TRUE(QFile::remove(settings_file_name()));
    QTest::mouseRelease(w.rec, Qt::RightButton, {}, QPoint(200, 300));
    EXPECT_EQ(settings_bytes(), saved_bytes(QStringLiteral("ak"), 300, 80));
}

TEST_F(Band, ClickWithoutMoveRewritesUnchangedValues) {
    main& w = open_with_band(300, 80);
    ASSERT_TRUE(QFile::remove(settings_file_name()));
    QTest::mousePress(w.rec, Qt::LeftButton, {}, QPoint(200, 40));
    EXPECT_FALSE(QFileInfo::exists(settings_file_name())); // a press alone saves nothing
    QTest::mouseRelease(w.rec, Qt::LeftButton, {}, QPoint(200, 40));
    EXPECT_EQ(settings_bytes(), saved_bytes(QStringLiteral("ak"), 300, 80));
}

TEST_F(Band, DoubleClickStaysOnTheBandAndSavesOnceMore) {
    main& w = open_with_band(600, 80);
    const QPoint on_band(640, 40);
    QTest::mousePress(w.rec, Qt::LeftButton, {}, on_band);
    QTest::mouseRelease(w.rec, Qt::LeftButton, {}, on_band);
    ASSERT_TRUE(QFile::remove(settings_file_name()));
    // This sends the double click without its release: the drag is still on and no file is there
    // until the release below.
    QTest::mouseDClick(w.rec, Qt::LeftButton, {}, on_band);
    EXPECT_TRUE(w.rec_drag); // the second click is one more press on the band
    EXPECT_FALSE(QFileInfo::exists(settings_file_name()));
    QTest::mouseRelease(w.rec, Qt::LeftButton, {}, on_band);
    EXPECT_EQ(settings_bytes(), saved_bytes(QStringLiteral("ak"), 600, 80));
    // Qt hands a mouse event that a child ignores to its parent, so a double click let through by
    // the band would reach lb_show and ask for a file.
    EXPECT_EQ(file_dialogs, 0);

    // Outside the band the display area does ask for a file, so the count above means something.
    QTest::mouseDClick(w.lb_show, Qt::LeftButton, {}, QPoint(640, 100));
    EXPECT_EQ(file_dialogs, 1);
}

TEST_F(Band, KeysChangeTheHeightOnlyAndSaveNothing) {
    main& w = open_with_band(300, 80);
    const QByteArray before = settings_bytes();
    const struct {
        Qt::Key key;
        int height;
    } steps[] = {{Qt::Key_Plus, 85}, {Qt::Key_Equal, 90},      {Qt::Key_Minus, 85},
                 {Qt::Key_A, 85},    {Qt::Key_Underscore, 80}, {Qt::Key_Space, 80},
                 {Qt::Key_Plus, 85}};
    // Each step is 5 pixels. Equal and underscore act like plus and minus, so Shift makes no
    // difference; other keys do nothing.
    for (const auto& step : steps) {
        QTest::keyClick(w.rec, step.key);
        EXPECT_EQ(w.rec->geometry(), QRect(0, 300, 1280, step.height)) << step.key;
    }
    EXPECT_EQ(settings_bytes(), before);
    // Closing without a later release or edit keeps the height from before the keys.
    window.reset();
    EXPECT_EQ(settings_bytes(), saved_bytes(QStringLiteral("ak"), 300, 80));
}

TEST_F(Band, PlusGrowsPastTheBottomAndMinusStopsAtZero) {
    main& w = open_with_band(700, 8);
    w.rec->setGeometry(0, 700, 1280, 8);
    QTest::keyClick(w.rec, Qt::Key_Plus);
    EXPECT_EQ(w.rec->geometry(), QRect(0, 700, 1280, 13)); // no move back into the display
    // From 13 the height goes to 8, 3, 0 and 0. It stops at 0 and does not remember -2, so the
    // next plus gives 5 and not 3.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(w.rec, Qt::Key_Minus);
    EXPECT_EQ(w.rec->geometry(), QRect(0, 700, 1280, 0));
    QTest::keyClick(w.rec, Qt::Key_Plus);
    EXPECT_EQ(w.rec->height(), 5);
}

TEST_F(Band, KeyResizeReachesTheFileWithTheNextRelease) {
    main& w = open_with_band(300, 80);
    QTest::keyClick(w.rec, Qt::Key_Plus);
    // The click is off the centre of the band, yet the top stays 300: only a move shifts it, and
    // the release saves the height the key made.
    QTest::mouseClick(w.rec, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(settings_bytes(), saved_bytes(QStringLiteral("ak"), 300, 85));
}

} // namespace
} // namespace tavrix
