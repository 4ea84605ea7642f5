// The Windows window-system backend, cross-compiled and run under Wine on a private X server,
// against a Windows program whose windows are known. Wine takes seconds to start, so one Wine
// session serves every case: it runs once, its results are kept and the cases read them.

#include "capture/capture.h"
#include "tests/capture/x_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace tavrix {
namespace {

namespace fs = std::filesystem;

// Owns one file descriptor and closes it when it goes; -1 stands for none. It cannot be copied,
// since two owners would close the same number twice and the second close could hit a descriptor
// opened in between.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0)
            close(fd);
        // Makes a second reset, or the destructor after one, do nothing.
        fd = -1;
    }
};

// A process whose standard input and output are pipes to the test and whose errors go to a
// file; killed and reaped when the object goes.
class PipedProcess {
public:
    // Starts argv[0], which must be a full path because posix_spawn does not search PATH. When a
    // pipe or the spawn fails, the constructor returns with pid_ at -1, so callers must ask
    // started() first.
    PipedProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& error_file) {
        int in[2], out[2];
        // Close-on-exec keeps these ends out of other children. If a process started later
        // inherited the write end of this input, close_input() would not bring the end of input to
        // this one.
        if (pipe2(in, O_CLOEXEC) != 0)
            return;
        Fd in_read(in[0]);
        input_.fd = in[1];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        // The child's ends belong to locals and close when the constructor returns. While the test
        // still held out_write, read_until() could not see the end of the output after the child
        // had gone.
        Fd out_write(out[1]);
        output_.fd = out[0];

        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // The caller's entries go before the inherited ones. With a name present twice, a lookup
        // that takes the first match, as glibc's getenv does, finds the caller's DISPLAY or HOME
        // and not the user's.
        std::vector<std::string> env_strings = env;
        for (char** e = environ; *e; ++e)
            env_strings.emplace_back(*e);
        // Holds pointers into env_strings, so it is filled only once that vector has stopped
        // growing; a reallocation would leave them dangling.
        std::vector<char*> envp;
        for (auto& e : env_strings)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 clears close-on-exec on the copy, so descriptors 0 and 1 survive the exec while the
        // originals close.
        posix_spawn_file_actions_adddup2(&actions, in_read.fd, 0);
        posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
        // Appending lets several processes share one log without overwriting each other, as the
        // test windows and the driver do.
        posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;
    ~PipedProcess() {
        input_.reset();
        // Skipped when the process never started or wait() has already reaped it; by then the
        // number could belong to another process. After SIGKILL the blocking waitpid leaves no
        // zombie.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }

    // Output up to and including the first line equal to `line`, or all output up to the
    // process's end; false when neither came before `seconds` passed.
    bool read_until(const std::string& line, int seconds, std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            // Matches whole lines only: "ready" is found at the very start or after a line break,
            // and "already" is not. An empty `line` skips this test, so only the end of the output
            // can end the loop with success.
            if (!line.empty() && (text.rfind(line + "\n", 0) == 0 ||
                                  text.find("\n" + line + "\n") != std::string::npos))
                return true;
            // Waits at most 200 ms at a time, so a silent process cannot hold the loop past the
            // deadline for long.
            pollfd p{output_.fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(output_.fd, buffer, sizeof buffer);
            // End of output is what a caller with an empty `line` waits for; for any other it
            // means the line never came, and waiting on would be pointless.
            if (n <= 0)
                return line.empty();
            // Windows programs may end their lines in a carriage return as well.
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] != '\r')
                    text += buffer[i];
        }
        return false;
    }

    // The exit status after the process ends by itself, or -1 when it has not within `seconds`.
    int wait(int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // WNOHANG returns at once while the process still runs, which lets the loop keep to
            // its deadline.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // The process is reaped now, so the destructor must not signal this number again.
                pid_ = -1;
                // A death by signal is reported as shells do it: SIGKILL, which is 9, gives 137,
                // apart from the -1 of a timeout.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    void close_input() { input_.reset(); }

private:
    pid_t pid_ = -1;
    Fd input_;
    Fd output_;
};

std::string read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Keeps empty parts in the middle but yields none after a final separator: "a\t\tb" gives three
// parts, "a\t" only one. A line whose last field is empty therefore comes out one field short.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

struct CaptureLine {
    std::string size; // "WxH", or "none"
    std::string detail;
};

// What one Wine session showed: the test program's own account of its windows, and what the
// backend listed and captured.
struct SessionResults {
    std::string failure; // empty when the session ran to its end
    // Keyed by the short names the test program prints, such as "main" or "doomed", not by window
    // titles.
    std::map<std::string, std::intptr_t> handles;
    int window_left = 0, window_top = 0, window_width = 0, window_height = 0;
    int client_x = 0, client_y = 0, client_width = 0, client_height = 0;
    std::vector<WindowFacts> first_listing;
    std::vector<WindowFacts> listing_after_close;
    bool closed = false;
    // Keyed by the handle that was asked for, including 0.
    std::map<std::intptr_t, CaptureLine> captures;
    // Four bytes a pixel, rows from the top, blue first.
    std::vector<std::uint8_t> main_pixels;
    bool no_file_for_failed_captures = false;
    // Stays -1 when the driver was not reached or did not exit in time.
    int driver_status = -1;
    std::string driver_output;
};

// Reads "window ..." lines up to each "end" into one listing per "end".
std::vector<std::vector<WindowFacts>> parse_listings(const std::string& output) {
    // The last listing is the one being filled. Each "end" opens another, so two finished listings
    // leave three here, and the open one is dropped below along with any entries no "end" closed.
    std::vector<std::vector<WindowFacts>> listings(1);
    for (const auto& line : split(output, '\n')) {
        const auto fields = split(line, '\t');
        if (line == "end") {
            listings.emplace_back();
        } else if (fields.size() >= 6 && fields[0] == "window") {
            WindowFacts facts;
            facts.handle = std::stoll(fields[1]);
            facts.visible = fields[2] == "1";
            facts.tool_window = fields[3] == "1";
            facts.owner = std::stoll(fields[4]);
            facts.class_name = fields[5];
            // An empty title is the line's last field and split() drops it, so six fields mean an
            // untitled window, not a broken line.
            facts.title = fields.size() > 6 ? fields[6] : std::string();
            listings.back().push_back(facts);
        }
    }
    listings.pop_back();
    return listings;
}

// Owns the temporary folder, the X server and the Wine prefix of one session. run() is called once
// and copies all that the cases need into its result, because the destructor deletes the folder.
class WineSession {
public:
    WineSession() {
        char pattern[] = "/tmp/tavrix-wine-XXXXXX";
        if (mkdtemp(pattern))
            dir_ = pattern;
    }
    ~WineSession() {
        // env_ is filled only after the X server is up, so a session that failed earlier has no
        // Wine to stop.
        if (!env_.empty()) {
            // Ends every Wine process of the private prefix, then the server itself.
            PipedProcess stop({TAVRIX_WINESERVER, "-k"}, env_, (dir_ / "wineserver.log").string());
            stop.wait(30);
        }
        // Takes the error instead of letting remove_all throw out of a destructor.
        std::error_code ignored;
        if (!dir_.empty())
            fs::remove_all(dir_, ignored);
    }

    // Opens the test windows, lets the driver work on them, then parses its output and reads the
    // capture files. Each step depends on the one before, so the first failure returns with its
    // reason in `failure` and the rest left at defaults.
    SessionResults run() {
        SessionResults r;
        if (dir_.empty())
            return fail(r, "no temporary folder");
        xvfb_ = std::make_unique<test::Xvfb>();
        if (!xvfb_->ok())
            return fail(r, "Xvfb did not start");
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "captures");
        env_ = {"WINEPREFIX=" + (dir_ / "prefix").string(), "DISPLAY=" + xvfb_->display(),
                "HOME=" + (dir_ / "home").string(), "WINEDEBUG=-all",
                // No Mono or Gecko installers, and no menu entries in the user's desktop.
                "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe="};
        const std::string errors = (dir_ / "wine.log").string();

        // A fresh prefix is created on the first start, which takes the longest.
        PipedProcess windows({TAVRIX_WINE, TAVRIX_TEST_WINDOWS}, env_, errors);
        std::string announced;
        if (!windows.started() || !windows.read_until("ready", 180, announced))
            return fail(r, "the test windows did not open: " + announced + read_text(errors));
        // Must succeed before the handles below are looked up, since operator[] would quietly turn
        // a missing name into handle 0.
        if (!parse_announcement(announced, r))
            return fail(r, "unexpected announcement: " + announced);

        const std::string doomed = std::to_string(r.handles["doomed"]);
        const std::string main_window = std::to_string(r.handles["main"]);
        // Wine maps drive Z: to the root of the Unix file system, so the Windows driver writes
        // into the folder the test reads.
        const std::string captures = "Z:" + (dir_ / "captures").string();
        // The order of the commands matters: the first listing still has the doomed window, it is
        // closed before its capture is tried, and the last listing shows it gone. The two "list"
        // commands are the two listings expected below.
        PipedProcess driver({TAVRIX_WINE, TAVRIX_WIN32_DRIVER, "list", "close", doomed, "capture",
                             captures, main_window, "capture", captures, "0", "capture", captures,
                             doomed, "list"},
                            env_, errors);
        // An empty line means reading until the driver closes its output, so the text is complete
        // before it is parsed.
        if (!driver.started() || !driver.read_until("", 120, r.driver_output))
            return fail(r, "the driver did not finish: " + r.driver_output + read_text(errors));
        // The output can end slightly before the process does, hence a separate wait for the
        // status.
        r.driver_status = driver.wait(30);

        const auto listings = parse_listings(r.driver_output);
        if (listings.size() != 2)
            return fail(r, "expected two listings: " + r.driver_output);
        r.first_listing = listings[0];
        r.listing_after_close = listings[1];
        for (const auto& line : split(r.driver_output, '\n')) {
            const auto fields = split(line, '\t');
            // The handle, the size and the detail follow the word. With an empty detail split()
            // would give three fields and the capture would be missing from the map, which the
            // cases check for.
            if (fields.size() == 4 && fields[0] == "capture")
                r.captures[std::stoll(fields[1])] = {fields[2], fields[3]};
            if (fields.size() == 3 && fields[0] == "closed")
                r.closed = fields[2] == "1";
        }
        // The capture file is named after the decimal handle. If it does not exist, read_text()
        // returns an empty string and the size check in the pixel case fails.
        const std::string pixels = read_text(dir_ / "captures" / (main_window + ".bgrx"));
        r.main_pixels.assign(pixels.begin(), pixels.end());
        r.no_file_for_failed_captures = !fs::exists(dir_ / "captures" / "0.bgrx") &&
                                        !fs::exists(dir_ / "captures" / (doomed + ".bgrx"));

        // The test program takes the end of its input as the order to quit. If it has not gone
        // after ten seconds, its destructor kills it.
        windows.close_input();
        windows.wait(10);
        return r;
    }

private:
    static SessionResults& fail(SessionResults& r, const std::string& why) {
        r.failure = why;
        return r;
    }

    static bool parse_announcement(const std::string& text, SessionResults& r) {
        for (const auto& line : split(text, '\n')) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "window") {
                std::string name;
                long long handle = 0;
                in >> name >> handle;
                r.handles[name] = static_cast<std::intptr_t>(handle);
            } else if (word == "rect") {
                int right = 0, bottom = 0;
                in >> r.window_left >> r.window_top >> right >> bottom;
                // The program prints edges, not sizes: 20 20 660 380 becomes 640 wide and 360
                // high.
                r.window_width = right - r.window_left;
                r.window_height = bottom - r.window_top;
            } else if (word == "client") {
                in >> r.client_x >> r.client_y >> r.client_width >> r.client_height;
            }
        }
        // Nine is the number of windows the test program opens; lines with other first words, such
        // as "ready", are passed over.
        return r.handles.size() == 9 && r.window_width > 0 && r.client_width > 0;
    }

    // Empty when the folder could not be made; run() then fails and the destructor removes
    // nothing.
    fs::path dir_;
    // Outlives the destructor's body, so Wine is ended while its X server still runs.
    std::unique_ptr<test::Xvfb> xvfb_;
    std::vector<std::string> env_;
};

// Runs the session once for the whole suite and gives the cases read-only access to its results.
// No case changes them, so the cases can run in any order.
class WineBackend : public testing::Test {
protected:
    static void SetUpTestSuite() {
        WineSession session;
        // The results are copied to the heap before `session` goes at the end of this function and
        // takes Wine, the X server and the folder with it.
        results_ = new SessionResults(session.run());
    }
    static void TearDownTestSuite() {
        delete results_;
        results_ = nullptr;
    }
    // A fatal failure here keeps the test body from running, so the bodies may rely on a complete
    // session, and each case reports why it broke.
    void SetUp() override { ASSERT_EQ(results().failure, "") << results().driver_output; }

    static const SessionResults& results() { return *results_; }
    static std::intptr_t handle(const std::string& name) { return results_->handles.at(name); }

    // The entries for `handle` in `listing`.
    static std::vector<WindowFacts> entries(const std::vector<WindowFacts>& listing,
                                            std::intptr_t handle) {
        // Returns all matches rather than the first, so a case can tell a missing window (0) from
        // one listed twice (2).
        std::vector<WindowFacts> found;
        std::copy_if(listing.begin(), listing.end(), std::back_inserter(found),
                     [&](const WindowFacts& w) { return w.handle == handle; });
        return found;
    }

private:
    static SessionResults* results_;
};
SessionResults* WineBackend::results_ = nullptr;

TEST_F(WineBackend, ListsEachWindowWithItsTitleClassAndStyle) {
    const struct {
        const char* name;
        const char* title;
        const char* class_name;
        bool visible;
        bool tool_window;
        const char* owner; // the name of the owner, or nullptr
    } cases[] = {
        {"latin", "Plain Latin Window", "TavrixLatin", true, false, nullptr},
        {"main", "字幕测试 Tavrix 主窗口", "TavrixMain", true, false, nullptr},
        {"owned", "Owned 子窗口", "TavrixOwned", true, false, "main"},
        {"tool", "工具窗口 Tool", "TavrixTool", true, true, nullptr},
        {"hidden", "隐藏窗口 Hidden", "TavrixHidden", false, false, nullptr},
        {"manager", "Program Manager", "TavrixManager", true, false, nullptr},
        {"worker", "Worker 背景", "WorkerW", true, false, nullptr},
        {"untitled", "", "TavrixUntitled", true, false, nullptr},
        {"doomed", "将关闭 Doomed", "TavrixDoomed", true, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = entries(results().first_listing, handle(c.name));
        // Must stop the case here, as found[0] below needs an entry.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].title, c.title);
        EXPECT_EQ(found[0].class_name, c.class_name);
        EXPECT_EQ(found[0].visible, c.visible);
        EXPECT_EQ(found[0].tool_window, c.tool_window);
        // A window without an owner is listed with owner 0.
        EXPECT_EQ(found[0].owner, c.owner ? handle(c.owner) : 0);
    }
}

TEST_F(WineBackend, ListsFrontToBack) {
    // The test program raised its windows from the last of these to the first.
    const std::vector<std::string> front_to_back = {
        "doomed", "untitled", "worker", "manager", "hidden", "tool", "owned", "main", "latin"};
    // Keeps the listing's order and leaves out handles the test program did not announce, such as
    // those of Wine's own windows. The hidden window counts too, as it has a place in the stacking
    // order.
    std::vector<std::string> seen;
    for (const auto& w : results().first_listing)
        for (const auto& [name, h] : results().handles)
            if (w.handle == h)
                seen.push_back(name);
    EXPECT_EQ(seen, front_to_back);
}

TEST_F(WineBackend, TaskbarFilterKeepsExactlyTheWindowsATaskbarShows) {
    // Wine's own hidden windows are in the listing too; the filter must drop them as well.
    ASSERT_GT(results().first_listing.size(), results().handles.size());
    // Fed one window at a time in listing order, so the kept ones must also come out front to
    // back.
    WindowList kept;
    for (const auto& w : results().first_listing)
        ASSERT_TRUE(taskbar_windows(w, kept));
    // Six of the nine must go: the untitled, worker, manager, hidden, tool and owned windows. The
    // count also guards expected[i] below, which has three entries.
    ASSERT_EQ(kept.size(), 3u);
    const struct {
        const char* name;
        QString title;
        QString class_name;
    } expected[] = {
        {"doomed", QStringLiteral("将关闭 Doomed"), QStringLiteral("TavrixDoomed")},
        {"main", QStringLiteral("字幕测试 Tavrix 主窗口"), QStringLiteral("TavrixMain")},
        {"latin", QStringLiteral("Plain Latin Window"), QStringLiteral("TavrixLatin")},
    };
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(kept[i].hwnd, handle(expected[i].name));
        EXPECT_EQ(kept[i].title, expected[i].title);
        EXPECT_EQ(kept[i].class_name, expected[i].class_name);
    }
}

TEST_F(WineBackend, CaptureHasTheWindowSizeAndItsPaintedQuadrants) {
    const auto& r = results();
    ASSERT_EQ(r.window_width, 640);
    ASSERT_EQ(r.window_height, 360);
    EXPECT_EQ(r.captures.at(handle("main")).size, "640x360");
    // Checked before any pixel is read, since the indexing below does no bounds check.
    ASSERT_EQ(r.main_pixels.size(), 640u * 360u * 4u);

    // The centre of each quadrant of the client area, in the captured image, and its colour
    // as blue, green, red.
    const int left = r.client_x - r.window_left;
    // Client coordinates are on the screen and the image starts at the window's corner, so the
    // difference is the height of the frame and title bar above the client area.
    const int top = r.client_y - r.window_top;
    const int w = r.client_width, h = r.client_height;
    // Quarter points lie well inside each quadrant, clear of rounding at the middle lines. The
    // last client pixel shows that the picture is not shifted or cut short at its far corner.
    const struct {
        const char* where;
        int x, y;
        std::uint8_t b, g, r;
    } samples[] = {
        {"top left", left + w / 4, top + h / 4, 40, 30, 220},
        {"top right", left + 3 * w / 4, top + h / 4, 60, 200, 30},
        {"bottom left", left + w / 4, top + 3 * h / 4, 210, 50, 40},
        {"bottom right", left + 3 * w / 4, top + 3 * h / 4, 30, 220, 240},
        {"last client pixel", left + w - 1, top + h - 1, 30, 220, 240},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.where);
        ASSERT_TRUE(s.x >= 0 && s.x < 640 && s.y >= 0 && s.y < 360);
        // Rows are packed without padding: x = 2, y = 1 lies at (640 + 2) * 4 = 2568. The fourth
        // byte of a pixel is not compared.
        const std::size_t at = (static_cast<std::size_t>(s.y) * 640 + s.x) * 4;
        EXPECT_EQ(r.main_pixels[at], s.b);
        EXPECT_EQ(r.main_pixels[at + 1], s.g);
        EXPECT_EQ(r.main_pixels[at + 2], s.r);
    }
}

TEST_F(WineBackend, ClosedWindowAndHandleZeroGiveNoPictureAndNoCrash) {
    const auto& r = results();
    // A crash while capturing would show here as a status other than 0.
    EXPECT_EQ(r.driver_status, 0) << r.driver_output;
    ASSERT_TRUE(r.closed);
    EXPECT_TRUE(entries(r.listing_after_close, handle("doomed")).empty());
    // The main window must still be there, so an empty second listing cannot pass for a closed
    // window.
    EXPECT_EQ(entries(r.listing_after_close, handle("main")).size(), 1u);
    for (const std::intptr_t h : {handle("doomed"), std::intptr_t{0}}) {
        SCOPED_TRACE(h);
        // Needed before at(), which throws for a missing key; the driver's output shows what it
        // printed instead.
        ASSERT_EQ(r.captures.count(h), 1u) << r.driver_output;
        EXPECT_EQ(r.captures.at(h).size, "none");
        EXPECT_NE(r.captures.at(h).detail, "");
    }
    // A failed capture must not leave a file behind, not even an empty one.
    EXPECT_TRUE(r.no_file_for_failed_captures);
}

} // namespace
} // namespace tavrix
