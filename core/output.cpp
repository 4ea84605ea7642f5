/*
 * Writes output files by way of a temporary one, and keeps a run's unfinished output in a part
 * file beside it. What PartFile is given waits as a function that makes the bytes; keeping and
 * flushing lead to one write step, which runs that function, drops it and notes the time. Only the
 * newest contents wait, since new ones replace those not yet written.
 */
#include "output.h"

#include "mainwindow/recognition.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

namespace tavrix {

namespace {

bool write_through_temporary(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode,
                             QString* error) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot make the folder ") + folder;
        return false;
    }
    // Left uncommitted, a QSaveFile discards its temporary file, so a failure to open or write
    // leaves an earlier file at `path` untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | mode) || file.write(bytes) != bytes.size() ||
        !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

bool write_text_file(const QString& path, const QString& text, QString* error) {
    return write_through_temporary(path, encode_output_text(text, QTextCodec::codecForLocale()),
                                   QIODevice::Text, error);
}

bool write_file_atomically(const QString& path, const QByteArray& bytes, QString* error) {
    return write_through_temporary(path, bytes, {}, error);
}

PartFile::PartFile(const QString& output, std::chrono::milliseconds spacing)
    : path_(output + QStringLiteral(".part")), spacing_(spacing) {}

QString PartFile::keep(Contents contents) {
    waiting_ = std::move(contents);
    waiting_text_ = false;
    return flush_when_due();
}

QString PartFile::keep_text(const QString& text) {
    waiting_ = [text] { return encode_output_text(text, QTextCodec::codecForLocale()); };
    waiting_text_ = true;
    return flush_when_due();
}

// The first call writes at once. With a spacing of 1000 ms, contents given 300 ms later stay
// waiting and go out with the first call from 1000 ms on, unless newer ones replace them.
QString PartFile::flush_when_due() {
    if (written_at_ && Clock::now() - *written_at_ < spacing_)
        return {};
    return write_waiting();
}

QString PartFile::flush() {
    return write_waiting();
}

QString PartFile::write_waiting() {
    if (!waiting_)
        return {};
    QString cause;
    const bool written = write_through_temporary(
        path_, waiting_(), waiting_text_ ? QIODevice::Text : QIODevice::OpenMode{}, &cause);
    waiting_ = nullptr;
    // Noted for failed writes too, so attempts on a failing disk are spaced out as well.
    written_at_ = Clock::now();
    kept_ = kept_ || written;
    if (written || failed_)
        return {};
    failed_ = true;
    return cause.isEmpty() ? QStringLiteral("cannot write it") : cause;
}

void PartFile::remove() {
    // A part file left by an earlier run is not deleted here unless it was taken over or written
    // anew.
    if (kept_)
        QFile::remove(path_);
    kept_ = false;
}

QString set_aside_left_part(const QString& output, QString* error) {
    const QString part = output + QStringLiteral(".part");
    if (!QFileInfo::exists(part))
        return {};
    const QFileInfo named(output);
    // For film.zh.srt the base ends in film.zh.未保存 and the suffix is .srt, so the second name
    // tried is film.zh.未保存2.srt.
    const QString base =
        named.path() + QLatin1Char('/') + named.completeBaseName() + QStringLiteral(".未保存");
    const QString suffix = named.suffix().isEmpty() ? QString() : QLatin1Char('.') + named.suffix();
    for (int n = 1;; ++n) {
        const QString aside = base + (n > 1 ? QString::number(n) : QString()) + suffix;
        if (QFileInfo::exists(aside))
            continue;
        // A rename never replaces a file: one made meanwhile under that name fails it.
        if (QFile::rename(part, aside))
            return aside;
        if (error)
            *error = QStringLiteral("cannot rename ") + part + QStringLiteral(" to ") + aside;
        return {};
    }
}

} // namespace tavrix
