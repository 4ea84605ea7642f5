/*
 * Moves the process into a throwaway folder and back, and encodes small videos frame by frame for
 * tests to read.
 */
#include "test_support.h"

#include <QDir>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace tavrix::test {

ScopedWorkDir::ScopedWorkDir() : previous_(QDir::currentPath()) {
    QDir::setCurrent(dir_.path());
}

ScopedWorkDir::~ScopedWorkDir() {
    // Runs before dir_ is destroyed, so the folder is no longer the working directory when it is
    // removed.
    QDir::setCurrent(previous_);
}

bool write_test_video(const QString& path, int frames, double fps, cv::Size size,
                      const std::function<void(int, cv::Mat&)>& paint) {
    cv::VideoWriter writer(path.toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps,
                           size);
    if (!writer.isOpened())
        return false;
    // One buffer serves every frame, so pixels that paint leaves alone carry over from the frame
    // before.
    cv::Mat frame(size, CV_8UC3);
    for (int i = 0; i < frames; ++i) {
        if (paint)
            paint(i, frame);
        else
            frame.setTo(cv::Scalar::all(i % 256));
        writer.write(frame);
    }
    return true;
}

} // namespace tavrix::test
