#include "mainwindow.h"

#include "capture/hwndlist.h"
#include "imaging/imaging.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <cmath>
#include <iostream>

namespace tavrix {

void main::void_init() {
    // What is read from here on belongs to the new start; an answer still on its way does not.
    drop_reading();
    if (internal_video_mode()) {
        bd = make_ocr_client();
        // A source that cannot be opened reads no frame and reports 0 for everything, which
        // the run takes as the end of the video.
        cap.open(mp4Name);
        fps = cap.whole_fps();
        real_fps = cap.fps();
        const long long frames = cap.frame_count();
        pb_void->setMaximum(frames > 0 ? static_cast<int>(std::min<long long>(frames, INT_MAX))
                                       : 100);
        cap.seek(0);
    } else {
        pb_void->setMaximum(100);
    }
    pb_void->setMinimum(0);
    pb_void->setValue(0);
    last_text.clear();
    text.clear();
    text_unsaved = false;
    remove_text_part();
    frames_read_since_init = 0;
    samples_since_init = 0;
    first_frame_read = false;
    last_read_ms = 0;
}

void main::show_frame(const cv::Mat& fitted) {
    lb_show->setPixmap(img_np_to_QPixmap(fitted));
}

bool main::show_next_frame() {
    try {
        cv::Mat frame;
        if (!cap.read(frame))
            return false;
        ++frames_read_since_init;
        show_frame(img_resize(frame));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void main::mouseDoubleClickEvent_lb_show(QMouseEvent*) {
    if (!internal_video_mode()) {
        auto* picker = new hwndList(lb_show);
        connect(picker, &hwndList::window_chosen, this,
                [this](std::intptr_t hwnd, const cv::Mat& fitted) {
                    show_frame(fitted);
                    hwnd_video = hwnd;
                });
        picker->show();
        return;
    }
    const QString path =
        choose_video_file
            ? choose_video_file()
            : QFileDialog::getOpenFileName(this, QStringLiteral("选取视频文件"), mp4Name,
                                           QStringLiteral("All Files (*);;"));
    if (path.isEmpty())
        return;
    mp4Name = path;
    void_init();
    show_next_frame();
}

void main::dragEnterEvent_lb_show(QDragEnterEvent* event) {
    std::cout << event->mimeData()->text().toStdString() << std::endl;
    event->accept();
}

void main::dragMoveEvent_lb_show(QDragMoveEvent* event) {
    // The file is read where it lies: a move would tell the drag source it may delete it.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void main::dropEvent_lb_show(QDropEvent* event) {
    mp4Name = dropped_path(*event->mimeData());
    void_init();
    show_next_frame();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

QString dropped_path(const QMimeData& data) {
    // File managers percent-encode blanks and other characters in the URLs they drop.
    const QList<QUrl> urls = data.urls();
    if (!urls.isEmpty() && urls.first().isLocalFile())
        return urls.first().toLocalFile();
    // Plain text: a file URL names a drive path on Windows (file:///D:/v/a.mp4 -> D:/v/a.mp4)
    // and an absolute path elsewhere (file:///home/a.mp4 -> /home/a.mp4); the rest is literal.
    QString path = data.text().trimmed();
    const QUrl url(path);
    if (url.isLocalFile())
        return url.toLocalFile();
    return path;
}

void main::mousePressEvent_pb_void(QMouseEvent* event) {
    if (!internal_video_mode() || pb_void->width() <= 0)
        return;
    long long target = static_cast<long long>(std::max(0, event->pos().x())) * pb_void->maximum() /
                       pb_void->width();
    const long long frames = cap.frame_count();
    if (frames <= 0)
        return;
    target = std::min(target, frames);
    if (!cap.seek(static_cast<double>(target)))
        return;
    if (!show_next_frame())
        return;
    pb_void->setValue(static_cast<int>(target));
    const long long seconds = static_cast<long long>(cap.position_ms() / 1000.0);
    lb_now_time->setText(QStringLiteral("当前位置:%1:%2:%3")
                             .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                             .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                             .arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

} // namespace tavrix
