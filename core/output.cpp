#include "output.h"

#include "mainwindow/recognition.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

namespace tavrix {

bool write_text_file(const QString& path, const QString& text, QString* error) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot make the folder ") + folder;
        return false;
    }
    QSaveFile file(path);
    const QByteArray bytes = encode_output_text(text, QTextCodec::codecForLocale());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(bytes) != bytes.size() ||
        !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace tavrix
