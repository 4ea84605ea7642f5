/*
 * Feeds command lines to parse_command_line and checks the three parts of its result: the options,
 * the help flag and the error text. Refused lines run as one parameterised suite, while accepted
 * lines are checked field by field in single tests. Most tests run inside a ScopedWorkDir, because
 * the parser also looks at the disk: a settings file can supply the band, and an existing folder
 * changes what an output name means. Files and folders with relative names must therefore be made
 * after that object.
 */
#include "cli/options.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>

namespace tavrix::test {
namespace {

using cli::EngineKind;
using cli::parse_command_line;

// Runs of spaces count as one and quoting is not understood, so no test argument can hold a space.
// The program's own name is not put in front: the first word is already the first argument.
QStringList split(const char* line) {
    return QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

struct BadCase {
    const char* arguments;
    const char* error_holds; // a part of the message that tells the user what to change
};

// GoogleTest finds this through the argument's namespace and prints it beside a failing case, in
// place of the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.arguments;
}

class UsageErrors : public testing::TestWithParam<BadCase> {};

TEST_P(UsageErrors, AreRefusedWithAMessageThatSaysWhatToChange) {
    ScopedWorkDir dir; // no settings file here
    const auto parsed = parse_command_line(split(GetParam().arguments));
    EXPECT_FALSE(parsed.options.has_value());
    EXPECT_FALSE(parsed.help);
    EXPECT_TRUE(parsed.error.contains(QString::fromUtf8(GetParam().error_holds)))
        << parsed.error.toStdString();
}

// Each line has a single thing wrong, or the error could be about something else. With a 720-row
// display, 680 + 80 = 760 ends below the last row and is refused, whereas the 600,80 used
// elsewhere ends at 680 and passes. A lone a.mp4 is refused because neither the command line nor a
// settings file gives a band.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageErrors,
    testing::Values(
        BadCase{"--band 600,80", "no video given"}, BadCase{"a.mp4", "--band TOP,HEIGHT"},
        BadCase{"--band 600 a.mp4", "TOP,HEIGHT"}, BadCase{"--band 600,80,3 a.mp4", "TOP,HEIGHT"},
        BadCase{"--band x,80 a.mp4", "TOP,HEIGHT"},
        BadCase{"--band 680,80 a.mp4", "not inside the 1280 x 720 display"},
        BadCase{"--band -1,80 a.mp4", "not inside"}, BadCase{"--band 600,0 a.mp4", "not inside"},
        BadCase{"--band 600,80 --engine tesseract a.mp4", "--engine takes local or baidu"},
        BadCase{"--band 600,80 --high-accuracy a.mp4", "--high-accuracy needs --engine baidu"},
        BadCase{"--band auto --sampling every-3s a.mp4", "--band auto goes with"},
        BadCase{"--band 600,80 --sampling every-5s a.mp4", "--sampling takes"},
        BadCase{"--band 600,80 --sampling every-3s --format srt a.mp4",
                "needs the times of --sampling every-cue"},
        BadCase{"--band 600,80 --format doc a.mp4", "--format takes"},
        BadCase{"--band 600,80 -j 0 a.mp4", "--jobs takes"},
        BadCase{"--band 600,80 -j two a.mp4", "--jobs takes"},
        BadCase{"--band 600,80 --band 500,80 a.mp4", "more than once"},
        BadCase{"--band 600,80 --resume --format txt a.mp4", "--resume needs the times"},
        BadCase{"--band 600,80 --resume --sampling every-3s a.mp4", "--resume needs the times"},
        BadCase{"--band 600,80 --colour a.mp4", "colour"},
        BadCase{"--band 600,80 --from 1:75 a.mp4", "--from takes a time"},
        BadCase{"--band 600,80 --to -5 a.mp4", "--to takes a time"},
        BadCase{"--band 600,80 --from 20 --to 0:10 a.mp4", "--to must come after --from"},
        BadCase{"--band 600,80 --from 5 --from 6 a.mp4", "more than once"},
        BadCase{"--band 600,80 --sampling every-3s --to 10 a.mp4",
                "--to goes with --sampling every-cue"},
        BadCase{"--band 600,80 -o subs.srt a.mp4 b.mp4", "give a folder for 2 videos"},
        BadCase{"--band 600,80 -o subs.srt --format vtt a.mp4",
                "--output subs.srt is a srt file, but --format is vtt"},
        BadCase{"--band 600,80 --sampling every-3s -o subs.srt a.mp4",
                "--output subs.srt, a srt file, needs the times of --sampling every-cue"}));

struct TimeCase {
    const char* text;
    std::optional<double> seconds;
};

// Clock fields are added up from the right: 1:02:03 is 3600 + 120 + 3 = 3723. Only the leading
// field may exceed 59, so 125:00 is 7500 seconds while 1:60 and 1:60:00 are refused. A minus sign,
// an exponent and a second decimal point are refused too, though Qt's own number parser would take
// 1e3.
TEST(CommandLine, TimesAreSecondsOrClockTimes) {
    const TimeCase cases[] = {
        {"95", 95},
        {"95.25", 95.25},
        {"1:35", 95},
        {"01:35.5", 95.5},
        {"1:02:03", 3723},
        {"01:02:03,250", 3723.25}, // as a subtitle file writes it
        {" 0:00:00.040 ", 0.04},
        {"125:00", 7500}, // minutes may run past an hour without hours before them
        {"", std::nullopt},
        {"1:60", std::nullopt},
        {"1:60:00", std::nullopt},
        {"-3", std::nullopt},
        {"1.5.2", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"ten", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<double> got = cli::parse_video_time(QString::fromUtf8(c.text));
        // Stops before the values are compared, as reading an empty optional is undefined.
        ASSERT_EQ(got.has_value(), c.seconds.has_value());
        if (got)
            EXPECT_DOUBLE_EQ(*got, *c.seconds);
    }
    ScopedWorkDir dir;
    const auto parsed = parse_command_line(split("--band 600,80 --from 1:30 --to 01:00:00 a.mp4"));
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error.toStdString();
    EXPECT_DOUBLE_EQ(parsed.options->from, 90);
    EXPECT_DOUBLE_EQ(parsed.options->to, 3600);
    // Without --from and --to the range runs from 0 to infinity, so no end has to be known while
    // parsing.
    const auto whole = parse_command_line(split("--band 600,80 a.mp4"));
    ASSERT_TRUE(whole.options.has_value());
    EXPECT_EQ(whole.options->from, 0);
    EXPECT_TRUE(std::isinf(whole.options->to));
}

// The options have to fit one another or the line would be refused: --high-accuracy needs baidu,
// and every-3s cannot go with a timed format such as srt, hence txt.
TEST(CommandLine, ReadsEveryOption) {
    ScopedWorkDir dir;
    const auto parsed = parse_command_line(
        split("--band 500,60 --engine baidu --high-accuracy --sampling every-3s --format txt "
              "--stamps -o out -j 3 -q a.mp4 b.mkv"));
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error.toStdString();
    const cli::Options& o = *parsed.options;
    EXPECT_EQ(o.band_top, 500);
    EXPECT_EQ(o.band_height, 60);
    EXPECT_EQ(o.engine, EngineKind::baidu);
    EXPECT_TRUE(o.high_accuracy);
    EXPECT_EQ(o.sampling, Sampling::every_3s);
    EXPECT_EQ(o.format, QStringLiteral("txt"));
    EXPECT_TRUE(o.stamps);
    EXPECT_EQ(o.output_dir, QStringLiteral("out"));
    EXPECT_EQ(o.jobs, 3);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.videos, (QStringList{QStringLiteral("a.mp4"), QStringLiteral("b.mkv")}));
}

struct OutputCase {
    const char* arguments;
    const char* file;   // the one video's output file, or
    const char* folder; // the folder the outputs go to
    const char* format;
};

TEST(CommandLine, AnOutputNamedLikeASubtitleFileIsThatFileAndSaysItsFormat) {
    ScopedWorkDir dir;
    // The folder must exist before the line is parsed, since that alone makes kept.srt a folder in
    // the last case; otherwise its ending would name a single srt file, which two videos cannot
    // share.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("kept.srt")));
    const OutputCase cases[] = {
        {"-o subs.vtt a.mp4", "subs.vtt", "outText", "vtt"},
        {"-o out/Film.SRT a.mp4", "out/Film.SRT", "outText", "srt"},
        {"--output cues.json --format json a.mp4", "cues.json", "outText", "json"},
        {"--sampling every-3s -o notes.txt a.mp4", "notes.txt", "outText", "txt"},
        {"-o subs a.mp4 b.mp4", "", "subs", "srt"},
        {"-o v1.0 --format vtt a.mp4", "", "v1.0", "vtt"},
        // A folder already there keeps its name's meaning.
        {"-o kept.srt a.mp4 b.mp4", "", "kept.srt", "srt"},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto parsed = parse_command_line(split("--band 600,80") + split(c.arguments));
        ASSERT_TRUE(parsed.options.has_value()) << parsed.error.toStdString();
        EXPECT_EQ(parsed.options->output_file, QString::fromUtf8(c.file));
        // A file name leaves the folder at its default, outText, so output_dir alone does not tell
        // where the text goes.
        EXPECT_EQ(parsed.options->output_dir, QString::fromUtf8(c.folder));
        // The format follows the file's ending whatever its case, so Film.SRT gives srt; v1.0 has
        // no known ending and stays a folder.
        EXPECT_EQ(parsed.options->format, QString::fromUtf8(c.format));
    }
}

TEST(CommandLine, DefaultsAreTheOfflineEngineEveryCueAndSrt) {
    ScopedWorkDir dir;
    const auto parsed = parse_command_line(split("--band 600,80 a.mp4"));
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error.toStdString();
    EXPECT_EQ(parsed.options->engine, EngineKind::local);
    EXPECT_TRUE(parsed.options->every_cue);
    EXPECT_FALSE(parsed.options->band_auto);
    EXPECT_EQ(parsed.options->format, QStringLiteral("srt"));
    EXPECT_FALSE(parsed.options->stamps);
    EXPECT_EQ(parsed.options->output_dir, QStringLiteral("outText"));
    EXPECT_EQ(parsed.options->jobs, 1);
}

TEST(CommandLine, TimedFormatsAndTheFoundBandGoWithEveryCue) {
    ScopedWorkDir dir;
    for (const char* format : {"srt", "vtt", "json", "txt"}) {
        // The QByteArray made by toUtf8 lives until the whole statement ends, so the pointer
        // passed to split stays valid while it is read.
        const auto parsed = parse_command_line(split(
            QStringLiteral("--band auto --format %1 a.mp4").arg(format).toUtf8().constData()));
        ASSERT_TRUE(parsed.options.has_value()) << parsed.error.toStdString();
        EXPECT_TRUE(parsed.options->every_cue);
        EXPECT_TRUE(parsed.options->band_auto);
        EXPECT_EQ(parsed.options->format, QString::fromLatin1(format));
    }
    // The window's mode keeps the window's text file by default.
    const auto three = parse_command_line(split("--band 600,80 --sampling every-3s a.mp4"));
    ASSERT_TRUE(three.options.has_value()) << three.error.toStdString();
    EXPECT_FALSE(three.options->every_cue);
    EXPECT_EQ(three.options->format, QStringLiteral("txt"));
}

// No work folder, band or video is given here: help has to be answered without the checks that
// would refuse such a line.
TEST(CommandLine, HelpNeedsNothingElse) {
    const auto parsed = parse_command_line(split("--help"));
    EXPECT_TRUE(parsed.help);
    EXPECT_TRUE(parse_command_line(split("-h")).help);
}

struct SettingsBandCase {
    const char* rec_pos;
    int top, height;
};

// The top is kept between 0 and 720 minus the height, so 99999 with height 80 becomes 640, and a
// height of 0 is raised to 10. Bands off the display that are given with --band are refused
// instead.
TEST(CommandLine, BandComesFromTheSettingsFileBroughtIntoTheDisplay) {
    const SettingsBandCase cases[] = {
        {"610,70", 610, 70},
        // Stored off the display: brought back in, as the window brings it.
        {"-500,80", 0, 80},
        {"99999,80", 640, 80},
        {"300,0", 300, 10},
    };
    for (const SettingsBandCase& c : cases) {
        // A new folder for each case, made first because the settings file is opened by a relative
        // name.
        ScopedWorkDir dir;
        QFile file(QStringLiteral("配置.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("AK = \"\"\nSK = \"\"\nrec_pos = \"%1\"")
                       .arg(QString::fromUtf8(c.rec_pos))
                       .toUtf8());
        file.close();
        const auto parsed = parse_command_line(split("a.mp4"));
        ASSERT_TRUE(parsed.options.has_value()) << c.rec_pos << ' ' << parsed.error.toStdString();
        EXPECT_EQ(parsed.options->band_top, c.top) << c.rec_pos;
        EXPECT_EQ(parsed.options->band_height, c.height) << c.rec_pos;
        // A band given on the command line wins over the file.
        const auto given = parse_command_line(split("--band 100,50 a.mp4"));
        ASSERT_TRUE(given.options.has_value());
        EXPECT_EQ(given.options->band_top, 100);
    }
}

} // namespace
} // namespace tavrix::test
