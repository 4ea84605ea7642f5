#include "mainwindow.h"

#include "mainwindow/cue_run.h"
#include "mainwindow/secret_store.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>

namespace tavrix {

main* window_main = nullptr;

main::main(QWidget* parent) : QMainWindow(parent) {
    set_ui();
    setupUi(this);

    setFixedSize(size());
    // The position changes width as it runs ("当前位置:0:0:3" .. "当前位置:00:00:00"); a fixed
    // width keeps the fields beside it from jumping.
    lb_now_time->ensurePolished(); // the application's style sheet may change its font
    lb_now_time->setMinimumWidth(
        lb_now_time->fontMetrics().horizontalAdvance(QStringLiteral("当前位置:00:00:00")) +
        lb_now_time->contentsMargins().left() + lb_now_time->contentsMargins().right() + 4);
    setWindowTitle(QStringLiteral("Tavrix视频字幕提取      https://tavrix.app      by:Tavrix团队"));
    if (QFile::exists(QStringLiteral("logo.ico")))
        setWindowIcon(QIcon(QStringLiteral("logo.ico")));
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowOpacity(1);

    mp4Name = QStringLiteral("下载.mp4");
    hwnd_video = 0;

    // The key fields are filled before their signals are connected, so loading saves nothing.
    const LoadedBand band = load_settings();

    connect(bt_start, &QPushButton::clicked, this, [this] { start(); });
    connect(bt_stop, &QPushButton::clicked, this, [this] { stop(); });
    connect(ed_ak, &QLineEdit::textChanged, this, &main::textChanged_ak);
    connect(ed_sk, &QLineEdit::textChanged, this, &main::textChanged_sk);

    pb_void->installEventFilter(this);

    setAcceptDrops(true);
    lb_show->setAcceptDrops(true);
    lb_show->installEventFilter(this);

    rec_init(band.top, band.height);

    timer.setSingleShot(false);
    // A coarse timer may stretch the 5 ms default by a fifth, and a video run with it.
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &main::timeout);

    engine_init();
    cue_mode_init();
    void_init();
}

main::~main() {
    finish_cue_run(false);
}

void main::set_ui() {}

bool main::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lb_show) {
        switch (event->type()) {
        case QEvent::DragEnter:
            dragEnterEvent_lb_show(static_cast<QDragEnterEvent*>(event));
            return true;
        case QEvent::DragMove:
            dragMoveEvent_lb_show(static_cast<QDragMoveEvent*>(event));
            return true;
        case QEvent::Drop:
            dropEvent_lb_show(static_cast<QDropEvent*>(event));
            return true;
        case QEvent::MouseButtonDblClick:
            mouseDoubleClickEvent_lb_show(static_cast<QMouseEvent*>(event));
            return true;
        default:
            break;
        }
    } else if (watched == pb_void) {
        if (event->type() == QEvent::MouseButtonPress) {
            mousePressEvent_pb_void(static_cast<QMouseEvent*>(event));
            return true;
        }
    } else if (rec && watched == rec) {
        switch (event->type()) {
        // The second press of a double-click is one more press on the band; it must not
        // reach the display area, which would open the file dialog or the picker.
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            mousePressEvent_rec(static_cast<QMouseEvent*>(event));
            return true;
        case QEvent::MouseMove:
            mouseMoveEvent_rec(static_cast<QMouseEvent*>(event));
            return true;
        case QEvent::MouseButtonRelease:
            mouseReleaseEvent_rec(static_cast<QMouseEvent*>(event));
            return true;
        case QEvent::KeyPress:
            keyPressEvent_rec(static_cast<QKeyEvent*>(event));
            return true;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace tavrix
