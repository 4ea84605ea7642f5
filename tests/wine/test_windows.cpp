// A Windows program with top-level windows of known titles, classes, styles and pixels, for the
// window-system backend to find and capture. It prints each window's name and handle, the main
// window's rectangle and where its client area lies, then "ready", and runs until its standard
// input closes.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>

namespace {

// The main window's client area is four quadrants of these colours (0x00BBGGRR), so that a
// capture with swapped channels or rows upside down is told apart from a good one.
const COLORREF quadrant_colours[4] = {
    RGB(220, 30, 40),  // top left
    RGB(30, 200, 60),  // top right
    RGB(40, 50, 210),  // bottom left
    RGB(240, 220, 30), // bottom right
};

LRESULT CALLBACK paint_quadrants(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client;
        GetClientRect(window, &client);
        const int mid_x = client.right / 2;
        const int mid_y = client.bottom / 2;
        const RECT quadrants[4] = {{0, 0, mid_x, mid_y},
                                   {mid_x, 0, client.right, mid_y},
                                   {0, mid_y, mid_x, client.bottom},
                                   {mid_x, mid_y, client.right, client.bottom}};
        for (int i = 0; i < 4; ++i) {
            HBRUSH brush = CreateSolidBrush(quadrant_colours[i]);
            FillRect(dc, &quadrants[i], brush);
            DeleteObject(brush);
        }
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND make_window(const wchar_t* class_name, const wchar_t* title, DWORD style, DWORD ex_style,
                 HWND owner, int x, int y, int width, int height) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = paint_quadrants;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    window_class.lpszClassName = class_name;
    RegisterClassExW(&window_class);
    return CreateWindowExW(ex_style, class_name, title, style, x, y, width, height, owner, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

// The test reads the handles from here; a closed input tells the program to end.
DWORD WINAPI quit_when_input_closes(void* thread_id) {
    char buffer[64];
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) &&
           read > 0) {
    }
    PostThreadMessageW(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(thread_id)), WM_QUIT, 0, 0);
    return 0;
}

} // namespace

int main() {
    const DWORD overlapped = WS_OVERLAPPEDWINDOW;
    HWND latin = make_window(L"TavrixLatin", L"Plain Latin Window", overlapped, 0, nullptr, 700, 40,
                             400, 300);
    HWND main_window = make_window(L"TavrixMain", L"字幕测试 Tavrix 主窗口", overlapped, 0, nullptr,
                                   20, 20, 640, 360);
    HWND owned =
        make_window(L"TavrixOwned", L"Owned 子窗口", overlapped, 0, main_window, 80, 420, 300, 200);
    HWND tool = make_window(L"TavrixTool", L"工具窗口 Tool", overlapped, WS_EX_TOOLWINDOW, nullptr,
                            420, 420, 300, 200);
    HWND hidden = make_window(L"TavrixHidden", L"隐藏窗口 Hidden", overlapped, 0, nullptr, 760, 420,
                              300, 200);
    HWND manager = make_window(L"TavrixManager", L"Program Manager", overlapped, 0, nullptr, 1100,
                               40, 300, 200);
    HWND worker =
        make_window(L"WorkerW", L"Worker 背景", overlapped, 0, nullptr, 1100, 300, 300, 200);
    HWND untitled =
        make_window(L"TavrixUntitled", L"", overlapped, 0, nullptr, 1100, 560, 300, 200);
    HWND doomed =
        make_window(L"TavrixDoomed", L"将关闭 Doomed", overlapped, 0, nullptr, 1500, 40, 300, 200);

    // Raised back to front, so the stacking order is known: the hidden window stays hidden and
    // the owned one stays above its owner.
    const struct {
        const char* name;
        HWND window;
    } windows[] = {{"latin", latin},   {"main", main_window},  {"owned", owned},
                   {"tool", tool},     {"hidden", hidden},     {"manager", manager},
                   {"worker", worker}, {"untitled", untitled}, {"doomed", doomed}};
    for (const auto& w : windows) {
        if (!w.window) {
            std::printf("failed %s %lu\n", w.name, GetLastError());
            return 1;
        }
        const UINT show = w.window == hidden ? 0 : SWP_SHOWWINDOW;
        SetWindowPos(w.window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | show);
        UpdateWindow(w.window);
    }
    for (const auto& w : windows)
        std::printf("window %s %lld\n", w.name,
                    static_cast<long long>(reinterpret_cast<INT_PTR>(w.window)));

    RECT rect;
    GetWindowRect(main_window, &rect);
    POINT origin{0, 0};
    ClientToScreen(main_window, &origin);
    RECT client;
    GetClientRect(main_window, &client);
    std::printf("rect %ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom);
    std::printf("client %ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
    std::printf("ready\n");
    std::fflush(stdout);

    CreateThread(nullptr, 0, quit_when_input_closes,
                 reinterpret_cast<void*>(static_cast<ULONG_PTR>(GetCurrentThreadId())), 0, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
