#pragma once

// A private X server for the tests, and a small X client that makes windows on it.

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tavrix::test {

// A child process started with posix_spawn, stopped and reaped when the object goes.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Starts `argv` with its output thrown away and `extra_env` added to the environment;
    // `close_fd` is closed in the child.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
               int close_fd = -1) {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> env_strings = extra_env;
        for (char** e = environ; *e; ++e)
            env_strings.emplace_back(*e);
        std::vector<char*> env;
        for (auto& e : env_strings)
            env.push_back(e.data());
        env.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (close_fd >= 0)
            posix_spawn_file_actions_addclose(&actions, close_fd);
        const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            pid_ = -1;
        return pid_ > 0;
    }

    void stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Xvfb on a display number it picks itself (-displayfd), 1920 x 1080 at depth 24.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        // Only the write end goes to the server.
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const bool started = process_.start({"Xvfb", "-displayfd", std::to_string(fds[1]),
                                             "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                                            {}, fds[0]);
        close(fds[1]);
        if (started)
            display_ = read_display(fds[0]);
        close(fds[0]);
    }

    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

private:
    static std::string read_display(int fd) {
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char c = 0;
            if (read(fd, &c, 1) != 1)
                return {};
            if (c == '\n')
                return number.empty() ? std::string() : ":" + number;
            number += c;
        }
        return {};
    }

    ChildProcess process_;
    std::string display_;
};

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeReply>;

// The test's own X client: makes windows and sets their properties as an application would.
class XClient {
public:
    explicit XClient(const std::string& display) {
        int screen_number = 0;
        connection_ = xcb_connect(display.c_str(), &screen_number);
        if (xcb_connection_has_error(connection_))
            return;
        auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screen_number; ++i)
            xcb_screen_next(&it);
        screen_ = it.data;
    }
    ~XClient() { xcb_disconnect(connection_); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool ok() const { return screen_ != nullptr; }
    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return screen_->root; }

    xcb_atom_t atom(const char* name) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : XCB_ATOM_NONE;
    }

    // A window filled with the 24-bit colour 0xRRGGBB.
    xcb_window_t create(int x, int y, int width, int height, std::uint32_t colour,
                        bool override_redirect = false) {
        const xcb_window_t window = xcb_generate_id(connection_);
        const std::uint32_t values[] = {colour, override_redirect ? 1u : 0u};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root,
                          static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        return window;
    }

    // A window inside `parent` filled with the 24-bit colour 0xRRGGBB; it shows whenever its
    // parent does once mapped, and the server keeps repainting it, unlike drawn pixels.
    xcb_window_t create_child(xcb_window_t parent, int x, int y, int width, int height,
                              std::uint32_t colour) {
        const xcb_window_t window = xcb_generate_id(connection_);
        const std::uint32_t values[] = {colour};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, parent,
                          static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL,
                          values);
        return window;
    }

    // The title as today's toolkits set it, in UTF-8, for titles beyond Latin-1.
    void set_utf8_title(xcb_window_t window, const std::string& title) {
        set_text(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), title);
    }

    void set_text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                  const std::string& text) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                            static_cast<std::uint32_t>(text.size()), text.data());
    }
    void set_title(xcb_window_t window, const std::string& title) {
        set_text(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
    }
    // WM_CLASS holds the instance and the class, each ending in a zero byte.
    void set_class(xcb_window_t window, const std::string& instance, const std::string& cls) {
        set_text(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                 instance + std::string(1, '\0') + cls + std::string(1, '\0'));
    }
    void set_atoms(xcb_window_t window, const char* property,
                   const std::vector<const char*>& names) {
        std::vector<xcb_atom_t> atoms;
        for (const char* n : names)
            atoms.push_back(atom(n));
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(property),
                            XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(atoms.size()),
                            atoms.data());
    }
    void set_transient_for(xcb_window_t window, xcb_window_t owner) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR,
                            XCB_ATOM_WINDOW, 32, 1, &owner);
    }

    void map(xcb_window_t window) { xcb_map_window(connection_, window); }
    void raise(xcb_window_t window) {
        const std::uint32_t mode = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
    }
    void destroy(xcb_window_t window) { xcb_destroy_window(connection_, window); }

    // Waits until the server has carried out every request sent so far.
    void sync() {
        Reply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

} // namespace tavrix::test
