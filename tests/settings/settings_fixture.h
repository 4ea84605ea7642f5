#pragma once

#include "keyring.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/secret_store.h"
#include "mainwindow/settings.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <gtest/gtest.h>
#include <memory>

namespace tavrix::test {

inline QByteArray file_bytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline void put_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The bytes `save` writes on this platform for these values.
inline QByteArray saved_bytes(const QString& ak, int top, int height) {
    return format_settings(ak, top, height).toUtf8();
}

// Types `text` character by character as key presses carrying that text, so that characters
// beyond ASCII can be typed too.
inline void type_text(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// A main window in a fresh working folder with a settings file of our choosing and an entry of
// its own in the secret-key store.
class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        // The OCR client made at start-up is refused at once instead of looking for the service.
        qputenv("TAVRIX_OCR_HOST", "127.0.0.1:9");
        service = use_own_keychain_entry();
    }

    void TearDown() override {
        window.reset();
        if (secret_service_running()) {
            auto store = make_secret_store();
            store->write(QString());
            store->flush();
        }
    }

    main& open_window() {
        window = std::make_unique<main>();
        window->choose_video_file = [this] {
            ++file_dialogs;
            return QString();
        };
        return *window;
    }

    main& open_window_with(const QByteArray& settings) {
        put_file(settings_file_name(), settings);
        return open_window();
    }

    QByteArray settings_bytes() const { return file_bytes(settings_file_name()); }

    ScopedWorkDir dir;
    QString service;
    std::unique_ptr<main> window;
    int file_dialogs = 0;
};

} // namespace tavrix::test
