/*
 * Checks the taskbar filter, the PNG encoder and window capture against a fake window system, so
 * no desktop is needed. One table of windows, built by filter_cases, feeds both the test that
 * filters a window at a time and the test that lists them all. The code under test reports on
 * standard output, so most tests bracket their calls with CaptureStdout and GetCapturedStdout,
 * which must come in pairs, and several then compare the text. The last test swaps the window
 * system shared by the whole process and must put it back.
 */
#include "capture/capture.h"
#include "tests/capture/fake_window_system.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace tavrix {
namespace {

using test::FakeWindowSystem;

// Empty parts are dropped, so the line feed that ends the last line adds no entry, and no output
// at all gives an empty list.
QStringList output_lines(const std::string& output) {
    return QString::fromStdString(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// One window and whether the filter should let it through. The name only labels failures.
struct FilterCase {
    const char* name;
    WindowFacts window;
    bool listed;
};

// Works on its own copy of the facts, so a case can alter one field of a ready-made window. The
// change is a plain function pointer, so a lambda passed here cannot capture anything.
WindowFacts with(WindowFacts facts, void (*change)(WindowFacts&)) {
    change(facts);
    return facts;
}

std::vector<FilterCase> filter_cases() {
    const auto app = [](std::intptr_t handle, const char* title,
                        const char* class_name = "AppClass") {
        return FakeWindowSystem::app_window(handle, title, class_name);
    };
    // Excluded names stand beside near misses such as another case, a suffix or a longer title,
    // which must be listed. That pins the match to the whole string, case included. Handles differ
    // from row to row because the list test tells windows apart by handle.
    std::vector<FilterCase> cases = {
        {"plain application window", app(11, "Notepad"), true},
        {"Chinese title", app(12, "字幕播放器 - 第1集"), true},
        {"hidden", with(app(13, "Hidden"), [](WindowFacts& w) { w.visible = false; }), false},
        {"tool window", with(app(14, "Palette"), [](WindowFacts& w) { w.tool_window = true; }),
         false},
        {"owned", with(app(15, "Dialog"), [](WindowFacts& w) { w.owner = 11; }), false},
        {"empty title", app(16, ""), false},
        {"Program Manager", app(17, "Program Manager"), false},
        {"Program Manager 2", app(18, "Program Manager 2"), true},
        {"program manager in lower case", app(19, "program manager"), true},
        {"title inside a longer one", app(20, "My Program Manager"), true},
        {"Microsoft Text Input Application", app(21, "Microsoft Text Input Application"), false},
        {"class WorkerW", app(22, "Desktop", "WorkerW"), false},
        {"class workerw", app(23, "Desktop", "workerw"), true},
        {"class WorkerW2", app(24, "Desktop", "WorkerW2"), true},
    };
    // Starts above the handles 11 to 24 used in the table; the six classes below take 100 to 105.
    std::intptr_t handle = 100;
    for (const char* excluded :
         {"Windows.UI.Core.CoreWindow", "ApplicationFrameWindow", "NavPluginMainWndClass",
          "DummyDWMListenerWindow", "EdgeUiInputTopWndClass", "WorkerW"}) {
        // The title is the same for all six, so the class name is what each case puts to the test.
        // It also serves as the case's name.
        cases.push_back({excluded, app(handle++, "Some window", excluded), false});
    }
    return cases;
}

TEST(TaskbarWindows, ListsOnlyWhatATaskbarShowsAndWritesOneLinePerListedWindow) {
    for (const FilterCase& c : filter_cases()) {
        SCOPED_TRACE(c.name);
        // A fresh list for each case, so that the size check below counts this window alone.
        WindowList list;
        testing::internal::CaptureStdout();
        const bool go_on = taskbar_windows(c.window, list);
        const QStringList lines = output_lines(testing::internal::GetCapturedStdout());

        // True for rejected windows too: the result does not tell whether the window was listed.
        EXPECT_TRUE(go_on);
        if (!c.listed) {
            EXPECT_TRUE(list.empty());
            EXPECT_TRUE(lines.isEmpty());
            continue;
        }
        // Asserted rather than expected, because the lines below index the first element.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].hwnd, c.window.handle);
        EXPECT_EQ(list[0].title, QString::fromStdString(c.window.title));
        EXPECT_EQ(list[0].class_name, QString::fromStdString(c.window.class_name));
        ASSERT_EQ(lines.size(), 1);
        // Handle, title and class with single spaces between them, for example "11 Notepad
        // AppClass".
        EXPECT_EQ(lines[0], QString::number(c.window.handle) + " " +
                                QString::fromStdString(c.window.title) + " " +
                                QString::fromStdString(c.window.class_name));
    }
}

TEST(TaskbarWindows, AppendsToTheListBeingBuilt) {
    // Starts with one record, which must stay in front of the new one.
    WindowList list{{5, "Earlier", "Cls"}};
    testing::internal::CaptureStdout();
    taskbar_windows(FakeWindowSystem::app_window(6, "Later"), list);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].hwnd, 5);
    EXPECT_EQ(list[1].hwnd, 6);
}

TEST(TaskbarWindows, ATitleWithLineBreaksStaysOneDiagnosticLine) {
    WindowList list;
    testing::internal::CaptureStdout();
    taskbar_windows(FakeWindowSystem::app_window(7, "first\nsecond\r\nthird"), list);
    const QStringList lines = output_lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 1);
    // Each line break character becomes one space: "\n" gives one, "\r\n" gives two, hence the
    // double space before "third".
    EXPECT_EQ(lines[0], "7 first second  third AppClass");
    // The record keeps the title as the window has it.
    EXPECT_EQ(list.at(0).title, "first\nsecond\r\nthird");
}

TEST(ListWindows, KeepsTheOrderOfTheWindowSystemAndFiltersEveryWindow) {
    FakeWindowSystem system;
    for (const FilterCase& c : filter_cases())
        system.windows.push_back(c.window);
    testing::internal::CaptureStdout();
    const WindowList list = list_windows(system);
    testing::internal::GetCapturedStdout();

    // Taken from the same table in the same order, which gives 11, 12, 18, 19, 20, 23, 24.
    // Comparing whole vectors catches a wrong order as well as a missing or extra window.
    std::vector<std::intptr_t> expected;
    for (const FilterCase& c : filter_cases()) {
        if (c.listed)
            expected.push_back(c.window.handle);
    }
    std::vector<std::intptr_t> handles;
    for (const WindowRecord& record : list)
        handles.push_back(record.hwnd);
    EXPECT_EQ(handles, expected);
}

TEST(EncodePng, WritesAnRgbPictureOfTheFirstThreeBytesOfEachPixel) {
    RawImage raw;
    raw.width = 3;
    raw.height = 2;
    // Blue, green, red, filler per pixel; each pixel differs so that a swap or a shift shows.
    raw.bgrx = {1,  2,  3,  9, 10, 20, 30, 9, 40, 50, 60, 9,
                70, 80, 90, 9, 11, 22, 33, 9, 44, 55, 66, 9};
    const auto png = encode_png(raw);
    ASSERT_TRUE(png);
    // The PNG signature takes 8 bytes, the IHDR length and type 8, width and height 8 and the bit
    // depth 1, so the colour type is at offset 25.
    ASSERT_GT(png->size(), 26);
    EXPECT_TRUE(png->startsWith("\x89PNG"));
    // IHDR colour type 2: truecolour without alpha.
    EXPECT_EQ(static_cast<int>(png->at(25)), 2);

    const std::vector<std::uint8_t> bytes(png->begin(), png->end());
    // IMREAD_UNCHANGED keeps the channels of the file; an alpha channel would show as a fourth one
    // in the type check.
    const cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(decoded.type(), CV_8UC3);
    ASSERT_EQ(decoded.cols, 3);
    ASSERT_EQ(decoded.rows, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // Rows follow each other without padding, 4 bytes a pixel: x 2, y 1 starts at (1 * 3 +
            // 2) * 4 = 20, which holds 44, 55, 66. OpenCV decodes to blue, green, red, so the
            // bytes compare in the order they have.
            const std::uint8_t* p = &raw.bgrx[static_cast<std::size_t>((y * 3 + x) * 4)];
            EXPECT_EQ(decoded.at<cv::Vec3b>(y, x), cv::Vec3b(p[0], p[1], p[2]))
                << "at " << x << "," << y;
        }
    }
}

TEST(EncodePng, RefusesPixelsThatDoNotFillTheImage) {
    RawImage raw = FakeWindowSystem::plain(4, 4, 1, 2, 3);
    // A 4 by 4 image needs 4 * 4 * 4 = 64 bytes; a single missing byte must be enough for a
    // refusal.
    raw.bgrx.pop_back();
    EXPECT_FALSE(encode_png(raw));
    EXPECT_FALSE(encode_png(RawImage{}));
}

TEST(GetWindowImg, GivesThePngOfTheCapturedWindow) {
    FakeWindowSystem system;
    system.pictures[42] = FakeWindowSystem::plain(16, 9, 200, 100, 50);
    testing::internal::CaptureStdout();
    const auto png = get_window_img(system, 42);
    // A successful capture prints nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(png);
    const cv::Mat decoded =
        cv::imdecode(std::vector<std::uint8_t>(png->begin(), png->end()), cv::IMREAD_COLOR);
    EXPECT_EQ(decoded.size(), cv::Size(16, 9));
    // Row 8, column 15 is the last pixel of a 16 by 9 picture, so swapped sides would not pass.
    EXPECT_EQ(decoded.at<cv::Vec3b>(8, 15), cv::Vec3b(200, 100, 50));
}

TEST(GetWindowImg, AFailedCaptureGivesNoImageAndOneDiagnosticLine) {
    FakeWindowSystem system;
    RawImage broken = FakeWindowSystem::plain(4, 4, 1, 2, 3);
    // Leaves 8 of the 64 bytes, so handle 9 has a picture but it cannot be encoded. Handles 0 and
    // 8 have no picture at all.
    broken.bgrx.resize(8);
    system.pictures[9] = broken;
    for (std::intptr_t handle : {std::intptr_t{0}, std::intptr_t{8}, std::intptr_t{9}}) {
        SCOPED_TRACE(handle);
        testing::internal::CaptureStdout();
        const auto png = get_window_img(system, handle);
        const QStringList lines = output_lines(testing::internal::GetCapturedStdout());
        EXPECT_FALSE(png);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("截图失败! " + QString::number(handle) + " "))
            << lines[0].toStdString();
    }
}

TEST(WindowSystemLoader, FallsBackToTheNullSystemWithoutADisplay) {
    // Changes the environment of the whole test process, so later tests in the same run have no
    // DISPLAY either.
    qunsetenv("DISPLAY");
    const auto system = load_window_system();
    ASSERT_TRUE(system);
    EXPECT_TRUE(system->top_level_windows().empty());
    EXPECT_FALSE(system->capture(1).image);
}

TEST(WindowSystemLoader, TheToolsWindowSystemCanBeReplaced) {
    auto fake = std::make_unique<FakeWindowSystem>();
    fake->windows = {FakeWindowSystem::app_window(3, "Player")};
    fake->pictures[3] = FakeWindowSystem::plain(2, 2, 0, 0, 255);
    // Kept because ownership moves away in the next line; the pointer is good only while the fake
    // is installed.
    FakeWindowSystem* seen = fake.get();
    set_window_system(std::move(fake));

    testing::internal::CaptureStdout();
    const WindowList list = list_windows();
    const auto png = get_window_img(3);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].title, "Player");
    EXPECT_TRUE(png);
    // Listing takes no capture, and fetching one image takes exactly one.
    EXPECT_EQ(seen->captures, 1);
    EXPECT_EQ(&window_system(), seen);
    // Takes the fake out so that it does not leak into other tests; `seen` must not be used after
    // this.
    set_window_system(nullptr);
}

} // namespace
} // namespace tavrix
