#pragma once

#include "ui_hwndList.h"

#include <QWidget>
#include <cstdint>
#include <opencv2/core.hpp>
#include <unordered_map>

class QLabel;
class QMouseEvent;

namespace tavrix {

// The window picker: laid over the display area, it shows every application window with a
// capture and its title; a double-click on a capture makes that window the one the capture
// tick reads. Destroyed once closed.
class hwndList : public QWidget, public Ui_hwndList {
    Q_OBJECT

public:
    explicit hwndList(QWidget* parent);

    void set_ui();
    // Lists the windows and fills the table, one row per window.
    void item_init();
    // Chooses `hwnd`: tells whoever listens which window it is, with its picture fitted into
    // the display, and closes the picker. A window that can no longer be captured leaves
    // everything as it was.
    void mouseDoubleClickEvent_label_img(QMouseEvent* event, std::intptr_t hwnd);

signals:
    void window_chosen(std::intptr_t hwnd, const cv::Mat& fitted);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window each row's picture stands for.
    std::unordered_map<const QObject*, std::intptr_t> hwnd_of_label_;
};

} // namespace tavrix
