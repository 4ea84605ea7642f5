/*
 * Runs the X11 backend against a private Xvfb server. The tests make windows through an X client
 * with a connection of its own, then ask the backend, on another connection, to list or capture
 * them. Requests wait in the client's buffer, so a test has to sync before the backend can be
 * relied on to see its changes. A second fixture adds the openbox window manager on the same
 * server, and a few helpers measure server resources, file descriptors and memory to show leaks.
 */
#include "capture/capture.h"
#include "capture/window_system_x11.h"
#include "tests/capture/x_server.h"

#include <QStringList>
#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <xcb/res.h>

namespace tavrix {
namespace {

using test::XClient;
using test::Xvfb;

// Keeps the order of the list, so a comparison of the result also checks the stacking order.
std::vector<std::intptr_t> handles(const WindowList& list) {
    std::vector<std::intptr_t> out;
    for (const auto& record : list)
        out.push_back(record.hwnd);
    return out;
}

// Gives a pointer into the list, good only while that list lives and is unchanged, or null if the
// window was not listed.
const WindowRecord* find(const WindowList& list, xcb_window_t window) {
    for (const auto& record : list) {
        if (record.hwnd == static_cast<std::intptr_t>(window))
            return &record;
    }
    return nullptr;
}

// Throws away the diagnostic lines that listing prints. GoogleTest allows one capture of standard
// output at a time, so this must not be called between CaptureStdout and GetCapturedStdout.
WindowList quiet_list(WindowSystem& system) {
    testing::internal::CaptureStdout();
    WindowList list = list_windows(system);
    testing::internal::GetCapturedStdout();
    return list;
}

// Leaves the channels as the file has them, so callers can check that there is no alpha. Pixels
// come out in the order blue, green, red.
cv::Mat decode(const QByteArray& png) {
    return cv::imdecode(std::vector<std::uint8_t>(png.begin(), png.end()), cv::IMREAD_UNCHANGED);
}

class X11WindowSystemTest : public testing::Test {
protected:
    // Each step needs the one before it: the display name exists only once the server has started.
    // A failed assertion here makes GoogleTest skip the test body.
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << "Xvfb did not start";
        client = std::make_unique<XClient>(server.display());
        ASSERT_TRUE(client->ok());
        system = make_x11_window_system(server.display().c_str());
        ASSERT_TRUE(system);
    }

    // A mapped application window as a toolkit would leave it.
    xcb_window_t app_window(const std::string& title, std::uint32_t colour = 0x336699, int x = 10,
                            int y = 10, int width = 200, int height = 100) {
        // The properties are set before the window is mapped, so whoever reacts to the mapping
        // finds title and class in place. Nothing is flushed here; the caller syncs once its
        // windows are made.
        const xcb_window_t window = client->create(x, y, width, height, colour);
        client->set_title(window, title);
        client->set_class(window, "app", "App");
        client->map(window);
        return window;
    }

    // Members are destroyed in reverse order, so the backend and the client disconnect before the
    // server is stopped. Keep the server first.
    Xvfb server;
    std::unique_ptr<XClient> client;
    std::unique_ptr<WindowSystem> system;
};

TEST_F(X11WindowSystemTest, ListsTheWindowsFrontToBack) {
    const xcb_window_t a = app_window("A");
    const xcb_window_t b = app_window("B");
    const xcb_window_t c = app_window("C");
    client->sync();
    // A new window goes on top of the stack, so the last one made comes first.
    EXPECT_EQ(handles(quiet_list(*system)), (std::vector<std::intptr_t>{c, b, a}));

    // Only A moves; C stays above B.
    client->raise(a);
    client->sync();
    EXPECT_EQ(handles(quiet_list(*system)), (std::vector<std::intptr_t>{a, c, b}));
}

TEST_F(X11WindowSystemTest, ReadsTitleAndClassAndAppliesTheFilterRules) {
    // Rows for windows that must not be listed leave out title and class, which are then null and
    // not read. The window is made by a function so that the table can be written before any of
    // them exists.
    struct Case {
        const char* name;
        std::function<xcb_window_t()> make;
        bool listed;
        const char* title;
        const char* class_name;
    };
    XClient& x = *client;
    // Made before the table because the transient case points to it.
    const xcb_window_t owner = app_window("Owner");
    const std::vector<Case> cases = {
        {"plain", [&] { return app_window("Plain"); }, true, "Plain", "App"},
        {"unmapped",
         [&] {
             // Has a title but is never mapped, so it is left out for being invisible.
             const auto w = x.create(0, 0, 50, 50, 0);
             x.set_title(w, "Unmapped");
             return w;
         },
         false},
        {"utility type",
         [&] {
             const auto w = app_window("Palette");
             // Set after the mapping, which is enough here: the list is read only after the sync
             // that follows all cases.
             x.set_atoms(w, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_UTILITY"});
             return w;
         },
         false},
        {"normal type",
         [&] {
             const auto w = app_window("Normal");
             x.set_atoms(w, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_NORMAL"});
             return w;
         },
         true, "Normal", "App"},
        {"skip taskbar",
         [&] {
             const auto w = app_window("Skipper");
             // The skip atom comes second, so a reader that looks at the first state alone would
             // list this window.
             x.set_atoms(w, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"});
             return w;
         },
         false},
        {"other state",
         [&] {
             const auto w = app_window("Above");
             x.set_atoms(w, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE"});
             return w;
         },
         true, "Above", "App"},
        {"transient",
         [&] {
             const auto w = app_window("Dialog");
             // The transient hint is what marks a window as owned here.
             x.set_transient_for(w, owner);
             return w;
         },
         false},
        {"no title",
         [&] {
             // Built without app_window so that it has a class and is mapped, and only the title
             // is missing.
             const auto w = x.create(0, 0, 50, 50, 0);
             x.set_class(w, "app", "App");
             x.map(w);
             return w;
         },
         false},
        {"override redirect",
         [&] {
             // The last argument sets override redirect, as tooltips and menus do. It is mapped
             // and has a title, so neither of those can be the reason it is left out.
             const auto w = x.create(0, 0, 50, 50, 0, true);
             x.set_title(w, "Tooltip");
             x.map(w);
             return w;
         },
         false},
        {"class WorkerW",
         [&] {
             const auto w = app_window("Desktop");
             // The instance comes first, the class second. This case and the next swap the two
             // spellings, which shows that the second one decides and is the one reported.
             x.set_class(w, "workerw", "WorkerW");
             return w;
         },
         false},
        {"class workerw",
         [&] {
             const auto w = app_window("Desktop");
             x.set_class(w, "WorkerW", "workerw");
             return w;
         },
         true, "Desktop", "workerw"},
        {"Program Manager", [&] { return app_window("Program Manager"); }, false},
        {"Program Manager 2", [&] { return app_window("Program Manager 2"); }, true,
         "Program Manager 2", "App"},
        {"UTF-8 name preferred",
         [&] {
             const auto w = app_window("fallback");
             // WM_NAME still says "fallback", so the expected title can only come from
             // _NET_WM_NAME.
             x.set_text(w, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"), "字幕播放器 — 第1集");
             return w;
         },
         true, "字幕播放器 — 第1集", "App"},
        {"Latin-1 WM_NAME", [&] { return app_window("Caf\xe9"); }, true, "Café", "App"},
        {"compound text WM_NAME",
         [&] {
             const auto w = app_window("fallback");
             // The escape sequence switches to a two-byte character set, so the six bytes after it
             // make the three characters of the expected title.
             x.set_text(w, XCB_ATOM_WM_NAME, x.atom("COMPOUND_TEXT"), "\x1b$(BGEJ|4o");
             return w;
         },
         true, "播放器", "App"},
    };

    // Runs parallel to the table: windows[i] belongs to cases[i]. All windows exist at once and
    // are read in one listing.
    std::vector<xcb_window_t> windows;
    for (const Case& c : cases)
        windows.push_back(c.make());
    x.sync();
    const WindowList list = quiet_list(*system);

    // The owner must be listed itself; otherwise the missing dialog would prove nothing.
    ASSERT_NE(find(list, owner), nullptr);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const WindowRecord* record = find(list, windows[i]);
        if (!cases[i].listed) {
            EXPECT_EQ(record, nullptr);
            continue;
        }
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->title, QString::fromUtf8(cases[i].title));
        EXPECT_EQ(record->class_name, QString::fromUtf8(cases[i].class_name));
    }
}

TEST_F(X11WindowSystemTest, CapturesTheWholeWindowAsAPngOfItsColour) {
    // Lies wholly on the 1920 by 1080 screen, since it ends at 900 across and 650 down. No part of
    // it may come out black.
    const xcb_window_t window = app_window("Player", 0x2080C0, 100, 50, 800, 600);
    client->sync();
    testing::internal::CaptureStdout();
    const auto png = get_window_img(*system, window);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(png);
    const cv::Mat image = decode(*png);
    ASSERT_EQ(image.type(), CV_8UC3);
    ASSERT_EQ(image.size(), cv::Size(800, 600));
    cv::Mat matching;
    // Equal lower and upper bounds make this an exact match. The colour 0x2080C0 has red 0x20,
    // green 0x80 and blue 0xC0, written here with blue first.
    cv::inRange(image, cv::Scalar(0xC0, 0x80, 0x20), cv::Scalar(0xC0, 0x80, 0x20), matching);
    EXPECT_EQ(cv::countNonZero(matching), 800 * 600);
}

TEST_F(X11WindowSystemTest, AWindowPartlyOffTheScreenKeepsItsSizeWithTheHiddenPartBlack) {
    // The window starts at 1620, 880, so 300 columns and 200 rows of it are on the screen.
    const xcb_window_t window = app_window("Edge", 0x10E030, 1920 - 300, 1080 - 200, 800, 600);
    client->sync();
    testing::internal::CaptureStdout();
    const auto png = get_window_img(*system, window);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(png);
    const cv::Mat image = decode(*png);
    ASSERT_EQ(image.size(), cv::Size(800, 600));
    EXPECT_EQ(image.at<cv::Vec3b>(0, 0), cv::Vec3b(0x30, 0xE0, 0x10));
    // Arguments are row, then column: this is the last visible pixel. The next two checks take the
    // first hidden column and the first hidden row.
    EXPECT_EQ(image.at<cv::Vec3b>(199, 299), cv::Vec3b(0x30, 0xE0, 0x10));
    EXPECT_EQ(image.at<cv::Vec3b>(0, 300), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(image.at<cv::Vec3b>(200, 0), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(image.at<cv::Vec3b>(599, 799), cv::Vec3b(0, 0, 0));
}

TEST_F(X11WindowSystemTest, AFailedCaptureGivesNoImageAndOneLine) {
    // Created and synced before it is destroyed, so its id was valid once. The other two failures
    // are a window that exists but was never mapped, and no window at all.
    const xcb_window_t gone = app_window("Gone");
    const xcb_window_t unmapped = client->create(0, 0, 100, 100, 0xFFFFFF);
    client->sync();
    client->destroy(gone);
    client->sync();

    for (const xcb_window_t window : {gone, unmapped, xcb_window_t{0}}) {
        SCOPED_TRACE(window);
        testing::internal::CaptureStdout();
        const auto png = get_window_img(*system, window);
        const QStringList lines = QString::fromStdString(testing::internal::GetCapturedStdout())
                                      .split('\n', Qt::SkipEmptyParts);
        EXPECT_FALSE(png);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("截图失败! " + QString::number(window)));
    }
    // The connection survives the errors: a live window is still captured.
    const xcb_window_t alive = app_window("Alive");
    // The backend uses another connection, so the new window must have reached the server before
    // the capture.
    client->sync();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(get_window_img(*system, alive));
    testing::internal::GetCapturedStdout();
}

// The resources every client holds in the X server, by the X-Resource extension.
long server_resources(xcb_connection_t* connection) {
    // The query goes through the test's connection but covers all clients, so what the backend
    // holds on its own connection is counted as well. The iterators below point into the replies,
    // which must outlive them.
    test::Reply<xcb_res_query_clients_reply_t> clients(
        xcb_res_query_clients_reply(connection, xcb_res_query_clients(connection), nullptr));
    if (!clients)
        return -1;
    long total = 0;
    auto it = xcb_res_query_clients_clients_iterator(clients.get());
    for (; it.rem; xcb_res_client_next(&it)) {
        // A client is named by its resource base. If no answer comes for one, it is left out of
        // the sum.
        test::Reply<xcb_res_query_client_resources_reply_t> resources(
            xcb_res_query_client_resources_reply(
                connection, xcb_res_query_client_resources(connection, it.data->resource_base),
                nullptr));
        if (!resources)
            continue;
        auto types = xcb_res_query_client_resources_types_iterator(resources.get());
        // Adds up the counts of all resource types, so the total shows that something was left but
        // not what it was.
        for (; types.rem; xcb_res_type_next(&types))
            total += types.data->count;
    }
    return total;
}

// The count includes ".", ".." and the descriptor opened for reading the directory. They are there
// each time, so only differences between two calls mean anything.
long open_fds() {
    long count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    // The second number in statm is the resident size in pages; with pages of 4096 bytes each page
    // counts as 4 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST_F(X11WindowSystemTest, AThousandCapturesLeaveNothingBehind) {
    const xcb_window_t window = app_window("Player", 0x445566, 0, 0, 800, 600);
    client->sync();
    // Captures before the first measurement, so that memory and resources set up once and then
    // kept are not taken for a leak.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(get_window_img(*system, window));
    const long resources_before = server_resources(client->connection());
    const long fds_before = open_fds();
    const long memory_before = resident_kib();
    ASSERT_GT(resources_before, 0);

    int captured = 0;
    // Counts instead of asserting, so that all thousand captures run and the number of failures
    // shows in the result.
    for (int i = 0; i < 1000; ++i)
        captured += get_window_img(*system, window) ? 1 : 0;

    EXPECT_EQ(captured, 1000);
    // Must match exactly: a single pixmap or other resource left on the server changes the sum.
    EXPECT_EQ(server_resources(client->connection()), resources_before);
    EXPECT_EQ(open_fds(), fds_before);
    // One lost capture would be 1.9 MB; a thousand of them could not hide in this margin.
    EXPECT_LT(resident_kib() - memory_before, 32 * 1024);
}

// The same backend under a reparenting window manager: the list comes from the manager's
// stacking list and a capture includes the frame the manager draws around the window.
class X11UnderWindowManagerTest : public X11WindowSystemTest {
protected:
    void SetUp() override {
        X11WindowSystemTest::SetUp();
        // An assertion that fails in the base SetUp returns only from that function, so without
        // this check the window manager would be started with no usable server or client.
        if (HasFatalFailure())
            return;
        // The child gets this entry ahead of the inherited environment, so it precedes a DISPLAY
        // from the test run.
        ASSERT_TRUE(window_manager.start({"openbox"}, {"DISPLAY=" + server.display()}))
            << "openbox did not start";
        ASSERT_TRUE(wait_for([&] { return window_manager_ready(); })) << "openbox not ready";
    }

    // Openbox names its check window before it takes windows in; a window mapped in between
    // is never managed. It is ready once a probe window gets a frame.
    bool window_manager_ready() {
        // Each call makes a new probe, because one that was mapped too early stays unmanaged
        // however long one waits.
        const xcb_window_t probe = client->create(0, 0, 10, 10, 0);
        client->map(probe);
        client->sync();
        // Gives up on this probe after half a second; wait_for then calls again with another.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        bool framed = false;
        while (!framed && std::chrono::steady_clock::now() < deadline) {
            framed = reparented(probe);
            if (!framed)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Removed whether it got a frame or not, so that no probe stays in the stack for the tests
        // to find.
        client->destroy(probe);
        client->sync();
        return framed;
    }

    // Tries for up to 15 seconds with a pause of 50 ms between tries. The time is checked only
    // between calls, so a slow condition can run past the limit.
    static bool wait_for(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    bool reparented(xcb_window_t window) {
        xcb_connection_t* c = client->connection();
        test::Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        // Without a window manager the parent of a top-level window is the root; a frame takes its
        // place. A window that is gone gives no reply and counts as not reparented.
        return tree && tree->parent != client->root();
    }

    bool managed(xcb_window_t window) {
        // Both are needed: the frame can be there before the window shows up in the backend's
        // list. The pointer from find is only compared, as the list it points into is temporary.
        return reparented(window) && find(quiet_list(*system), window) != nullptr;
    }

    // A member of the derived class, so it is stopped before the base closes its connections and
    // the server.
    test::ChildProcess window_manager;
};

TEST_F(X11UnderWindowManagerTest, ListsClientsFrontToBackAndCapturesTheirFrames) {
    const xcb_window_t back = app_window("Back", 0x802040, 0, 0, 400, 300);
    client->sync();
    // Waiting for the first window before making the second settles which one is in front.
    ASSERT_TRUE(wait_for([&] { return managed(back); }));
    const xcb_window_t front = app_window("Front", 0x208040, 0, 0, 400, 300);
    client->sync();
    ASSERT_TRUE(wait_for([&] { return managed(front); }));

    const WindowList list = quiet_list(*system);
    const auto listed = handles(list);
    const auto front_at = std::find(listed.begin(), listed.end(), front);
    const auto back_at = std::find(listed.begin(), listed.end(), back);
    ASSERT_NE(front_at, listed.end());
    ASSERT_NE(back_at, listed.end());
    // An earlier place in the list means nearer to the front.
    EXPECT_LT(front_at, back_at);
    EXPECT_EQ(find(list, front)->title, "Front");

    testing::internal::CaptureStdout();
    const auto png = get_window_img(*system, front);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(png);
    const cv::Mat image = decode(*png);
    // The frame adds a title bar above the client, so the picture is taller than the client
    // and its top row is not the client's colour, while the whole client is inside.
    EXPECT_GE(image.cols, 400);
    EXPECT_GT(image.rows, 300);
    cv::Mat client_pixels;
    // The front window's colour 0x208040, with blue first.
    cv::inRange(image, cv::Scalar(0x40, 0x80, 0x20), cv::Scalar(0x40, 0x80, 0x20), client_pixels);
    // Both windows have the same size and were asked for at the same place, so the full 120000
    // pixels also show that the back window does not cover any of the front one.
    EXPECT_EQ(cv::countNonZero(client_pixels), 400 * 300);
    EXPECT_EQ(cv::countNonZero(client_pixels.row(0)), 0);
}

TEST(X11WindowSystem, NoServerGivesNoWindowSystem) {
    // The result is null rather than an object whose calls fail, which is what the check in the
    // fixture's SetUp depends on.
    EXPECT_EQ(make_x11_window_system(":4242"), nullptr);
}

} // namespace
} // namespace tavrix
