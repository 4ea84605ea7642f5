#include "capture/hwndlist.h"

#include "capture/capture.h"
#include "imaging/imaging.h"

#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>

namespace tavrix {

namespace {

constexpr int row_height = 100;
constexpr int column_width = 1280;

// Stands in for the picture of a window that could not be captured while the list was made,
// so that the window can still be chosen (it may only have been busy).
QPixmap placeholder() {
    QPixmap pixmap(column_width, row_height);
    pixmap.fill(QColor(40, 40, 40));
    return pixmap;
}

void diagnostic_line(const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

hwndList::hwndList(QWidget* parent) : QWidget(parent) {
    set_ui();
    setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Widget);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1280, 720);
    move(0, 0);
    tabw_hwnd->horizontalHeader()->setVisible(false);
    item_init();
}

void hwndList::set_ui() {}

void hwndList::item_init() {
    const WindowList windows = list_windows();
    tabw_hwnd->setColumnCount(1);
    tabw_hwnd->setRowCount(static_cast<int>(windows.size()));
    for (int i = 0; i < static_cast<int>(windows.size()); ++i) {
        const WindowRecord& window = windows[static_cast<std::size_t>(i)];
        auto* fm = new QFrame;

        auto* label_img = new QLabel(fm);
        label_img->setObjectName(QStringLiteral("label_img"));
        QPixmap picture;
        const auto png = get_window_img(window.hwnd);
        if (!png || !picture.loadFromData(*png, "PNG"))
            picture = placeholder();
        label_img->setPixmap(picture);
        label_img->setScaledContents(true);
        label_img->setStyleSheet(
            QStringLiteral("#label_img:hover{border: 3px solid rgb(255, 0, 0);}"));
        label_img->move(0, 0);
        label_img->adjustSize();
        label_img->installEventFilter(this);
        hwnd_of_label_[label_img] = window.hwnd;

        // Titles come from other programs: never let them be read as markup.
        auto* label_title = new QLabel(fm);
        label_title->setObjectName(QStringLiteral("label_title"));
        label_title->setTextFormat(Qt::PlainText);
        label_title->setText(window.title);
        label_title->move(2, 2);
        label_title->adjustSize();

        tabw_hwnd->setCellWidget(i, 0, fm);
        tabw_hwnd->setRowHeight(i, row_height);
        tabw_hwnd->setColumnWidth(0, column_width);
    }
}

bool hwndList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        const auto it = hwnd_of_label_.find(watched);
        if (it != hwnd_of_label_.end()) {
            mouseDoubleClickEvent_label_img(static_cast<QMouseEvent*>(event), it->second);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void hwndList::mouseDoubleClickEvent_label_img(QMouseEvent*, std::intptr_t hwnd) {
    // A window closed since the list was made: get_window_img has said so, and the user can
    // choose another one.
    const auto png = get_window_img(hwnd);
    if (!png)
        return;
    const cv::Mat image = cv::imdecode(
        cv::Mat(1, png->size(), CV_8UC1, const_cast<char*>(png->constData())), cv::IMREAD_COLOR);
    const QString failed = QStringLiteral("截图失败! ") + QString::number(hwnd) + QLatin1Char(' ');
    if (image.empty()) {
        diagnostic_line(failed + QStringLiteral("PNG cannot be decoded"));
        return;
    }
    cv::Mat fitted;
    try {
        fitted = img_resize(image);
    } catch (const cv::Exception& error) {
        // A window too thin to fit into the display area.
        diagnostic_line(failed + QString::fromStdString(error.what()).simplified());
        return;
    }
    emit window_chosen(hwnd, fitted);
    close();
}

} // namespace tavrix
