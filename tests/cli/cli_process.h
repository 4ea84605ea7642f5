/*
 * Runs the extraction program as a child process and hands back its exit code and both output
 * streams, decoded from UTF-8.
 */
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace tavrix::test {

struct Finished {
    int exit_code = -1;
    QString out;
    QString err;
};

// Runs tavrix-extract in `folder` with `environment` and waits for it.
inline Finished run_extract(const QStringList& arguments, const QString& folder,
                            const QProcessEnvironment& environment, int timeout_ms = 120000) {
    QProcess process;
    process.setProgram(QStringLiteral(TAVRIX_EXTRACT_PATH));
    process.setArguments(arguments);
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(environment);
    process.start();
    Finished finished;
    // The second wait lets the killed child end before `process` is destroyed; exit_code keeps its
    // -1.
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
        finished.err = QStringLiteral("<did not finish in time>");
        return finished;
    }
    // A crash gives -1, so it cannot pass for one of the program's own exit codes.
    finished.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    finished.out = QString::fromUtf8(process.readAllStandardOutput());
    finished.err = QString::fromUtf8(process.readAllStandardError());
    return finished;
}

} // namespace tavrix::test
