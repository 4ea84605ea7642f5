// The command line and the window read the same video with the same band and the same answers
// of the service: their text files must be the same, byte for byte.
#include "cli_process.h"
#include "tests/mainwindow/window_fixture.h"

#include <QDir>
#include <QFileInfo>

namespace tavrix::test {
namespace {

using Answer = OcrStandin::Answer;

// One video and the script of answers the service gives for it. Sampling takes one reading per
// three seconds, so 250 frames at 25 a second ask for three. Keep the script no longer than the
// readings one run makes, since it is pushed again for the second run.
struct MatchCase {
    const char* name;
    int frames;
    double fps;
    bool stamps;
    std::vector<Answer> answers; // in order, then `fallback`
    Answer fallback;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds the parameter without a second testing::Test base, which WindowFixture
// already brings.
class CommandLineMatchesWindow : public WindowFixture,
                                 public testing::WithParamInterface<MatchCase> {
protected:
    // Called once before each of the two runs, so both get the same answers in the same order.
    void script_answers() {
        for (const Answer& answer : GetParam().answers)
            standin.push_answer(answer);
        standin.set_default_answer(GetParam().fallback);
    }

    // The window's file, or nothing when it wrote none.
    std::optional<QByteArray> window_file(const QString& video) {
        make_window();
        open_video(video);
        window->ed_step->setText(QStringLiteral("1"));
        window->cb_recording_time->setChecked(GetParam().stamps);
        script_answers();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(run_to_end(60000));
        // completeBaseName drops only the last ending: Lesson.part1.avi gives Lesson.part1.txt,
        // where baseName would give Lesson.txt.
        const QString path = QStringLiteral("outText/") + QFileInfo(video).completeBaseName() +
                             QStringLiteral(".txt");
        // A missing file is kept apart from an empty one, which can still be compared.
        if (!QFile::exists(path))
            return std::nullopt;
        return read_file(path);
    }

    std::optional<QByteArray> command_line_file(const QString& video) {
        script_answers();
        // The two keys go into a copy, so the child process sees them and the test's own
        // environment stays as it was.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVRIX_BAIDU_AK"), QStringLiteral("standin-ak"));
        environment.insert(QStringLiteral("TAVRIX_BAIDU_SK"), QStringLiteral("standin-sk"));
        QStringList arguments = {QStringLiteral("--engine"),   QStringLiteral("baidu"),
                                 QStringLiteral("--sampling"), QStringLiteral("every-3s"),
                                 QStringLiteral("--format"),   QStringLiteral("txt"),
                                 QStringLiteral("-o"),         QStringLiteral("cli")};
        if (GetParam().stamps)
            arguments << QStringLiteral("--stamps");
        // The band is the settings file's, as in the window.
        const Finished run = run_extract(arguments << video, dir.path(), environment);
        EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
        const QString path =
            QStringLiteral("cli/") + QFileInfo(video).completeBaseName() + QStringLiteral(".txt");
        if (!QFile::exists(path))
            return std::nullopt;
        return read_file(path);
    }
};

TEST_P(CommandLineMatchesWindow, ByteForByte) {
    const MatchCase& c = GetParam();
    const QString video = dir.file(QStringLiteral("Lesson.part1.avi"));
    ASSERT_TRUE(write_test_video(video, c.frames, c.fps, {320, 180}));
    const std::optional<QByteArray> from_window = window_file(video);
    ASSERT_TRUE(from_window.has_value()) << "the window wrote no file";
    // Read before the second run because the count goes on across both: the total must come to
    // twice this, which shows that the command line asked exactly as often as the window.
    const std::size_t window_readings = recognitions();
    EXPECT_GT(window_readings, 0u);

    const std::optional<QByteArray> from_command_line = command_line_file(video);
    ASSERT_TRUE(from_command_line.has_value()) << "the command line wrote no file";
    EXPECT_EQ(*from_command_line, *from_window);
    EXPECT_EQ(recognitions(), 2 * window_readings);
}

// Takes a braced list so that the cases stay short; words({}) is an answer with no lines.
const Answer words(std::initializer_list<std::string> lines) {
    return Answer::words(std::vector<std::string>(lines));
}

// The cases aim at places where the two programs could part: repeats, readings without text,
// retries after failed answers, a rate that is not whole, and a clip shorter than one sampling
// period. In the retry case the two bad answers are used up on the first sample and the fallback
// serves the later ones. GoogleTest allows only letters, digits and underscores in the names.
INSTANTIATE_TEST_SUITE_P(
    Runs, CommandLineMatchesWindow,
    testing::Values(
        MatchCase{"stamps_repeats_and_two_lines",
                  250,
                  25,
                  true,
                  {words({"你好"}), words({"你好"}), words({"<b>今天</b>天气很好", "第二行"})},
                  words({})},
        MatchCase{"no_stamps",
                  250,
                  25,
                  false,
                  {words({"你好"}), words({"再见"}), words({"再见"})},
                  words({})},
        MatchCase{"short_lines_with_stamps",
                  300,
                  25,
                  true,
                  {words({"你好"}), words({"再见"}), words({"谢谢大家"}), words({"早上好"})},
                  words({})},
        MatchCase{"nothing_read_between_lines",
                  300,
                  25,
                  true,
                  {words({"一样的话"}), words({}), words({}), words({"一样的话"})},
                  words({})},
        MatchCase{"failures_retried_on_the_same_frame",
                  250,
                  25,
                  true,
                  {Answer::json(500, R"({"error":"busy"})"), Answer::not_json(), words({"终于"})},
                  words({"终于"})},
        MatchCase{"ntsc_rate",
                  270,
                  29.97,
                  true,
                  {words({"甲乙丙"}), words({"丁戊己"}), words({"庚辛壬"})},
                  words({})},
        MatchCase{"clip_shorter_than_three_seconds", 50, 25, true, {words({"短片"})}, words({})}),
    [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavrix::test
