#include "mainwindow/mainwindow.h"

#include <QApplication>
#include <QFile>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);

    QFile style(QStringLiteral(":/tavrix/darkstyle.qss"));
    if (style.open(QIODevice::ReadOnly | QIODevice::Text))
        app.setStyleSheet(QString::fromUtf8(style.readAll()));

    tavrix::window_main = new tavrix::main;
    tavrix::window_main->show();
    const int code = app.exec();
    delete tavrix::window_main;
    tavrix::window_main = nullptr;
    return code;
}
