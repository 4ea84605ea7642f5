/*
 * Turns a WindowSystem's raw answers into a filtered window list and PNG bytes. Listing passes
 * each WindowFacts through taskbar_windows, which appends the ones it keeps; capturing takes a
 * RawImage from the backend and hands it to encode_png. The overloads without a WindowSystem
 * parameter share the instance held by current_system, which window_system fills on first use and
 * set_window_system exchanges. A failed capture or encoding comes back from get_window_img as an
 * empty optional.
 */
#include "capture/capture.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace tavrix {

namespace {

// Titles come from other programs and may hold line breaks; the diagnostic stays one line.
QString one_line(QString text) {
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

void diagnostic_line(const QStringList& items) {
    const QByteArray line = (items.join(QLatin1Char(' ')) + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}

// The static is built on the first call, so code running during static initialisation can use it
// too. It holds null until a backend is loaded or set.
std::unique_ptr<WindowSystem>& current_system() {
    static std::unique_ptr<WindowSystem> system;
    return system;
}

const std::array<QString, 2> excluded_titles = {
    QStringLiteral("Microsoft Text Input Application"),
    QStringLiteral("Program Manager"),
};

const std::array<QString, 6> excluded_classes = {
    QStringLiteral("Windows.UI.Core.CoreWindow"), QStringLiteral("ApplicationFrameWindow"),
    QStringLiteral("NavPluginMainWndClass"),      QStringLiteral("DummyDWMListenerWindow"),
    QStringLiteral("EdgeUiInputTopWndClass"),     QStringLiteral("WorkerW"),
};

template <class List> bool contains(const List& list, const QString& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

} // namespace

bool taskbar_windows(const WindowFacts& window, WindowList& list) {
    if (!window.visible || window.tool_window || window.owner != 0)
        return true;
    const QString title = QString::fromStdString(window.title);
    const QString class_name = QString::fromStdString(window.class_name);
    if (title.isEmpty() || contains(excluded_titles, title) ||
        contains(excluded_classes, class_name))
        return true;
    // Line breaks are replaced only in the printed copy; the record below keeps the title
    // unchanged.
    diagnostic_line({QString::number(window.handle), one_line(title), one_line(class_name)});
    list.push_back({window.handle, title, class_name});
    return true;
}

WindowList list_windows(WindowSystem& system) {
    WindowList list;
    for (const WindowFacts& window : system.top_level_windows()) {
        if (!taskbar_windows(window, list))
            break;
    }
    return list;
}

WindowList list_windows() {
    return list_windows(window_system());
}

std::optional<QByteArray> encode_png(const RawImage& image) {
    // A 2 x 3 image must hold exactly 24 bytes. The Mat below relies on width and height alone, so
    // a shorter buffer would be read past its end.
    if (image.width <= 0 || image.height <= 0 ||
        image.bgrx.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return std::nullopt;
    // Wraps the pixels without copying them; the const_cast is sound because cvtColor only reads
    // its source.
    const cv::Mat bgrx(image.height, image.width, CV_8UC4,
                       const_cast<std::uint8_t*>(image.bgrx.data()));
    cv::Mat bgr;
    cv::cvtColor(bgrx, bgr, cv::COLOR_BGRA2BGR);
    // imencode writes a 3-channel BGR image as an RGB PNG.
    std::vector<std::uint8_t> png;
    if (!cv::imencode(".png", bgr, png))
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(png.data()), static_cast<int>(png.size()));
}

std::optional<QByteArray> get_window_img(WindowSystem& system, std::intptr_t hwnd) {
    CaptureResult result = system.capture(hwnd);
    if (!result.image) {
        diagnostic_line({QStringLiteral("截图失败!"), QString::number(hwnd),
                         QString::fromStdString(result.error)});
        return std::nullopt;
    }
    std::optional<QByteArray> png;
    try {
        png = encode_png(*result.image);
    } catch (const cv::Exception& error) {
        diagnostic_line({QStringLiteral("截图失败!"), QString::number(hwnd),
                         one_line(QString::fromStdString(error.what()))});
        return std::nullopt;
    }
    if (!png)
        diagnostic_line({QStringLiteral("截图失败!"), QString::number(hwnd),
                         QStringLiteral("PNG encoding failed")});
    return png;
}

std::optional<QByteArray> get_window_img(std::intptr_t hwnd) {
    return get_window_img(window_system(), hwnd);
}

WindowSystem& window_system() {
    auto& system = current_system();
    if (!system)
        system = load_window_system();
    return *system;
}

std::unique_ptr<WindowSystem> set_window_system(std::unique_ptr<WindowSystem> system) {
    // After the swap the parameter holds the old system, null if none was loaded. Passing null
    // makes the next window_system call load one afresh. References handed out earlier stay valid
    // only as long as the returned pointer is kept.
    std::swap(current_system(), system);
    return system;
}

} // namespace tavrix
