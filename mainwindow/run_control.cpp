#include "mainwindow.h"

#include "capture/capture.h"
#include "imaging/imaging.h"
#include "mainwindow/recognition.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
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

std::string describe(const OcrResult& result) {
    return result ? QString::fromUtf8(result->toJson(QJsonDocument::Compact)).toStdString()
                  : std::string("null");
}

constexpr int kDefaultIntervalMs = 5;
constexpr int kCaptureIntervalMs = 900;

} // namespace

bool main::internal_video_mode() const {
    return rb_void->isChecked();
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
    // The band is laid over the picture as the user sees it: a frame lower than the display is
    // shown centred, so the band's rows are counted from the picture's top, not the display's.
    return cut_band(fitted, rec->y() - picture_top_in_display(fitted), rec->height());
}

void main::start() {
    if (bt_start->text() == QStringLiteral("开始")) {
        start_time = now_seconds();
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

    const double elapsed = now_seconds() - start_time.value_or(now_seconds());
    ted_log->append(elapsed_line(elapsed));
    bt_start->setText(QStringLiteral("开始"));
    const QString stem =
        internal_video_mode() ? output_stem_for_video(mp4Name) : output_stem_for_window(hwnd_video);
    save_run(stem);
    ted_log->append(elapsed_line(elapsed));
    timer.stop();
}

void main::stop() {
    void_init();
    timer.stop();
    bt_start->setText(QStringLiteral("开始"));
}

bool main::write_output(const QString& stem) {
    // A missing folder would lose the whole run's text; making it costs nothing.
    QDir().mkpath(QStringLiteral("outText"));
    QFile file(output_path(stem));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::cout << "保存字幕失败 " << file.fileName().toStdString() << ' '
                  << file.errorString().toStdString() << std::endl;
        return false;
    }
    const QByteArray bytes = encode_output_text(text, QTextCodec::codecForLocale());
    return file.write(bytes) == bytes.size() && file.flush();
}

main::StepOutcome main::recognize_and_filter(const cv::Mat& crop,
                                             const std::optional<Stamp>& stamp) {
    StepOutcome outcome;
    if (crop.empty()) {
        outcome.kind = StepOutcome::Kind::empty_crop;
        outcome.error = QStringLiteral("字幕框不在画面内");
        if (!band_off_picture_told) {
            ted_log->append(QStringLiteral("字幕框不在画面内,请把字幕框拖到画面中的字幕上"));
            band_off_picture_told = true;
        }
        return outcome;
    }
    band_off_picture_told = false;

    outcome.result = bd ? bd->recognize(crop) : std::nullopt;
    const std::optional<QString> recognised =
        outcome.result ? recognition_text(*outcome.result, stamp) : std::nullopt;
    if (!recognised) {
        outcome.error = outcome.result ? QStringLiteral("识别结果中没有words_result")
                                       : QStringLiteral("没有识别结果");
        if (!outcome.result && bd && !bd->last_failure().isEmpty())
            outcome.error += QLatin1Char(' ') + bd->last_failure();
        return outcome;
    }
    if (get_equal_rate_1(*recognised, last_text) >= kDuplicateThreshold) {
        outcome.kind = StepOutcome::Kind::dropped;
        return outcome;
    }
    text += *recognised;
    append_log_plain(*recognised);
    ted_log->moveCursor(QTextCursor::End);
    last_text = *recognised;
    outcome.kind = StepOutcome::Kind::accepted;
    return outcome;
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

void main::save_run(const QString& stem) {
    if (write_output(stem))
        ted_log->append(saved_line(stem));
    else
        ted_log->append(QStringLiteral("字幕保存失败:") + output_path(stem));
}

void main::timeout() {
    if (internal_video_mode())
        video_tick();
    else
        capture_tick();
}

void main::video_tick() {
    // Only the sampled frames are converted: the others are merely decoded.
    if (!cap.grab()) {
        end_of_video();
        return;
    }
    ++frames_read_since_init;
    const double p = cap.get(cv::CAP_PROP_POS_FRAMES);
    // A rate below one frame a second would leave no sampling period; count it as one.
    const int rate = std::max(fps, 1);
    if (std::fmod(p, 3.0 * rate) != 0.0)
        return;

    pb_void->setValue(static_cast<int>(p));
    const Stamp position = stamp_for_frame(p, rate);
    lb_now_time->setText(QStringLiteral("当前位置:%1:%2:%3")
                             .arg(position.hours)
                             .arg(position.minutes)
                             .arg(position.seconds));

    cv::Mat frame;
    cap.retrieve(frame);
    const std::optional<cv::Mat> crop = show_and_cut(frame);
    if (!crop)
        return;

    const std::optional<Stamp> stamp =
        cb_recording_time->isChecked() ? std::optional<Stamp>(position) : std::nullopt;
    const StepOutcome outcome = recognize_and_filter(*crop, stamp);
    // Reading the same band of the same frame again cannot help an empty crop.
    if (outcome.ok() || outcome.kind == StepOutcome::Kind::empty_crop)
        return;
    std::cout << "识字错误! " << outcome.error.toStdString() << ' ' << describe(outcome.result)
              << ' ' << p << std::endl;
    cap.set(cv::CAP_PROP_POS_FRAMES, p - 1);
}

void main::end_of_video() {
    const double elapsed = now_seconds() - start_time.value_or(now_seconds());
    const QString stem = output_stem_for_video(mp4Name);
    // A Start after the end finds the source released and reads nothing: that must not
    // replace the file the real end has written with an empty one.
    if (frames_read_since_init == 0 && text.isEmpty()) {
        ted_log->append(QStringLiteral("视频中没有可读的画面,没有写入字幕文件"));
    } else {
        save_run(stem);
        ted_log->append(elapsed_line(elapsed));
    }
    bt_start->setText(QStringLiteral("开始"));
    void_init();
    cap.release();
    timer.stop();
}

void main::capture_tick() {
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
    const StepOutcome outcome = recognize_and_filter(*crop, std::nullopt);
    if (!outcome.ok() && outcome.kind != StepOutcome::Kind::empty_crop)
        std::cout << "识字错误! " << outcome.error.toStdString() << ' ' << describe(outcome.result)
                  << std::endl;
}

} // namespace tavrix
