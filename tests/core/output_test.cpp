/*
 * Checks how recognised text reaches the disk: a whole file written in one go, a ".part" file kept
 * up to date beside the output during a run, and a ".part" left by an earlier run moved to a free
 * name. The tests use relative paths, so each sets up a ScopedWorkDir before it touches a file.
 * They compare raw bytes, and text expectations go through encode_output_text with the locale's
 * codec, so they do not depend on one fixed encoding.
 */
#include "core/output.h"
#include "mainwindow/recognition.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTextCodec>
#include <gtest/gtest.h>
#include <vector>

namespace tavrix::test {
namespace {

// A file that cannot be opened gives a marker instead of empty bytes, so a missing file is not
// mistaken for an empty one.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Makes the file `path` holding `bytes`: one in the way of a folder, or left by an earlier run.
bool put(const QString& path, const QByteArray& bytes = {}) {
    QFile file(path);
    // QFile makes no folders, so the parent must exist already. With no bytes, write returns 0,
    // which equals the size, and the empty file counts as made.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(TextFile, IsWrittenInTheWindowsEncodingIntoAFolderMadeForIt) {
    ScopedWorkDir dir;
    const QString text = QStringLiteral("你好  [0:0:3]\nsecond line\n");
    QString error;
    ASSERT_TRUE(write_text_file(QStringLiteral("a/b/out.txt"), text, &error))
        << error.toStdString();
    const QByteArray expected = encode_output_text(text, QTextCodec::codecForLocale());
    EXPECT_EQ(contents(QStringLiteral("a/b/out.txt")), expected);

    // A shorter text over a longer one: bytes left from the first write would show up in the
    // comparison.
    ASSERT_TRUE(write_text_file(QStringLiteral("a/b/out.txt"), QStringLiteral("短\n"), &error));
    EXPECT_EQ(contents(QStringLiteral("a/b/out.txt")),
              encode_output_text(QStringLiteral("短\n"), QTextCodec::codecForLocale()));
}

TEST(TextFile, AFailedWriteSaysWhyAndLeavesNoFile) {
    ScopedWorkDir dir;
    ASSERT_TRUE(put(QStringLiteral("outText"), "a file where the folder should be"));
    QString error;
    EXPECT_FALSE(write_text_file(QStringLiteral("outText/x.txt"), QStringLiteral("字\n"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(contents(QStringLiteral("outText")), QByteArray("a file where the folder should be"));
}

TEST(PartFile, IsWrittenAtOnceThenAtMostOnceASpacingAndWhenFlushed) {
    ScopedWorkDir dir;
    const QString path = QStringLiteral("outText/film.srt.part");
    // With an hour's spacing no second write falls due during the test, so what reaches the disk
    // after the first keep comes from flush.
    PartFile part(QStringLiteral("outText/film.srt"), std::chrono::hours(1));
    EXPECT_EQ(part.path(), path);
    EXPECT_FALSE(part.kept());
    int made = 0; // how often the contents were made
    // keep is handed a function, not bytes, so counting its calls shows when the contents are
    // really made.
    auto bytes = [&made](const char* text) {
        return [&made, text] {
            ++made;
            return QByteArray(text);
        };
    };
    EXPECT_TRUE(part.keep(bytes("one")).isEmpty());
    EXPECT_EQ(contents(path), QByteArray("one"));
    EXPECT_TRUE(part.kept());
    // Within the spacing the file waits, whole, for the next write, and its contents are made
    // only for that write.
    part.keep(bytes("one two"));
    part.keep(bytes("one two three"));
    part.flush_when_due();
    EXPECT_EQ(contents(path), QByteArray("one"));
    EXPECT_EQ(made, 1);
    part.flush();
    EXPECT_EQ(contents(path), QByteArray("one two three"));
    // Three keeps but two makings: "one" at once and "one two three" at the flush; "one two" was
    // replaced while it waited.
    EXPECT_EQ(made, 2);
    part.flush(); // nothing waits
    EXPECT_EQ(contents(path), QByteArray("one two three"));
    part.remove();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(part.kept());

    // With no spacing every keep is due at once, so the second text is on disk without a flush.
    PartFile due(QStringLiteral("outText/film.txt"), std::chrono::milliseconds(0));
    due.keep_text(QStringLiteral("字\n"));
    due.keep_text(QStringLiteral("字\n幕\n"));
    EXPECT_EQ(contents(QStringLiteral("outText/film.txt.part")),
              encode_output_text(QStringLiteral("字\n幕\n"), QTextCodec::codecForLocale()));
}

TEST(PartFile, TellsOnceThatItCannotBeWrittenAndLeavesAnEarlierOneToTheRun) {
    ScopedWorkDir dir;
    // An empty file named as the folder makes every write below it fail.
    ASSERT_TRUE(put(QStringLiteral("taken")));
    PartFile part(QStringLiteral("taken/film.srt"), std::chrono::milliseconds(0));
    EXPECT_FALSE(part.keep([] { return QByteArray("one"); }).isEmpty());
    EXPECT_TRUE(part.keep([] { return QByteArray("one two"); }).isEmpty()); // told already
    EXPECT_FALSE(part.kept());

    // A file an earlier run kept is this run's to update and to remove.
    QDir().mkpath(QStringLiteral("outText"));
    ASSERT_TRUE(put(QStringLiteral("outText/film.srt.part"), "earlier"));
    PartFile going_on(QStringLiteral("outText/film.srt"));
    // This object has neither written the file nor taken it over, so remove must leave it alone.
    going_on.remove();
    EXPECT_TRUE(QFile::exists(QStringLiteral("outText/film.srt.part")));
    going_on.take_over();
    going_on.remove();
    EXPECT_FALSE(QFile::exists(QStringLiteral("outText/film.srt.part")));
}

TEST(LeftPart, IsSetAsideUnderAFreeNameAndNothingIsWrittenOver) {
    ScopedWorkDir dir;
    QDir().mkpath(QStringLiteral("outText"));
    // With no ".part" to move, the name returned is empty.
    EXPECT_EQ(set_aside_left_part(QStringLiteral("outText/film.txt")), QString());

    struct Case {
        const char* output;
        std::vector<const char*> taken; // files there already, each holding its own name
        const char* aside;
    };
    // The mark goes before the last extension, or at the end if there is none, and numbering
    // starts at 2: with "a.b.未保存.txt" and "a.b.未保存2.txt" taken, the next is 3. An existing output
    // file does not count as taking the name.
    const Case cases[] = {
        {"outText/film.txt", {}, "outText/film.未保存.txt"},
        {"outText/film.txt", {"outText/film.txt"}, "outText/film.未保存.txt"},
        {"outText/film.txt", {"outText/film.未保存.txt"}, "outText/film.未保存2.txt"},
        {"outText/a.b.txt",
         {"outText/a.b.未保存.txt", "outText/a.b.未保存2.txt"},
         "outText/a.b.未保存3.txt"},
        {"outText/noext", {}, "outText/noext.未保存"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aside);
        // A fresh folder for each case, or names taken in one would shift the number expected in
        // the next.
        ScopedWorkDir each;
        QDir().mkpath(QStringLiteral("outText"));
        for (const char* taken : c.taken)
            ASSERT_TRUE(put(QString::fromUtf8(taken), taken));
        const QString output = QString::fromUtf8(c.output);
        ASSERT_TRUE(put(output + QStringLiteral(".part"), "left"));
        QString error;
        EXPECT_EQ(set_aside_left_part(output, &error), QString::fromUtf8(c.aside));
        EXPECT_TRUE(error.isEmpty());
        EXPECT_EQ(contents(QString::fromUtf8(c.aside)), QByteArray("left"));
        EXPECT_FALSE(QFile::exists(output + QStringLiteral(".part")));
        for (const char* taken : c.taken)
            EXPECT_EQ(contents(QString::fromUtf8(taken)), QByteArray(taken));
    }
}

} // namespace
} // namespace tavrix::test
