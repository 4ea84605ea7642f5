#pragma once

#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <opencv2/core.hpp>
#include <ostream>

namespace tavrix::test {

// Makes a fresh temporary folder the working directory for the life of the object and goes
// back to the previous one afterwards.
class ScopedWorkDir {
public:
    ScopedWorkDir();
    ~ScopedWorkDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Writes a video of `frames` frames at `fps` whose frame i is filled by `paint(i, frame)`
// (default: a grey level that changes with i). Returns false when no encoder could be opened.
bool write_test_video(const QString& path, int frames, double fps, cv::Size size,
                      const std::function<void(int, cv::Mat&)>& paint = {});

} // namespace tavrix::test

// Readable failure messages for Qt's strings.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << '"' << b.toStdString() << '"';
}
