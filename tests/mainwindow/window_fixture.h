#pragma once

#include "mainwindow/mainwindow.h"
#include "tests/support/test_support.h"
#include "tools/ocr_standin/ocr_standin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextBlock>
#include <QTextDocument>
#include <QUuid>
#include <gtest/gtest.h>

namespace tavrix::test {

// A main window in a fresh working folder, talking to a stand-in of the OCR service whose keys
// stand in the settings file.
class WindowFixture : public testing::Test {
protected:
    void SetUp() override {
        qputenv("TAVRIX_OCR_HOST", QByteArray::fromStdString(standin.host()));
        qputenv("TAVRIX_OCR_CA_FILE", QByteArray::fromStdString(standin.ca_file()));
        // A new UUID keeps this test's keychain service name apart from that of other tests and
        // runs.
        qputenv("TAVRIX_KEYCHAIN_SERVICE",
                "tavrix-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8());
        write_settings(600, 80);
    }

    // window_main does not own the window, so it is cleared before reset destroys the object.
    void TearDown() override {
        window_main = nullptr;
        window.reset();
    }

    // With 600 and 80 the last line reads rec_pos = "600,80". Truncate lets a test call this again
    // with other values.
    void write_settings(int top, int height) {
        QFile file(QStringLiteral("配置.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("AK = \"standin-ak\"\nSK = \"standin-sk\"\nrec_pos = \"%1,%2\"")
                       .arg(top)
                       .arg(height)
                       .toUtf8());
    }

    main& make_window() {
        window = std::make_unique<main>();
        window_main = window.get();
        return *window;
    }

    // Opens `path` the way the file dialog does.
    void open_video(const QString& path) {
        window->choose_video_file = [path] { return path; };
        window->mouseDoubleClickEvent_lb_show(nullptr);
    }

    // Lets the event loop run until `done` holds; false when `ms` passed first.
    template <typename Done> static bool wait_until(Done done, int ms = 20000) {
        QElapsedTimer clock;
        clock.start();
        // The condition is tested before the clock, so one that already holds gives true even when
        // ms is 0.
        while (!done()) {
            if (clock.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    bool run_to_end(int ms = 30000) {
        // The end is read from the button's caption; if it already shows 开始 when start() returns,
        // the wait succeeds at once.
        window->start();
        return wait_until([this] { return window->bt_start->text() == QStringLiteral("开始"); },
                          ms);
    }

    // The log's paragraphs.
    QStringList log_lines() const {
        QStringList lines;
        for (QTextBlock b = window->ted_log->document()->begin(); b.isValid(); b = b.next())
            lines << b.text();
        return lines;
    }

    static QByteArray read_file(const QString& path) {
        QFile file(path);
        // A file that cannot be opened gives the same empty array as an empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::size_t token_requests() const { return standin.count(OcrStandin::token_path); }
    std::size_t recognitions() const {
        return standin.count(OcrStandin::general_path) + standin.count(OcrStandin::accurate_path);
    }

    ScopedWorkDir dir;
    OcrStandin standin{OcrStandin::Options{}};
    std::unique_ptr<main> window;
};

} // namespace tavrix::test
