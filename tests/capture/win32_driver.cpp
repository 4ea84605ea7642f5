// Runs the Windows backend on the commands given as arguments, in order, so that a test on
// another system can see what it lists and captures:
//   list               one line per top-level window, front to back, then "end"
//   close HANDLE       asks the window to close and waits until it is gone
//   capture DIR HANDLE the window's pixels into DIR/HANDLE.bgrx, or why there are none
// Output lines are tab-separated and end in a bare line feed.
#include "capture/window_system.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace {

// A title may hold tabs or line breaks; the line format may not.
std::string one_field(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}

void list(tavrix::WindowSystem& system) {
    for (const auto& w : system.top_level_windows())
        std::printf("window\t%lld\t%d\t%d\t%lld\t%s\t%s\n", static_cast<long long>(w.handle),
                    w.visible ? 1 : 0, w.tool_window ? 1 : 0, static_cast<long long>(w.owner),
                    one_field(w.class_name).c_str(), one_field(w.title).c_str());
    std::printf("end\n");
}

void close(long long handle) {
    HWND window = reinterpret_cast<HWND>(static_cast<INT_PTR>(handle));
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    for (int i = 0; i < 100 && IsWindow(window); ++i)
        Sleep(50);
    std::printf("closed\t%lld\t%d\n", handle, IsWindow(window) ? 0 : 1);
}

void capture(tavrix::WindowSystem& system, const std::string& dir, long long handle) {
    const auto result = system.capture(static_cast<std::intptr_t>(handle));
    if (!result.image) {
        std::printf("capture\t%lld\tnone\t%s\n", handle, one_field(result.error).c_str());
        return;
    }
    const auto& image = *result.image;
    const std::string path = dir + "/" + std::to_string(handle) + ".bgrx";
    FILE* file = std::fopen(path.c_str(), "wb");
    const bool written =
        file && std::fwrite(image.bgrx.data(), 1, image.bgrx.size(), file) == image.bgrx.size();
    if (file)
        std::fclose(file);
    std::printf("capture\t%lld\t%dx%d\t%s\n", handle, image.width, image.height,
                written ? "written" : "not written");
}

} // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    auto system = tavrix::load_window_system();
    for (int i = 1; i < argc; ++i) {
        const std::string command = argv[i];
        if (command == "list") {
            list(*system);
        } else if (command == "close" && i + 1 < argc) {
            close(std::atoll(argv[++i]));
        } else if (command == "capture" && i + 2 < argc) {
            const std::string dir = argv[++i];
            capture(*system, dir, std::atoll(argv[++i]));
        } else {
            std::printf("unknown command %s\n", command.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
