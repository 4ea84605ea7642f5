#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QTextCodec;

namespace tavrix {

// Writes the window's text file: `text` in text mode, in the platform's encoding where it holds
// every character, UTF-8 otherwise. The folder is made when missing. The file is written to a
// temporary one that replaces `path` only when complete, so a failed write leaves any earlier
// file as it was. On failure returns false and sets `error` to the cause.
bool write_text_file(const QString& path, const QString& text, QString* error);

// Writes `bytes` as they are, the same way: folder made, earlier file kept on failure.
bool write_file_atomically(const QString& path, const QByteArray& bytes, QString* error);

// What a run has found so far, kept beside its output while the run goes ("film.srt.part" for
// "film.srt"), so that a crash, a kill or a power cut does not take hours of work with it. Each
// update replaces the whole file through a temporary one: it is always a whole file of the
// output's format, and loads as it is. As each write waits for the disk (a slow one takes tens
// of milliseconds), it is written at most once in `spacing`: what comes sooner waits for the
// next call a `spacing` on, or for flush().
class PartFile {
public:
    explicit PartFile(const QString& output,
                      std::chrono::milliseconds spacing = std::chrono::seconds(1));

    const QString& path() const { return path_; }
    // Whether a file has been kept and not removed since.
    bool kept() const { return kept_; }
    // What the file is to hold, made only when it is written: a run's whole output, made
    // afresh for each new cue, would mostly be made for nothing.
    using Contents = std::function<QByteArray()>;
    // Replaces what is kept. Each returns why it could not be written, the first time it could
    // not; the run goes on all the same, since the output itself is written at its end.
    QString keep(Contents contents);
    // The same for a text file written as write_text_file writes it.
    QString keep_text(const QString& text);
    // Writes what waits once `spacing` is up: for a run to call now and then.
    QString flush_when_due();
    // Writes what waits now: once the run has stopped, so that the file holds all it found.
    QString flush();
    // Once the output holds everything, or what was found is given up.
    void remove();
    // Makes the file an earlier run kept this run's own: updated and removed as if kept here.
    void take_over() { kept_ = true; }

private:
    QString write_waiting();

    using Clock = std::chrono::steady_clock;
    QString path_;
    std::chrono::milliseconds spacing_;
    std::optional<Clock::time_point> written_at_;
    Contents waiting_;
    bool waiting_text_ = false; // written in text mode
    bool kept_ = false;
    bool failed_ = false;
};

// Moves the part file beside `output` that an earlier run left (one that ended by a crash or a
// kill before writing `output`) out of a new run's way, to a name that nothing writes over: the
// first free "<name>.未保存.<ext>", "<name>.未保存2.<ext>", ... beside `output`. Returns the new
// path; empty when there was no such file, or when it could not be moved (the cause in `error`).
QString set_aside_left_part(const QString& output, QString* error = nullptr);

} // namespace tavrix
