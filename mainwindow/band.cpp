/*
 * Draws the subtitle band over the display and lets the user drag it or change its height. The
 * window's event filter passes the band's mouse and key events to the handlers here. The label's
 * geometry is itself the band's state: an every-cue run takes top and height from it at its start.
 */
#include "mainwindow.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <algorithm>

namespace tavrix {

namespace {
constexpr int band_width = 1280;
constexpr int display_height = 720;
constexpr int band_step = 5;
} // namespace

void main::rec_init(int top, int height) {
    rec = new QLabel(lb_show);
    rec->setObjectName(QStringLiteral("rec"));
    rec->move(0, top);
    rec->resize(band_width, height);
    setToolTip(QStringLiteral("按住鼠标可以拖动位置,按+号增大范围,按-号减小范围"));
    rec->setStyleSheet(
        QStringLiteral("background:rgba(10,10,255,0.1);border:3px solid rgba(255, 0, 0,0.5);"));
    rec_drag = false;
    rec->installEventFilter(this);
    // Lets a click give the band the focus it needs to receive keys.
    rec->setFocusPolicy(Qt::StrongFocus);
    rec->show();
}

void main::mousePressEvent_rec(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    rec_drag = true;
    setCursor(Qt::OpenHandCursor);
}

void main::mouseMoveEvent_rec(QMouseEvent* event) {
    if (!rec_drag)
        return;
    // The event position is relative to the band; this centres the band on the pointer. Top 600,
    // height 80, pointer at 50: 650 - 40 = 610.
    int top = event->pos().y() + rec->y() - rec->height() / 2;
    if (top < 0)
        top = 0;
    else if (top > display_height - rec->height())
        top = display_height - rec->height();
    rec->move(0, top);
}

void main::mouseReleaseEvent_rec(QMouseEvent*) {
    rec_drag = false;
    setCursor(Qt::ArrowCursor);
    save();
}

void main::keyPressEvent_rec(QKeyEvent* event) {
    int step = 0;
    switch (event->key()) {
    // Many layouts have plus on the equals key, so Shift is not needed.
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        step = band_step;
        break;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        step = -band_step;
        break;
    default:
        return;
    }
    // The toolkit keeps a widget's height at 0 or more; an empty band crops nothing.
    rec->resize(band_width, std::max(0, rec->height() + step));
}

} // namespace tavrix
