// Times a whole video run at the default 5 ms interval against the OCR stand-in and compares
// it with its lower bound (frames x interval) and with merely decoding the same file.
//
//   run_bench [seconds of video, default 60]

#include "mainwindow/mainwindow.h"
#include "tools/ocr_standin/ocr_standin.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

bool write_video(const std::string& path, int frames, double fps) {
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), fps,
                           cv::Size(1280, 720));
    if (!writer.isOpened())
        return false;
    cv::Mat frame(720, 1280, CV_8UC3);
    for (int i = 0; i < frames; ++i) {
        frame.setTo(cv::Scalar(40, 60 + i % 100, 90));
        cv::circle(frame, {(i * 7) % 1280, 300}, 80, cv::Scalar(200, 100, 50), -1);
        cv::putText(frame, "subtitle line " + std::to_string(i / 75), {400, 650},
                    cv::FONT_HERSHEY_SIMPLEX, 1.5, cv::Scalar(255, 255, 255), 3);
        writer.write(frame);
    }
    return true;
}

double decode_only_ms(const std::string& path, int* frames) {
    cv::VideoCapture cap(path);
    QElapsedTimer clock;
    clock.start();
    *frames = 0;
    while (cap.grab())
        ++*frames;
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    // The web engine is measured here, whatever engine the user's own settings choose.
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    QApplication app(argc, argv);
    QDir::setCurrent(dir.path());
    const int seconds = argc > 1 ? std::max(3, atoi(argv[1])) : 60;
    const int fps = 25;

    const std::string video = dir.filePath(QStringLiteral("bench.avi")).toStdString();
    if (!write_video(video, seconds * fps, fps)) {
        std::fprintf(stderr, "no MPEG-4 encoder available\n");
        return 1;
    }

    tavrix::OcrStandin standin;
    standin.set_default_answer(tavrix::OcrStandin::Answer::words({"字幕"}));
    qputenv("TAVRIX_OCR_HOST", QByteArray::fromStdString(standin.host()));
    qputenv("TAVRIX_OCR_CA_FILE", QByteArray::fromStdString(standin.ca_file()));
    qputenv("TAVRIX_KEYCHAIN_SERVICE", "tavrix-run-bench");
    QFile settings(QStringLiteral("配置.txt"));
    settings.open(QIODevice::WriteOnly);
    settings.write("AK = \"standin-ak\"\nSK = \"standin-sk\"\nrec_pos = \"600,80\"");
    settings.close();

    int frames = 0;
    const double decode_ms = decode_only_ms(video, &frames);

    tavrix::main window;
    tavrix::window_main = &window;
    window.mp4Name = QString::fromStdString(video);
    window.void_init();
    const int interval = 5;
    window.ed_step->setText(QString::number(interval));

    QElapsedTimer clock;
    clock.start();
    window.start();
    while (window.bt_start->text() != QStringLiteral("开始"))
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double wall_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const double bound_ms = static_cast<double>(frames + 1) * interval;

    std::printf("video                 %d s, %d frames, 1280x720, %d fps\n", seconds, frames, fps);
    std::printf("recognitions          %zu\n", standin.count(tavrix::OcrStandin::general_path));
    std::printf("decode only           %.0f ms (%.2f ms a frame)\n", decode_ms, decode_ms / frames);
    std::printf("whole run             %.0f ms\n", wall_ms);
    std::printf("lower bound           %.0f ms (frames x %d ms)\n", bound_ms, interval);
    std::printf("ratio                 %.3f\n", wall_ms / bound_ms);
    tavrix::window_main = nullptr;
    return 0;
}
