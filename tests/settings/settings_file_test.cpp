/*
 * Tests the settings text and its file: parse_settings turns text into values, format_settings
 * makes the text, and the file functions carry it to and from disk. Parsing goes by line position
 * and never fails; what it cannot read becomes an empty string or a default. File problems are
 * told by one printed line plus false or an empty text, except for a missing file, which reads as
 * empty in silence. Tests that touch the disk first enter a ScopedWorkDir, because
 * settings_file_name() is looked up in the working directory.
 */
#include "mainwindow/settings.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

// Reads raw bytes, so that a byte order mark or a changed line end would show. A file that cannot
// be opened gives the same result as an empty one, so compare with bytes that are not empty.
QByteArray file_bytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// One settings text and the values expected from it. The texts are UTF-8.
struct ParseCase {
    const char* name;
    const char* text;
    const char* ak;
    const char* sk;
    int top;
    int height;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

// Short names for the defaults, expected wherever a number is absent or unreadable.
constexpr int T = default_band_top;
constexpr int H = default_band_height;

class ParseSettings : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseSettings, TakesValuesByPosition) {
    const ParseCase& c = GetParam();
    const SettingsValues values = parse_settings(QString::fromUtf8(c.text));
    EXPECT_EQ(values.ak, QString::fromUtf8(c.ak));
    EXPECT_EQ(values.sk, QString::fromUtf8(c.sk));
    EXPECT_EQ(values.top, c.top);
    EXPECT_EQ(values.height, c.height);
}

// The first line gives ak, the second sk, the third top and height. A value runs from the first
// quote to the next one or to the line end, blanks included; without a quote it is the trimmed
// text after the equals sign, and without either it is empty. Each number falls back alone:
// "1.5,40" keeps 40 and takes the default top. In mixed_line_ends the doubled CR makes an empty
// second line, so sk is empty and SK = "s" is read as the position, which gives both defaults.
// Values beyond the display pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Files, ParseSettings,
    testing::Values(
        ParseCase{"written_by_save", "AK = \"ak1\"\nSK = \"\"\nrec_pos = \"600,80\"", "ak1", "",
                  600, 80},
        ParseCase{"crlf", "AK = \"a\"\r\nSK = \"s\"\r\nrec_pos = \"10,20\"\r\n", "a", "s", 10, 20},
        ParseCase{"lone_cr", "AK = \"a\"\rSK = \"s\"\rrec_pos = \"11,21\"", "a", "s", 11, 21},
        ParseCase{"mixed_line_ends", "AK = \"a\"\r\rSK = \"s\"\nrec_pos = \"1,2\"", "a", "", T, H},
        ParseCase{"exchanged_lines", "SK = \"the_sk\"\nAK = \"the_ak\"\nrec_pos = \"5,6\"",
                  "the_sk", "the_ak", 5, 6},
        ParseCase{"keys_ignored", "x \"a\"\ny \"b\"\nz \"7,8\"", "a", "b", 7, 8},
        ParseCase{"lone_quote_runs_to_line_end", "AK = \"abc \nSK = \"\nrec_pos = \"3,4", "abc ",
                  "", 3, 4},
        ParseCase{"inner_quote_cuts_value", "AK = \"ab\"cd\"\nSK = \"x\"y\"\nrec_pos = \"1,2\"z\"",
                  "ab", "x", 1, 2},
        ParseCase{"utf8_value", "AK = \"密钥ä\"\nSK = \"\"\nrec_pos = \"1,2\"", "密钥ä", "", 1, 2},
        ParseCase{"empty_file", "", "", "", T, H},
        ParseCase{"one_line", "AK = \"a\"", "a", "", T, H},
        ParseCase{"two_lines", "AK = \"a\"\nSK = \"s\"\n", "a", "s", T, H},
        ParseCase{"lines_without_quotes", "AK = abc\nSK = def\nrec_pos = 1,2", "abc", "def", 1, 2},
        ParseCase{"unquoted_values_trimmed", "AK= a b \r\nSK =\t\nrec_pos =  7 , 9 ", "a b", "", 7,
                  9},
        ParseCase{"no_quote_no_equals", "AK abc\nSK\nrec_pos 1,2", "", "", T, H},
        ParseCase{"rec_pos_empty", "AK = \"\"\nSK = \"\"\nrec_pos = \"\"", "", "", T, H},
        ParseCase{"rec_pos_one_item", "AK = \"\"\nSK = \"\"\nrec_pos = \"650\"", "", "", 650, H},
        ParseCase{"rec_pos_not_numeric", "AK = \"\"\nSK = \"\"\nrec_pos = \"x,y\"", "", "", T, H},
        ParseCase{"rec_pos_bad_top", "AK = \"\"\nSK = \"\"\nrec_pos = \"1.5,40\"", "", "", T, 40},
        ParseCase{"rec_pos_bad_height", "AK = \"\"\nSK = \"\"\nrec_pos = \"300,4O\"", "", "", 300,
                  H},
        ParseCase{"rec_pos_inner_blank", "AK = \"\"\nSK = \"\"\nrec_pos = \"1 2,30\"", "", "", T,
                  30},
        ParseCase{"rec_pos_overflow", "AK = \"\"\nSK = \"\"\nrec_pos = \"99999999999,30\"", "", "",
                  T, 30},
        ParseCase{"rec_pos_blanks_and_signs", "AK = \"\"\nSK = \"\"\nrec_pos = \" +12 ,\t-3 \"", "",
                  "", 12, -3},
        ParseCase{"rec_pos_extra_items", "AK = \"\"\nSK = \"\"\nrec_pos = \"1,2,3,x\"", "", "", 1,
                  2},
        ParseCase{"rec_pos_negative_top", "AK = \"\"\nSK = \"\"\nrec_pos = \"-80,800\"", "", "",
                  -80, 800},
        ParseCase{"rec_pos_beyond_display", "AK = \"\"\nSK = \"\"\nrec_pos = \"5000,100000\"", "",
                  "", 5000, 100000}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// format_settings takes no secret, so the SK line is written empty whatever was read before. With
// chained QString::arg calls, a %1 inside the key would be replaced by the next argument, which
// the last check rules out.
TEST(FormatSettings, ThreeLinesEmptySkNoFinalBreak) {
    EXPECT_EQ(format_settings(QStringLiteral("ak1"), 600, 80),
              QStringLiteral("AK = \"ak1\"\nSK = \"\"\nrec_pos = \"600,80\""));
    EXPECT_EQ(format_settings(QString(), -80, 800),
              QStringLiteral("AK = \"\"\nSK = \"\"\nrec_pos = \"-80,800\""));
    // Placeholder-like text in a key is written as it is.
    EXPECT_EQ(format_settings(QStringLiteral("%1%2x"), 1, 2),
              QStringLiteral("AK = \"%1%2x\"\nSK = \"\"\nrec_pos = \"1,2\""));
}

TEST(FormatSettings, ReadsBackWhatItWrites) {
    // The blanks around x survive because the value is written in quotes. A key with a quote
    // inside is not among these, since parsing ends a value at the next quote: ab"cd comes back as
    // ab.
    for (const QString& ak : {QStringLiteral(""), QStringLiteral("a b,c"), QStringLiteral("密钥%1"),
                              QStringLiteral("  x  ")}) {
        for (const auto& [top, height] :
             {std::pair{0, 0}, std::pair{640, 80}, std::pair{-80, 800}}) {
            // The numbers include a negative top with a band taller than the display, a state a
            // drag can save.
            const SettingsValues back = parse_settings(format_settings(ak, top, height));
            EXPECT_EQ(back.ak, ak);
            EXPECT_EQ(back.sk, QString());
            EXPECT_EQ(back.top, top);
            EXPECT_EQ(back.height, height);
        }
    }
}

TEST(SettingsFile, WritesUtf8WithoutBomOrFinalBreak) {
    test::ScopedWorkDir dir;
    ASSERT_TRUE(
        write_settings_file(settings_file_name(), format_settings(QStringLiteral("密钥"), -5, 85)));
    ASSERT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("配置.txt"))));
    // The bytes are compared as they lie on disk, because a reader may skip a byte order mark
    // without a word. The six escaped bytes are the two characters of the key in UTF-8.
    EXPECT_EQ(file_bytes(settings_file_name()),
              QByteArray("AK = \"\xE5\xAF\x86\xE9\x92\xA5\"\nSK = \"\"\nrec_pos = \"-5,85\""));
    EXPECT_EQ(read_settings_file(settings_file_name()),
              QStringLiteral("AK = \"密钥\"\nSK = \"\"\nrec_pos = \"-5,85\""));

    // A shorter text replaces a longer file completely.
    ASSERT_TRUE(write_settings_file(settings_file_name(), QStringLiteral("x")));
    // Writing over the old text without cutting the file would leave its tail after the x.
    EXPECT_EQ(file_bytes(settings_file_name()), QByteArray("x"));
}

TEST(SettingsFile, MissingFileReadsEmptyAndSaysNothing) {
    test::ScopedWorkDir dir;
    testing::internal::CaptureStdout();
    // The empty text is enough to go on with: parse_settings turns it into empty keys and the
    // default band.
    EXPECT_EQ(read_settings_file(settings_file_name()), QString());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Reading must not create the file either.
    EXPECT_FALSE(QFileInfo::exists(settings_file_name()));
}

// Permission bits do not stop root, so the file is made impossible to write by putting a
// folder where it should be.
TEST(SettingsFile, UnwritableFileGivesOneLineAndFalse) {
    test::ScopedWorkDir dir;
    ASSERT_TRUE(QDir().mkdir(settings_file_name()));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(
        write_settings_file(settings_file_name(), format_settings(QStringLiteral("a"), 1, 2)));
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the start, so this tests the beginning of the
    // message. What follows the file name is left open, but the count below holds it to one line.
    EXPECT_EQ(out.rfind("配置写入错误! 配置.txt ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    // The failed write must leave what stood in its place as it was.
    EXPECT_TRUE(QFileInfo(settings_file_name()).isDir());

    testing::internal::CaptureStdout();
    // The same folder on the read side: something is there but cannot be read, so unlike a missing
    // file it is reported, and the result is still an empty text.
    EXPECT_EQ(read_settings_file(settings_file_name()), QString());
    const std::string read_out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_out.rfind("配置读取错误! 配置.txt ", 0), 0u) << read_out;
    EXPECT_EQ(std::count(read_out.begin(), read_out.end(), '\n'), 1) << read_out;
}

TEST(SettingsFile, MissingFolderGivesFalse) {
    test::ScopedWorkDir dir;
    testing::internal::CaptureStdout();
    // The folders in the path are not created on the way; the write fails and says so.
    EXPECT_FALSE(
        write_settings_file(QStringLiteral("no/such/folder/配置.txt"), QStringLiteral("x")));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("配置写入错误!"), std::string::npos);
}

} // namespace
} // namespace tavrix
