/*
 * Sets up the Qt application, shows the one window and runs the event loop until it ends.
 */
#include "mainwindow/mainwindow.h"

#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QTranslator>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);

    // The tool speaks Chinese; so should the file dialog and the other standard texts.
    QTranslator standard_texts;
    if (standard_texts.load(QStringLiteral("qtbase_zh_CN"),
                            QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&standard_texts);

    QFile style(QStringLiteral(":/tavrix/darkstyle.qss"));
    if (style.open(QIODevice::ReadOnly | QIODevice::Text))
        app.setStyleSheet(QString::fromUtf8(style.readAll()));

    // Made after the style sheet is set, because its constructor measures a label in the styled
    // font.
    tavrix::window_main = new tavrix::main;
    tavrix::window_main->show();
    const int code = app.exec();
    // Deleted while `app` still exists; the destructor also stops and joins a running every-cue
    // worker.
    delete tavrix::window_main;
    tavrix::window_main = nullptr;
    return code;
}
