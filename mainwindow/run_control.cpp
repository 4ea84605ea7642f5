#include "mainwindow.h"

#include "capture/capture.h"
#include "core/collector.h"
#include "imaging/imaging.h"
#include "mainwindow/recognition.h"

#include <QCloseEvent>
#include <QFile>
#include <QTextCodec>
#include <QTextCursor>
#include <chrono>
#include <cmath>
#include <iostream>
#include <opencv2/imgcodecs.hpp>

namespace tavrix {

namespace {

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The engine's answer in a diagnostic line, "null" when there was none.
std::string describe(const QString& answer) {
    return answer.isEmpty() ? std::string("null") : answer.toStdString();
}

constexpr int kDefaultIntervalMs = 5;
constexpr int kCaptureIntervalMs = 900;

} // namespace

bool main::internal_video_mode() const {
    return rb_void->isChecked();
}

QString main::run_stem() const {
    return internal_video_mode() ? output_stem_for_video(mp4Name)
                                 : output_stem_for_window(hwnd_video);
}

void main::append_log_plain(const QString& line) {
    QTextCursor cursor(ted_log->document());
    cursor.movePosition(QTextCursor::End);
    // Like QTextEdit::append: the first paragraph goes into the empty one the log starts with.
    if (!ted_log->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
}

cv::Mat main::cut(const cv::Mat& fitted) const {
    return cut_display_band(fitted, rec->y(), rec->height());
}

void main::start() {
    if (cue_run_active()) {
        finish_cue_run(true);
        return;
    }
    if (bt_start->text() == QStringLiteral("开始") && every_cue_selected()) {
        start_cue_run();
        return;
    }
    if (bt_start->text() == QStringLiteral("开始")) {
        begin_text_part();
        start_time = now_seconds();
        retry_backoff.succeeded();
        bt_start->setText(QStringLiteral("暂停"));
        int interval = kCaptureIntervalMs;
        if (internal_video_mode()) {
            const std::optional<int> asked = interval_from_text(ed_step->text());
            if (!asked)
                ted_log->append(
                    QStringLiteral("识别频率不是正整数,已按%1毫秒运行").arg(kDefaultIntervalMs));
            interval = asked.value_or(kDefaultIntervalMs);
        }
        timer.start(interval);
        return;
    }

    // An answer about to come belongs in what the pause writes; one that keeps the service
    // busy does not hold the window.
    settle_reading();
    const double elapsed = now_seconds() - start_time.value_or(now_seconds());
    ted_log->append(elapsed_line(elapsed));
    bt_start->setText(QStringLiteral("开始"));
    save_run(run_stem());
    ted_log->append(elapsed_line(elapsed));
    timer.stop();
}

void main::stop() {
    finish_cue_run(false);
    void_init();
    timer.stop();
    bt_start->setText(QStringLiteral("开始"));
}

bool main::write_output(const QString& stem) {
    QString error;
    if (save_output_text(stem, text, &error))
        return true;
    std::cout << "保存字幕失败 " << output_path(stem).toStdString() << ' ' << error.toStdString()
              << std::endl;
    return false;
}

namespace {

// How long a pause or a close waits for an answer already on its way before it drops it.
constexpr std::chrono::milliseconds kSettleLimit{1500};

} // namespace

main::StepOutcome main::band_off_picture() {
    StepOutcome outcome;
    outcome.kind = StepOutcome::Kind::empty_crop;
    outcome.error = QStringLiteral("字幕框不在画面内");
    if (!band_off_picture_told) {
        ted_log->append(QStringLiteral("字幕框不在画面内,请把字幕框拖到画面中的字幕上"));
        band_off_picture_told = true;
    }
    return outcome;
}

void main::recognize_in_background(const cv::Mat& crop, const std::optional<Stamp>& stamp,
                                   std::function<void(const StepOutcome&)> then) {
    if (crop.empty()) {
        reading_frame.reset();
        then(band_off_picture());
        return;
    }
    band_off_picture_told = false;
    reading.start(bd, crop, [this, stamp, then = std::move(then)](const Recognition& recognition) {
        reading_frame.reset();
        then(filter_answer(recognition, stamp));
    });
}

main::StepOutcome main::filter_answer(const Recognition& recognition,
                                      const std::optional<Stamp>& stamp) {
    // The same filter as the command line's, on the window's own fields.
    const Reading reading = collect_reading(recognition, stamp, text, last_text);
    StepOutcome outcome;
    switch (reading.kind) {
    case Reading::Kind::failed:
        outcome.error = reading.error;
        outcome.answer = recognition.answer;
        return outcome;
    case Reading::Kind::dropped:
        outcome.kind = StepOutcome::Kind::dropped;
        return outcome;
    case Reading::Kind::accepted:
        break;
    }
    text_unsaved = true;
    keep_text_part(true);
    append_log_plain(reading.text);
    ted_log->moveCursor(QTextCursor::End);
    outcome.kind = StepOutcome::Kind::accepted;
    return outcome;
}

void main::settle_reading() {
    if (reading.finish_within(kSettleLimit))
        return;
    const std::optional<double> frame = reading_frame;
    drop_reading();
    // The dropped frame is read again when the run goes on.
    if (frame && cap.is_open())
        cap.seek(*frame - 1);
}

void main::drop_reading() {
    reading.abandon();
    reading_frame.reset();
}

void main::note_recognition(const StepOutcome& outcome) {
    if (outcome.ok() || outcome.kind == StepOutcome::Kind::empty_crop) {
        if (retry_backoff.succeeded())
            append_log_plain(QStringLiteral("识别已恢复正常"));
        return;
    }
    // Once per stretch of failures: the details of each stay on standard output.
    if (retry_backoff.failed(RetryBackoff::Clock::now()))
        append_log_plain(QStringLiteral("识别失败,正在重试: ") + outcome.error);
}

std::optional<cv::Mat> main::show_and_cut(const cv::Mat& picture) {
    try {
        if (picture.empty())
            CV_Error(cv::Error::StsError, "no picture to show");
        const cv::Mat fitted = img_resize(picture);
        const cv::Mat crop = cut(fitted);
        show_frame(fitted);
        return crop;
    } catch (const std::exception& e) {
        std::cout << "转换之前剪辑字幕区域出来 " << e.what() << std::endl;
        return std::nullopt;
    }
}

bool main::save_run(const QString& stem) {
    // An empty run has nothing to save, and writing it would replace an earlier file that
    // holds text.
    if (text.isEmpty()) {
        ted_log->append(QStringLiteral("没有识别到字幕,没有写入字幕文件"));
        return true;
    }
    if (write_output(stem)) {
        text_unsaved = false;
        remove_text_part();
        ted_log->append(saved_line(stem));
        return true;
    }
    // The lines stay in the part file meanwhile, the latest of them too.
    if (text_part)
        text_part->flush();
    ted_log->append(QStringLiteral("字幕保存失败:") + output_path(stem));
    ted_log->append(QStringLiteral("识别出的文字仍然保留,下次暂停或视频结束时会再次保存"));
    return false;
}

void main::begin_text_part() {
    const QString output = output_path(run_stem());
    if (text_part && text_part->path() == output + QStringLiteral(".part") && text_part->kept())
        return; // this run's own, from before a pause
    QString error;
    const QString aside = set_aside_left_part(output, &error);
    if (!aside.isEmpty())
        ted_log->append(QStringLiteral("上次未保存的文字已存为") + aside);
    // What could not be moved is left as it is, and this run keeps no part file over it.
    if (!error.isEmpty()) {
        ted_log->append(QStringLiteral("上次未保存的文字仍在") + output +
                        QStringLiteral(".part,无法移开: ") + error);
        text_part.reset();
        return;
    }
    text_part = std::make_unique<PartFile>(output);
}

void main::keep_text_part(bool new_line) {
    if (!text_part)
        return;
    const QString cause = new_line ? text_part->keep_text(text) : text_part->flush_when_due();
    if (!cause.isEmpty())
        append_log_plain(QStringLiteral("无法暂存文字到") + text_part->path() +
                         QStringLiteral(": ") + cause);
}

void main::remove_text_part() {
    if (text_part)
        text_part->remove();
}

void main::timeout() {
    keep_text_part(false);
    if (internal_video_mode())
        video_tick();
    else
        capture_tick();
}

void main::video_tick() {
    // The next frame only after the answer for the last sample; after a failed recognition the
    // same frame is read again, but not before its wait is over.
    if (reading.busy() || retry_backoff.waiting(RetryBackoff::Clock::now()))
        return;
    // Only the sampled frames are converted: the others are merely decoded.
    if (!cap.grab()) {
        end_of_video();
        return;
    }
    ++frames_read_since_init;
    const FrameInfo info = cap.grabbed();
    const double p = info.next_index;
    last_read_ms = info.ms;
    if (!sampling.wants(info))
        return;
    ++samples_since_init;

    pb_void->setValue(static_cast<int>(p));
    const Stamp position = sample_stamp(info);
    show_position(position);

    cv::Mat frame;
    cap.retrieve(frame);
    const std::optional<cv::Mat> crop = show_and_cut(frame);
    if (!crop)
        return;

    const std::optional<Stamp> stamp =
        cb_recording_time->isChecked() ? std::optional<Stamp>(position) : std::nullopt;
    reading_frame = p;
    recognize_in_background(*crop, stamp, [this, p](const StepOutcome& outcome) {
        note_recognition(outcome);
        // Reading the same band of the same frame again cannot help an empty crop.
        if (outcome.ok() || outcome.kind == StepOutcome::Kind::empty_crop)
            return;
        std::cout << "识字错误! " << outcome.error.toStdString() << ' ' << describe(outcome.answer)
                  << ' ' << p << std::endl;
        cap.seek(p - 1);
    });
}

void main::show_position(const Stamp& position) {
    lb_now_time->setText(QStringLiteral("当前位置:%1:%2:%3")
                             .arg(position.hours)
                             .arg(position.minutes)
                             .arg(position.seconds));
}

bool main::read_first_frame_once() {
    // A still picture or a clip shorter than one sampling period has no sampled frame: its
    // first frame is read instead, so such a file does not give nothing.
    FrameSource source;
    cv::Mat frame;
    std::optional<cv::Mat> crop;
    if (!source.open(mp4Name) && source.read(frame)) {
        const Stamp position{};
        show_position(position);
        crop = show_and_cut(frame);
    }
    if (!crop) {
        first_frame_read = true;
        return false;
    }
    const std::optional<Stamp> stamp =
        cb_recording_time->isChecked() ? std::optional<Stamp>(Stamp{}) : std::nullopt;
    recognize_in_background(*crop, stamp, [this](const StepOutcome& outcome) {
        first_frame_read = true;
        if (!outcome.ok() && outcome.kind != StepOutcome::Kind::empty_crop) {
            std::cout << "识字错误! " << outcome.error.toStdString() << ' '
                      << describe(outcome.answer) << " 0" << std::endl;
            append_log_plain(QStringLiteral("识别失败: ") + outcome.error);
        }
    });
    return reading.busy();
}

void main::end_of_video() {
    // The run ends once the first frame's answer is in: a later tick finds the end again. A
    // reading that a pause drops is made again when the run goes on.
    if (samples_since_init == 0 && frames_read_since_init > 0 && !first_frame_read &&
        read_first_frame_once())
        return;
    // The container says how long the video is; reading that stops well before its end is a
    // cut-off or damaged file, not the end of the video. Frame counts of variable-rate files
    // are estimates, so the comparison is by time.
    const double frames = static_cast<double>(cap.frame_count());
    const double length_ms = real_fps > 0 ? frames / real_fps * 1000.0 : 0.0;
    if (frames_read_since_init > 0 && std::isfinite(length_ms) && last_read_ms > 0 &&
        last_read_ms + 1500.0 < length_ms) {
        const Stamp where = stamp_for_seconds(last_read_ms / 1000.0);
        ted_log->append(QStringLiteral("视频在%1:%2:%3处无法继续读取,之后的画面没有识别")
                            .arg(where.hours)
                            .arg(where.minutes)
                            .arg(where.seconds));
    }

    const double elapsed = now_seconds() - start_time.value_or(now_seconds());
    const QString stem = output_stem_for_video(mp4Name);
    bool saved = true;
    // A Start after the end finds the source released and reads nothing: that must not
    // replace the file the real end has written with an empty one.
    if (frames_read_since_init == 0 && text.isEmpty()) {
        ted_log->append(QStringLiteral("视频中没有可读的画面,没有写入字幕文件"));
    } else {
        saved = save_run(stem);
        ted_log->append(elapsed_line(elapsed));
    }
    bt_start->setText(QStringLiteral("开始"));
    // Text that could not be saved outlives the re-initialisation, for the next try.
    const QString unsaved = saved ? QString() : text;
    std::unique_ptr<PartFile> unsaved_part = saved ? nullptr : std::move(text_part);
    void_init();
    if (!saved) {
        text = unsaved;
        text_unsaved = true;
        text_part = std::move(unsaved_part);
    }
    cap.release();
    timer.stop();
}

void main::capture_tick() {
    if (reading.busy() || retry_backoff.waiting(RetryBackoff::Clock::now()))
        return;
    const std::optional<QByteArray> png = get_window_img(hwnd_video);
    if (!png) {
        // The window is gone or was never chosen: stop here and keep what was read so far.
        ted_log->append(hwnd_video == 0 ? QStringLiteral("没有选择窗口,已暂停")
                                        : QStringLiteral("无法截取所选窗口,已暂停"));
        start();
        return;
    }
    const cv::Mat picture = cv::imdecode(
        cv::Mat(1, png->size(), CV_8U, const_cast<char*>(png->data())), cv::IMREAD_COLOR);
    const std::optional<cv::Mat> crop = show_and_cut(picture);
    if (!crop)
        return;
    recognize_in_background(*crop, std::nullopt, [this](const StepOutcome& outcome) {
        note_recognition(outcome);
        if (!outcome.ok() && outcome.kind != StepOutcome::Kind::empty_crop)
            std::cout << "识字错误! " << outcome.error.toStdString() << ' '
                      << describe(outcome.answer) << std::endl;
    });
}

void main::closeEvent(QCloseEvent* event) {
    timer.stop();
    settle_reading();
    finish_cue_run(true);
    // Closing must not throw away what a run has read since it was last saved.
    if (text_unsaved && !text.isEmpty() && !close_despite_unsaved) {
        if (!save_run(run_stem())) {
            // Left open once, so the user sees why; closing again gives the text up.
            ted_log->append(QStringLiteral("再次关闭窗口将放弃这些文字"));
            close_despite_unsaved = true;
            bt_start->setText(QStringLiteral("开始"));
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
}

} // namespace tavrix
