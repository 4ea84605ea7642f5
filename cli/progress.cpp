/*
 * Shows the progress of several videos on standard error, with finished lines above the bars still
 * moving. A slot goes from started through progress to done or error and can then be used again.
 * Methods that touch slots or screen take `mutex_`; the helpers ending in _locked expect it held
 * and must not lock it again. `drawn_` counts the bar lines on screen, so they can be erased
 * before anything else is printed.
 */
#include "progress.h"

#include <QFileInfo>
#include <cmath>
#include <cstdio>

namespace tavrix::cli {

namespace {

void put(const QString& text) {
    std::fputs(text.toUtf8().constData(), stderr);
}

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

} // namespace

QString clock_text(double seconds) {
    // bar_text passes a negative time when more frames were read than the video announced; it
    // shows as 0:00:00.
    const long long s = static_cast<long long>(std::max(0.0, seconds));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Quiet also clears `terminal_`, so that flag alone decides whether bars are drawn.
Reporter::Reporter(bool terminal, bool quiet, int lines)
    : terminal_(terminal && !quiet), quiet_(quiet), slots_(static_cast<size_t>(lines)) {}

Reporter::~Reporter() {
    std::lock_guard<std::mutex> lock(mutex_);
    erase_locked();
    std::fflush(stderr);
}

QString Reporter::bar_text(long long frames, long long count, double rate) {
    constexpr int kWidth = 20;
    // Without a frame count there is no share done and no time left to show.
    if (count <= 0)
        return QStringLiteral("%1 frames  %2 fps").arg(frames).arg(std::lround(rate));
    // 150 of 300 frames at 25 a second give 10 of 20 marks, 50% and 0:00:06 left.
    const double done = std::clamp(static_cast<double>(frames) / count, 0.0, 1.0);
    const int filled = static_cast<int>(done * kWidth);
    QString text = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                   QString(kWidth - filled, QLatin1Char('.')) + QStringLiteral("] ") +
                   QStringLiteral("%1%").arg(static_cast<int>(done * 100), 3) +
                   QStringLiteral("  %1 fps").arg(std::lround(rate));
    if (rate > 0)
        text +=
            QStringLiteral("  ") + clock_text((count - frames) / rate) + QStringLiteral(" left");
    return text;
}

void Reporter::started(int slot, const QString& video) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& s = slots_[static_cast<size_t>(slot)];
    s.name = QFileInfo(video).fileName();
    // Erasing goes up one row per bar, so a line that wrapped would leave remains; 29 characters
    // and the dots make 32.
    if (s.name.size() > 32)
        s.name = s.name.left(29) + QStringLiteral("...");
    s.bar.clear();
    s.active = true;
    // Makes the next progress call start the rate afresh, as the slot may have served another
    // video.
    s.first_frames = -1;
    if (terminal_)
        draw_locked();
}

void Reporter::progress(int slot, const RunProgress& progress) {
    if (!terminal_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    Slot& s = slots_[static_cast<size_t>(slot)];
    // If the first call reports 9000 frames and one two seconds later 9600, the rate is 300, not
    // 4800.
    if (s.first_frames < 0) {
        s.first_frames = progress.frames_read;
        s.first_progress = now;
    }
    const double seconds = std::chrono::duration<double>(now - s.first_progress).count();
    const double rate = seconds > 0 ? double(progress.frames_read - s.first_frames) / seconds : 0.0;
    s.bar = bar_text(progress.frames_read, progress.frame_count, rate);
    // The new text is already stored, so the next draw shows it, whichever slot causes that.
    if (now - last_draw_ < kRedrawEvery)
        return;
    draw_locked();
}

void Reporter::done(int slot, const QString& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    finish_locked(slot, line, false);
}

void Reporter::error(int slot, const QString& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    finish_locked(slot, line, true);
}

void Reporter::note(const QString& line) {
    if (quiet_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    print_above_locked(line);
}

void Reporter::finish_locked(int slot, const QString& line, bool is_error) {
    // A negative slot means the line belongs to no bar. Clearing `active` first keeps the finished
    // bar out of the redraw.
    if (slot >= 0)
        slots_[static_cast<size_t>(slot)].active = false;
    if (is_error || !quiet_)
        print_above_locked(line);
    else if (terminal_)
        draw_locked();
}

void Reporter::print_above_locked(const QString& line) {
    erase_locked();
    put(line + QLatin1Char('\n'));
    if (terminal_)
        draw_locked();
    std::fflush(stderr);
}

void Reporter::erase_locked() {
    if (!terminal_)
        return;
    // Each bar ended with a newline, so the cursor stands below the last one: go up a row, clear
    // it, repeat.
    for (; drawn_ > 0; --drawn_)
        put(QStringLiteral("\x1b[1A\x1b[2K"));
    put(QStringLiteral("\r"));
}

void Reporter::draw_locked() {
    erase_locked();
    for (const Slot& s : slots_) {
        if (!s.active)
            continue;
        put(s.name + QStringLiteral("  ") + s.bar + QLatin1Char('\n'));
        ++drawn_;
    }
    std::fflush(stderr);
    last_draw_ = std::chrono::steady_clock::now();
}

} // namespace tavrix::cli
