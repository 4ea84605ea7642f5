#include "capture/window_system.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <type_traits>

namespace tavrix {

namespace {

std::string to_utf8(const wchar_t* text, int length) {
    if (length <= 0)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

std::string window_title(HWND window) {
    // The length may change before the text is read; GetWindowTextW truncates safely.
    const int length = GetWindowTextLengthW(window);
    if (length <= 0)
        return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    return to_utf8(text.data(), copied);
}

std::string window_class(HWND window) {
    // Class names are at most 256 characters.
    wchar_t name[257] = {};
    const int copied = GetClassNameW(window, name, 257);
    return to_utf8(name, copied);
}

BOOL CALLBACK collect_window(HWND window, LPARAM param) {
    auto& list = *reinterpret_cast<std::vector<WindowFacts>*>(param);
    try {
        WindowFacts facts;
        facts.handle = reinterpret_cast<std::intptr_t>(window);
        facts.visible = IsWindowVisible(window) != FALSE;
        facts.tool_window = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
        facts.owner = reinterpret_cast<std::intptr_t>(GetWindow(window, GW_OWNER));
        facts.title = window_title(window);
        facts.class_name = window_class(window);
        list.push_back(std::move(facts));
    } catch (...) {
        // No exception may cross the system's callback; a window that could not be recorded
        // is left out, and the others are still examined.
    }
    return TRUE;
}

// Each graphics object lives in a unique_ptr, declared in the order it is made, so that
// leaving the capture on any path undoes them in reverse: the old bitmap is selected back,
// the bitmap deleted, the memory context deleted and the window's context released.
struct ReleaseWindowDc {
    HWND window;
    void operator()(HDC dc) const { ReleaseDC(window, dc); }
};
struct DeleteMemoryDc {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
struct DeleteBitmap {
    void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
struct SelectBack {
    HDC dc;
    void operator()(HGDIOBJ old) const { SelectObject(dc, old); }
};
using WindowDc = std::unique_ptr<std::remove_pointer_t<HDC>, ReleaseWindowDc>;
using MemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, DeleteMemoryDc>;
using Bitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, DeleteBitmap>;
using Selection = std::unique_ptr<std::remove_pointer_t<HGDIOBJ>, SelectBack>;

class Win32WindowSystem final : public WindowSystem {
public:
    std::vector<WindowFacts> top_level_windows() override {
        std::vector<WindowFacts> list;
        EnumWindows(collect_window, reinterpret_cast<LPARAM>(&list));
        return list;
    }

    CaptureResult capture(std::intptr_t handle) override {
        // GetWindowDC(nullptr) would hand out the whole screen.
        if (handle == 0)
            return {std::nullopt, "no window"};
        HWND window = reinterpret_cast<HWND>(handle);

        RECT rect{};
        if (!GetWindowRect(window, &rect))
            return {std::nullopt, "window gone"};
        const int width = rect.right - rect.left;
        const int height = rect.bottom - rect.top;
        // A compatible bitmap of an empty rectangle is 1 x 1 and monochrome, nothing to read.
        if (width <= 0 || height <= 0)
            return {std::nullopt, "empty window rectangle"};

        WindowDc window_dc(GetWindowDC(window), ReleaseWindowDc{window});
        if (!window_dc)
            return {std::nullopt, "GetWindowDC failed"};
        MemoryDc memory_dc(CreateCompatibleDC(window_dc.get()));
        if (!memory_dc)
            return {std::nullopt, "CreateCompatibleDC failed"};
        Bitmap bitmap(CreateCompatibleBitmap(window_dc.get(), width, height));
        if (!bitmap)
            return {std::nullopt, "CreateCompatibleBitmap failed"};
        HGDIOBJ old = SelectObject(memory_dc.get(), bitmap.get());
        if (!old || old == HGDI_ERROR)
            return {std::nullopt, "SelectObject failed"};
        Selection selection(old, SelectBack{memory_dc.get()});

        if (!BitBlt(memory_dc.get(), 0, 0, width, height, window_dc.get(), 0, 0, SRCCOPY))
            return {std::nullopt, "BitBlt failed"};

        BITMAP description{};
        if (GetObjectW(bitmap.get(), sizeof description, &description) != sizeof description)
            return {std::nullopt, "GetObject failed"};
        if (description.bmBitsPixel != 32)
            return {std::nullopt, "display not at 32 bits per pixel"};
        RawImage raw;
        raw.width = description.bmWidth;
        raw.height = description.bmHeight;
        const LONG size = description.bmWidthBytes * description.bmHeight;
        if (raw.width <= 0 || raw.height <= 0 || description.bmWidthBytes != raw.width * 4)
            return {std::nullopt, "unexpected bitmap layout"};
        raw.bgrx.resize(static_cast<std::size_t>(size));
        if (GetBitmapBits(bitmap.get(), size, raw.bgrx.data()) != size)
            return {std::nullopt, "GetBitmapBits failed"};
        return {std::move(raw), {}};
    }
};

} // namespace

std::unique_ptr<WindowSystem> make_platform_window_system() {
    return std::make_unique<Win32WindowSystem>();
}

} // namespace tavrix
