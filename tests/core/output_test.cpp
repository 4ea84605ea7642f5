#include "core/output.h"
#include "mainwindow/recognition.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QTextCodec>
#include <gtest/gtest.h>

namespace tavrix::test {
namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TEST(TextFile, IsWrittenInTheWindowsEncodingIntoAFolderMadeForIt) {
    ScopedWorkDir dir;
    const QString text = QStringLiteral("你好  [0:0:3]\nsecond line\n");
    QString error;
    ASSERT_TRUE(write_text_file(QStringLiteral("a/b/out.txt"), text, &error))
        << error.toStdString();
    const QByteArray expected = encode_output_text(text, QTextCodec::codecForLocale());
    EXPECT_EQ(contents(QStringLiteral("a/b/out.txt")), expected);

    ASSERT_TRUE(write_text_file(QStringLiteral("a/b/out.txt"), QStringLiteral("短\n"), &error));
    EXPECT_EQ(contents(QStringLiteral("a/b/out.txt")),
              encode_output_text(QStringLiteral("短\n"), QTextCodec::codecForLocale()));
}

TEST(TextFile, AFailedWriteSaysWhyAndLeavesNoFile) {
    ScopedWorkDir dir;
    QFile blocker(QStringLiteral("outText"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("a file where the folder should be");
    blocker.close();
    QString error;
    EXPECT_FALSE(write_text_file(QStringLiteral("outText/x.txt"), QStringLiteral("字\n"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(contents(QStringLiteral("outText")), QByteArray("a file where the folder should be"));
}

} // namespace
} // namespace tavrix::test
