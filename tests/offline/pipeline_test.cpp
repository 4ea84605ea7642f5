#include "ocr/offline/pipeline.h"
#include "tests/offline/render.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <opencv2/imgproc.hpp>

namespace tavrix::offline {
namespace {

// Per step, the class that wins (with probability 0.9).
std::vector<float> steps_of(const std::vector<int>& winners, int classes) {
    std::vector<float> p(winners.size() * size_t(classes), 0.1f / float(classes));
    for (size_t t = 0; t < winners.size(); ++t)
        p[t * size_t(classes) + size_t(winners[t])] = 0.9f;
    return p;
}

TEST(CtcGreedyDecode, MergesRepeatsAndDropsBlanks) {
    const QStringList charset = {"你", "好", "a", " "};
    struct Case {
        std::vector<int> winners;
        QString text;
    } cases[] = {
        {{0, 0, 0}, ""},          {{1, 1, 1, 2, 2}, "你好"},
        {{1, 0, 1}, "你你"}, // a blank between two equal characters keeps both
        {{0, 3, 4, 3, 0}, "a a"}, {{2, 0, 0, 2, 2, 0}, "好好"},
    };
    for (const auto& c : cases) {
        const auto p = steps_of(c.winners, 5);
        const Decoded d = ctc_greedy_decode(p.data(), int(c.winners.size()), 5, charset);
        EXPECT_EQ(d.text, c.text);
        EXPECT_FLOAT_EQ(d.confidence, c.text.isEmpty() ? 0.f : 0.9f);
    }
}

TEST(CtcGreedyDecode, ConfidenceIsTheMeanOfTheKeptCharacters) {
    const QStringList charset = {"x", "y"};
    const std::vector<float> p = {0.2f, 0.8f, 0.0f,  // x at 0.8
                                  0.9f, 0.1f, 0.0f,  // blank, not counted
                                  0.1f, 0.0f, 0.4f}; // y at 0.4 (still the largest)
    const Decoded d = ctc_greedy_decode(p.data(), 3, 3, charset);
    EXPECT_EQ(d.text, "xy");
    EXPECT_NEAR(d.confidence, 0.6f, 1e-6);
}

TEST(CtcGreedyDecode, TakesTheKindsOfDotTogether) {
    const QStringList charset = {"等", "·", ".", "…", "下"};
    // blank, 等, ·, ., …, 下
    const std::vector<float> p = {
        0.1f, 0.9f, 0.0f, 0.0f, 0.0f, 0.0f, // 等
        0.4f, 0.0f, 0.3f, 0.2f, 0.1f, 0.0f, // the dots together beat the blank: ·
        0.3f, 0.0f, 0.1f, 0.3f, 0.3f, 0.0f, // another kind right after: the same mark
        0.6f, 0.0f, 0.2f, 0.1f, 0.1f, 0.0f, // blank
        0.3f, 0.0f, 0.1f, 0.1f, 0.5f, 0.0f, // …
        0.5f, 0.0f, 0.1f, 0.1f, 0.0f, 0.3f, // blank, the dots short of it
        0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, // 下
    };
    const Decoded d = ctc_greedy_decode(p.data(), 7, 6, charset);
    EXPECT_EQ(d.text, "等·…下");
    EXPECT_NEAR(d.confidence, (0.9f + 0.6f + 0.7f + 1.0f) / 4, 1e-6);
}

TEST(CtcGreedyDecode, WritesALikelyBlankBesideLatinWordsOnly) {
    const QStringList charset = {"d", "m", "你", "，", " "};
    // blank, d, m, 你, ，, space; the space class is never the likeliest
    auto steps = [](std::initializer_list<std::pair<int, float>> winners) {
        std::vector<float> p;
        for (const auto& [winner, space] : winners) {
            std::vector<float> row(6, 0.f);
            row[size_t(winner)] = 1.f - space;
            row[5] += space;
            p.insert(p.end(), row.begin(), row.end());
        }
        return p;
    };
    const struct {
        const char* name;
        std::vector<float> p;
        QString text;
    } cases[] = {
        {"a fair chance between letters", steps({{1, 0}, {0, 0.2f}, {0, 0.05f}, {2, 0}}), "d m"},
        {"a slight chance between letters", steps({{1, 0}, {0, 0.05f}, {2, 0}}), "dm"},
        {"between Latin and Chinese", steps({{1, 0}, {0, 0.3f}, {3, 0}, {0, 0.3f}, {2, 0}}),
         "d 你 m"},
        {"between Chinese characters", steps({{3, 0}, {0, 0.4f}, {3, 0}}), "你你"},
        {"before a comma", steps({{1, 0}, {0, 0.4f}, {4, 0}, {0, 0.4f}, {2, 0}}), "d，m"},
        {"only before the first character", steps({{0, 0.4f}, {1, 0}, {2, 0}}), "dm"},
        {"read as the likeliest", steps({{1, 0}, {5, 0}, {2, 0}}), "d m"},
    };
    for (const auto& c : cases) {
        const Decoded d = ctc_greedy_decode(c.p.data(), int(c.p.size() / 6), 6, charset);
        EXPECT_EQ(d.text, c.text) << c.name;
    }
}

// What the recogniser gives over `steps` steps: the blank (class 0) at every step but where
// put() gives a class a share of it. The Chinese characters of these lines stand six steps
// apart, at steps 0, 6 and 12: that is the width of a character in steps.
struct Steps {
    Steps(int steps, int classes) : classes(classes), p(size_t(steps) * size_t(classes), 0.f) {
        for (int t = 0; t < steps; ++t)
            p[size_t(t * classes)] = 1.f;
    }
    void put(int t, int k, float q) {
        p[size_t(t * classes)] -= q;
        p[size_t(t * classes + k)] = q;
    }
    Decoded decode(const QStringList& charset) const {
        return ctc_greedy_decode(p.data(), int(p.size()) / classes, classes, charset);
    }
    int classes;
    std::vector<float> p;
};

// A line built by a test's `line(steps, chance)` and what it must be read as.
struct LineCase {
    const char* name;
    int steps;
    float chance;
    QString text;
};

// Decodes each case's line, built by `line(steps, chance)`, and checks its text, with a step for
// each of its code units.
template <typename MakeLine, size_t N>
void expect_read_as(const MakeLine& line, const LineCase (&cases)[N], const QStringList& charset) {
    for (const auto& c : cases) {
        const Decoded d = line(c.steps, c.chance).decode(charset);
        EXPECT_EQ(d.text, c.text) << c.name;
        EXPECT_EQ(d.steps.size(), size_t(d.text.size())) << c.name;
    }
}

TEST(CtcGreedyDecode, MeasuresTheBlankBesideChineseByHowFarApartTheCharactersStand) {
    const QStringList charset = {"d", "m", "你", " "};
    // Three Chinese characters, then a letter at `last_step` after a blank's chance of `space`
    // in the step before it. Without a blank a letter's centre is about 4.6 steps on.
    auto line = [](int last_step, float space) {
        Steps s(last_step + 10, 5);
        for (int t : {0, 6, 12})
            s.put(t, 3, 1.f);
        s.put(last_step - 1, 4, space);
        s.put(last_step, 1, 1.f);
        return s;
    };
    const LineCase cases[] = {
        {"a slight chance and room for a blank", 18, 0.01f, "你你你 d"},
        {"a slight chance, no room for one", 16, 0.01f, "你你你d"},
        {"room, but no chance at all", 18, 0.f, "你你你d"},
        {"a fair chance needs no room", 16, 0.2f, "你你你 d"},
    };
    expect_read_as(line, cases, charset);
    // Within a Latin word the steps wander: room alone never parts two letters.
    Steps word = line(18, 0.01f);
    word.put(23, 4, 0.01f);
    word.put(24, 2, 1.f);
    EXPECT_EQ(word.decode(charset).text, QStringLiteral("你你你 dm"));
    // A narrow figure beside Chinese leaves a gap of its own: a slight chance of a blank needs
    // more room there than beside a letter.
    const QStringList figures = {"5", "m", "你", " "};
    EXPECT_EQ(line(17, 0.01f).decode(charset).text, QStringLiteral("你你你 d"));
    EXPECT_EQ(line(17, 0.01f).decode(figures).text, QStringLiteral("你你你5"));
    EXPECT_EQ(line(18, 0.01f).decode(figures).text, QStringLiteral("你你你 5"));
    EXPECT_EQ(line(16, 0.2f).decode(figures).text, QStringLiteral("你你你 5"));
}

TEST(CtcGreedyDecode, MeasuresTheBlankBetweenLatinWordsByTheLinesLetterSteps) {
    const QStringList charset = {"d", "m", " "};
    // Two words of letters three steps apart, the second `gap` steps after the first, with a
    // blank's chance of `space` in the step before it.
    auto line = [](int gap, float space) {
        Steps s(9 + gap + 10, 4);
        for (int t : {0, 3, 6, 9})
            s.put(t, 1 + t / 3 % 2, 1.f);
        for (int t : {0, 3, 6})
            s.put(9 + gap + t, 1 + t / 3 % 2, 1.f);
        s.put(9 + gap - 1, 3, space);
        return s;
    };
    const LineCase cases[] = {
        {"a slight chance and room for a blank", 5, 0.03f, "dmdm dmd"},
        {"far apart, a slighter chance", 7, 0.003f, "dmdm dmd"},
        {"room, but hardly a chance", 5, 0.001f, "dmdmdmd"},
        {"a slight chance, no room", 3, 0.05f, "dmdmdmd"},
        {"a fair chance needs no room", 3, 0.2f, "dmdm dmd"},
    };
    expect_read_as(line, cases, charset);
}

TEST(CtcGreedyDecode, ReadsAChineseCharacterTheBlankOutweighedAtEveryStep) {
    const QStringList charset = {"你", "等"};
    // 等 at step 0, then at step `at` 等 as likely as `chance` beside 你 at 0.25, the blank
    // taking the rest; then three 你 six steps apart, from step 12.
    auto line = [](int at, float chance) {
        Steps s(30, 3);
        s.put(0, 2, 1.f);
        s.put(at, 2, chance);
        s.put(at, 1, 0.25f);
        for (int t : {12, 18, 24})
            s.put(t, 1, 1.f);
        return s;
    };
    const LineCase cases[] = {
        {"a doubled character nearly as likely as the blank", 6, 0.31f, "等等你你你"},
        {"too faint", 6, 0.2f, "等你你你"},
        {"the blank twice as likely", 6, 0.25f, "等你你你"},
        {"too close to the character before", 3, 0.31f, "等你你你"},
    };
    expect_read_as(line, cases, charset);
}

TEST(CtcGreedyDecode, ReadsABlurredCharacterTheRecogniserSplitAmongLookalikes) {
    const QStringList charset = {"你", "妻", "其", "套", "A"};
    // `first` at step 0; at step 6 妻, 其 and 套 as likely as `lookalikes` says, the blank taking
    // the rest; then three 你 six steps apart, from step 12.
    struct Case {
        const char* name;
        int first;
        float lookalikes[3];
        QString text;
    };
    const Case cases[] = {
        {"together likelier than the blank", 1, {0.24f, 0.18f, 0.1f}, "你妻你你你"},
        {"too faint together", 1, {0.2f, 0.1f, 0.f}, "你你你你"},
        {"after a Latin letter", 5, {0.24f, 0.18f, 0.1f}, "A你你你"},
    };
    for (const auto& c : cases) {
        Steps s(30, 6);
        s.put(0, c.first, 1.f);
        for (int k = 0; k < 3; ++k)
            s.put(6, 2 + k, c.lookalikes[k]);
        for (int t : {12, 18, 24})
            s.put(t, 1, 1.f);
        const Decoded d = s.decode(charset);
        EXPECT_EQ(QString(d.text).remove(' '), c.text) << c.name;
        EXPECT_EQ(d.steps.size(), size_t(d.text.size())) << c.name;
    }
}

TEST(CtcGreedyDecode, ReadsALinesFaintLastCharacterAndItsStopTheBlankOutweighed) {
    const QStringList charset = {"你", "了", "。", "子"};
    // 你 six steps apart from step 0; at step `at` 了 as likely as `character` beside 子 at
    // `lookalike`, the blank taking the rest; four steps on, 。 as likely as `stop`.
    struct EndCase {
        const char* name;
        int at;
        float character, lookalike, stop;
        QString text;
    };
    const EndCase cases[] = {
        {"a faint last character and its stop", 18, 0.36f, 0.2f, 0.45f, "你你你了。"},
        {"a stop alone", 14, 0.f, 0.f, 0.45f, "你你你。"},
        {"a stop too faint", 18, 0.36f, 0.2f, 0.1f, "你你你了"},
        {"the blank likelier than half", 18, 0.3f, 0.f, 0.45f, "你你你"},
        {"a character too faint: the stop is too far on", 18, 0.2f, 0.2f, 0.45f, "你你你"},
        {"too close to the character before", 15, 0.36f, 0.2f, 0.f, "你你你"},
    };
    for (const auto& c : cases) {
        Steps s(c.at + 10, 5);
        for (int t : {0, 6, 12})
            s.put(t, 1, 1.f);
        s.put(c.at, 2, c.character);
        s.put(c.at, 4, c.lookalike);
        s.put(c.at + 4, 3, c.stop);
        const Decoded d = s.decode(charset);
        EXPECT_EQ(d.text, c.text) << c.name;
        EXPECT_EQ(d.steps.size(), size_t(d.text.size())) << c.name;
    }
}

TEST(CtcGreedyDecode, TakesAFaintSmallMarkThatEndsALineForItsStop) {
    const QStringList charset = {"你", "。", "，", "："};
    // 你 six steps apart from step 0; four steps after the last, a comma as likely as `comma`
    // and a colon as `colon`, the blank taking the rest.
    struct EndCase {
        const char* name;
        float comma, colon;
        QString text;
    };
    const EndCase cases[] = {
        {"a blurred stop, taken for a comma more than for anything", 0.15f, 0.07f, "你你你。"},
        {"too faint for a mark", 0.1f, 0.05f, "你你你"},
        {"a comma read surely", 0.9f, 0.f, "你你你，"},
    };
    for (const auto& c : cases) {
        Steps s(24, 5);
        for (int t : {0, 6, 12})
            s.put(t, 1, 1.f);
        s.put(16, 3, c.comma);
        s.put(16, 4, c.colon);
        const Decoded d = s.decode(charset);
        EXPECT_EQ(d.text, c.text) << c.name;
        EXPECT_EQ(d.steps.size(), size_t(d.text.size())) << c.name;
    }
}

TEST(CtcGreedyDecode, ReadsAFaintEndMarkTheRecogniserGavePartlyToItsNarrowForm) {
    const QStringList charset = {"你", "！", "!", "？", "?"};
    // 你 six steps apart from step 0; four steps after the last, the full-width and narrow
    // forms of a mark as likely as `full` and `narrow`, the blank taking the rest.
    struct EndCase {
        const char* name;
        int full_class;
        float full, narrow;
        QString text;
    };
    const EndCase cases[] = {
        {"an exclamation mark shared between its forms", 2, 0.12f, 0.1f, "你你你！"},
        {"a question mark shared between its forms", 4, 0.11f, 0.11f, "你你你？"},
        {"too faint even together", 2, 0.1f, 0.05f, "你你你"},
    };
    for (const auto& c : cases) {
        Steps s(24, 6);
        for (int t : {0, 6, 12})
            s.put(t, 1, 1.f);
        s.put(16, c.full_class, c.full);
        s.put(16, c.full_class + 1, c.narrow);
        const Decoded d = s.decode(charset);
        EXPECT_EQ(d.text, c.text) << c.name;
        EXPECT_EQ(d.steps.size(), size_t(d.text.size())) << c.name;
    }
}

TEST(CtcLogLikelihood, SumsEveryWayOfReadingTheLabels) {
    // Two steps of three classes (the blank, a, b).
    const float p[] = {0.5f, 0.4f, 0.1f, //
                       0.3f, 0.6f, 0.1f};
    // "a": a a, a then blank, blank then a.
    EXPECT_NEAR(std::exp(ctc_log_likelihood(p, 3, 0, 1, {1})), 0.4 * 0.6 + 0.4 * 0.3 + 0.5 * 0.6,
                1e-6);
    EXPECT_NEAR(std::exp(ctc_log_likelihood(p, 3, 0, 1, {1, 2})), 0.4 * 0.1, 1e-6);
    EXPECT_NEAR(std::exp(ctc_log_likelihood(p, 3, 0, 1, {})), 0.5 * 0.3, 1e-6);
    // A doubled label needs a blank between its two: three steps at least.
    EXPECT_EQ(ctc_log_likelihood(p, 3, 0, 1, {1, 1}), -std::numeric_limits<double>::infinity());
    EXPECT_NEAR(std::exp(ctc_log_likelihood(p, 3, 1, 1, {1})), 0.6, 1e-6);
}

TEST(RunTogetherWords, ALineOfEnglishGetsItsBlanksBackFromTheWordList) {
    // "reis" and "Ito" are listed too, as the system's list has them: a word and a name that a
    // wrong parting would use.
    const EnglishWords words = EnglishWords::from_text(
        "we\nleave\nat\neight\ntomorrow\nmorning\nthe\nscenery\nhere\nis\nhe\nreis\nreally\n"
        "beautiful\nbought\nbook\nbookstore\nyesterday\ncan\nyou\ndo\nme\nfavor\nstar\n"
        "bucks\nStarbucks\nIto\nto\nwent\nplayer\n");
    const struct {
        const char* name;
        const char* read;
        const char* written;
    } cases[] = {
        {"words run together", "Weleaveateighttomorrow morning.",
         "We leave at eight tomorrow morning."},
        {"as many words either way", "Thesceneryhereis really beautiful!",
         "The scenery here is really beautiful!"},
        {"one-letter words", "Iboughta bookatthe bookstore yesterday.",
         "I bought a book at the bookstore yesterday."},
        {"a listed name", "Meet me at Starbucks tonight", "Meet me at Starbucks tonight"},
        {"no way to part it", "Canyouxqzvb do me a favor?", "Canyouxqzvb do me a favor?"},
        {"a name is no piece", "Wewenttoito now", "Wewenttoito now"},
        {"a run beside a figure", "the mp3player is here", "the mp3player is here"},
        {"an underscore for the blank after a comma", "Hey,_where are you now?",
         "Hey, where are you now?"},
        {"an underscore within a word", "the file_name is here", "the file_name is here"},
        {"a Chinese line keeps its Latin word", "我们去Starbucks喝杯咖啡吧",
         "我们去Starbucks喝杯咖啡吧"},
        {"a Chinese line with a run", "我们明天早上去看Bookatthe", "我们明天早上去看Bookatthe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(blanks_between_run_together_words(QString::fromUtf8(c.read), words),
                  QString::fromUtf8(c.written))
            << c.name;

    // What tells the reading of a line of English that made up letters from the one that did not.
    EXPECT_EQ(letters_in_english_words("We leave at eight", words), 14);
    EXPECT_EQ(letters_in_english_words("We leave atreight", words), 7);
    EXPECT_TRUE(mostly_latin("We leave at eight"));
    EXPECT_FALSE(mostly_latin(QString::fromUtf8("我们去 Starbucks 喝杯咖啡吧")));
}

TEST(PreferEnglishWords, MendsALatinWordMisreadByALetterWhereTheStepsAllowIt) {
    QStringList charset = {"你"};
    for (char c = 'a'; c <= 'z'; ++c)
        charset << QString(QChar(c)) << QString(QChar(c)).toUpper();
    auto class_of = [&](QChar c) { return int(charset.indexOf(QString(c))) + 1; };
    const EnglishWords words = EnglishWords::from_text("email\nmall\npassword\napp\n");
    // 你, the word read a letter every two steps from step 3, then 你; at the letter `at` the
    // recogniser also gave `other` a chance of `chance`.
    struct Case {
        const char* name;
        const char* read;
        int at;
        char other;
        float chance;
        const char* text;
    };
    const Case cases[] = {
        {"a letter misread", "passwora", 7, 'd', 0.3f, "你password你"},
        {"a letter misread, but read surely", "passwora", 7, 'd', 0.001f, "你passwora你"},
        {"the first letter's case", "Emall", 3, 'i', 0.3f, "你Email你"},
        {"a listed word in another case", "APP", 1, 'p', 0.3f, "你APP你"},
        {"no listed word near", "Shenzhen", 2, 'x', 0.3f, "你Shenzhen你"},
    };
    for (const auto& c : cases) {
        const QString read = QString::fromLatin1(c.read);
        const int n = int(read.size());
        Steps s(3 + 2 * n + 3, int(charset.size()) + 1);
        s.put(0, class_of(QChar(0x4f60)), 1.f);
        for (int i = 0; i < n; ++i) {
            const int t = 3 + 2 * i;
            const float other = i == c.at ? c.chance : 0.f;
            s.put(t, class_of(read[i]), 1.f - other);
            if (other > 0)
                s.put(t, class_of(QChar(c.other)), other);
        }
        s.put(3 + 2 * n + 1, class_of(QChar(0x4f60)), 1.f);
        const Decoded decoded = s.decode(charset);
        ASSERT_EQ(decoded.text, QString::fromUtf8("你") + read + QString::fromUtf8("你")) << c.name;
        const Decoded mended = prefer_english_words(
            decoded, s.p.data(), int(s.p.size()) / s.classes, s.classes, charset, words);
        EXPECT_EQ(mended.text, QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(mended.steps.size(), size_t(mended.text.size())) << c.name;
    }
}

TEST(PreferLikelyMarks, TakesTheMarkLikeliestWhereItStandsInTheLine) {
    const QStringList charset = {"你", "，", "。", "：", "；", "、", "“", "”", "1", "3", ".", "A"};
    auto class_of = [&](QChar c) { return int(charset.indexOf(QString(c))) + 1; };
    // The line's characters six steps apart, each read surely but the mark, which the
    // recogniser read as `read` and found `other` as likely as `chance`.
    struct Case {
        const char* name;
        const char* line;
        const char* read;
        float surely;
        const char* other;
        float chance;
        const char* text;
    };
    const Case cases[] = {
        {"a stop between two words", "你。你", "。", 0.5f, "，", 0.3f, "你，你"},
        {"a stop read surely between two words", "你。你", "。", 0.9f, "，", 0.05f, "你。你"},
        {"a colon between two words", "你：你", "：", 0.5f, "，", 0.3f, "你，你"},
        {"a comma that ends the line", "你你，", "，", 0.5f, "。", 0.3f, "你你。"},
        {"a stop blurred into a comma at the end", "你你，", "，", 0.9f, "。", 0.05f, "你你。"},
        {"a comma read surely at the end", "你你，", "，", 0.97f, "。", 0.01f, "你你，"},
        {"within closing quotation marks at the end", "“你你，”", "，", 0.5f, "。", 0.3f,
         "“你你。”"},
        {"an enumeration comma at the end", "你你、", "、", 0.5f, "，", 0.3f, "你你，"},
        {"before an opening quotation mark", "你，“你”", "，", 0.45f, "：", 0.3f, "你：“你”"},
        {"a time of day", "1：3", "：", 0.5f, "，", 0.4f, "1：3"},
        {"a narrow stop between two words", "你.你", ".", 0.5f, "，", 0.3f, "你，你"},
        {"a narrow stop read surely between two words", "你.你", ".", 0.9f, "，", 0.05f, "你。你"},
        {"a decimal point", "1.3", ".", 0.5f, "，", 0.3f, "1.3"},
        {"a Latin word's stop before Chinese", "A.你", ".", 0.5f, "，", 0.3f, "A.你"},
        {"a narrow stop at the end", "你你.", ".", 0.5f, "，", 0.3f, "你你."},
        {"a mark after a mark", "“，你", "，", 0.5f, "。", 0.3f, "“，你"},
    };
    for (const auto& c : cases) {
        const QString line = QString::fromUtf8(c.line);
        const QChar read = QString::fromUtf8(c.read)[0];
        Steps s(6 * int(line.size()) + 3, int(charset.size()) + 1);
        for (int i = 0; i < line.size(); ++i) {
            if (line[i] != read) {
                s.put(6 * i, class_of(line[i]), 1.f);
                continue;
            }
            s.put(6 * i, class_of(read), c.surely);
            s.put(6 * i, class_of(QString::fromUtf8(c.other)[0]), c.chance);
        }
        const Decoded decoded = s.decode(charset);
        ASSERT_EQ(decoded.text, line) << c.name;
        EXPECT_EQ(prefer_likely_marks(decoded, s.p.data(), int(s.p.size()) / s.classes, s.classes,
                                      charset),
                  QString::fromUtf8(c.text))
            << c.name;
    }
}

TEST(CtcGreedyDecode, TakesAFullStopBetweenChineseCharactersForTheCharacterBehindIt) {
    const QStringList charset = {"你", "虑", "."};
    // 你 six steps apart, a full stop `gap` steps after the second with 虑 as likely as
    // `chance` in the step after it, then 你 six steps after the stop and on.
    auto line = [](int gap, float chance) {
        Steps s(6 + gap + 20, 4);
        for (int t : {0, 6})
            s.put(t, 1, 1.f);
        s.put(6 + gap, 3, 0.6f);
        s.put(6 + gap + 1, 3, 0.6f);
        s.put(6 + gap + 1, 2, chance);
        for (int t : {12, 18})
            s.put(6 + gap + t - 6, 1, 1.f);
        return s;
    };
    const LineCase cases[] = {
        {"a faint character taken for a stop", 6, 0.15f, "你你虑你你"},
        {"a stop with no character behind it", 6, 0.02f, "你你.你你"},
        {"no room for a character: a name's dot", 3, 0.15f, "你你.你你"},
    };
    expect_read_as(line, cases, charset);
}

TEST(CtcGreedyDecode, TakesAMiddleDotForTheMarkTheRecogniserGaveAChanceAtIt) {
    const QStringList charset = {"你", "·", "，", "：", "。", "A"};
    // `before` six steps apart, a middle dot three steps after the second with a comma, a colon
    // and a stop as likely as given, then `after` three steps on unless it is 0.
    auto line = [](int before, float dot, float comma, float colon, float stop, int after) {
        Steps s(16, 7);
        for (int t : {0, 6})
            s.put(t, before, 1.f);
        s.put(9, 2, dot);
        s.put(9, 3, comma);
        s.put(9, 4, colon);
        s.put(9, 5, stop);
        if (after)
            s.put(12, after, 1.f);
        return s;
    };
    const struct {
        const char* name;
        int before;
        float dot, comma, colon, stop;
        int after;
        QString text;
    } cases[] = {
        // Between two Chinese characters: a name's dot, or a brush font's round comma.
        {"a foreign name's dot", 1, 0.95f, 0.01f, 0.01f, 0.f, 1, "你你·你"},
        {"a brush font's comma", 1, 0.55f, 0.12f, 0.13f, 0.f, 1, "你你，你"},
        {"one taken for a colon too", 1, 0.52f, 0.f, 0.44f, 0.f, 1, "你你，你"},
        {"one read unsurely, the clause marks given nothing", 1, 0.7f, 0.f, 0.f, 0.f, 1,
         "你你，你"},
        {"a name's dot read a little less surely", 1, 0.9f, 0.f, 0.f, 0.f, 1, "你你·你"},
        {"a dot before a Latin letter", 1, 0.55f, 0.12f, 0.13f, 0.f, 6, "你你·A"},
        {"a name's dot the stop had a chance at", 1, 0.86f, 0.f, 0.f, 0.12f, 1, "你你·你"},
        // Ending the line: a stop set in the middle of its cell, or a speck.
        {"a stop set in the middle of its cell", 1, 0.5f, 0.f, 0.f, 0.4f, 0, "你你。"},
        {"one the dot won by far", 1, 0.8f, 0.f, 0.f, 0.15f, 0, "你你。"},
        {"a speck of the picture after the line", 1, 0.6f, 0.f, 0.f, 0.01f, 0, "你你·"},
        {"a dot after Latin letters", 6, 0.5f, 0.f, 0.f, 0.4f, 0, "AA·"},
    };
    for (const auto& c : cases) {
        const Decoded d = line(c.before, c.dot, c.comma, c.colon, c.stop, c.after).decode(charset);
        EXPECT_EQ(QString(d.text).remove(' '), c.text) << c.name;
    }
}

TEST(CtcGreedyDecode, FindsAnEllipsisTheBlankOutweighedAtEveryStep) {
    const QStringList charset = {"你", "…", "."};
    // Three characters, then one `gap` steps on; between the two, every other step gives the
    // two kinds of dot `dots` each, short of the blank.
    auto line = [](int gap, float dots) {
        const int last = 12 + gap;
        Steps s(last + 2, 4);
        for (int t : {0, 6, 12, last})
            s.put(t, 1, 1.f);
        for (int t = 14; t < last - 1; t += 2) {
            s.put(t, 2, dots);
            s.put(t, 3, dots);
        }
        return s;
    };
    const LineCase cases[] = {
        {"faint dots over a wide gap", 12, 0.2f, "你你你…你"},
        {"a wide gap without dots", 12, 0.f, "你你你你"},
        {"a speck or two in a wide gap", 12, 0.05f, "你你你你"},
        {"dots in a gap no wider than a character", 8, 0.2f, "你你你你"},
        // Three characters' room: dots far fainter still are there, where blanks leave none.
        {"very faint dots over an ellipsis's whole room", 18, 0.01f, "你你你…你"},
        {"blanks as wide", 18, 0.0005f, "你你你你"},
        {"very faint dots over a narrower gap", 12, 0.01f, "你你你你"},
    };
    expect_read_as(line, cases, charset);
    // One dot read in the gap: an ellipsis's width of gap, or the narrower one of a name's dot.
    for (const auto& [gap, text] : {std::pair{18, "你你你…你"}, std::pair{9, "你你你.你"}}) {
        Steps s = line(gap, 0.f);
        s.put(12 + gap / 2, 3, 1.f);
        EXPECT_EQ(s.decode(charset).text, QString::fromUtf8(text)) << gap;
    }
}

TEST(CtcGreedyDecode, CompletesAQuotationWhoseMarkWasLostOrMisread) {
    const QStringList charset = {"你", "“", "”", "。", "："};
    constexpr int classes = 6;
    // One class read at each step (0: the blank), with `faint` split between both kinds of
    // quotation mark at the steps marked -1.
    auto line = [](std::initializer_list<int> winners, float faint) {
        std::vector<float> p;
        for (int winner : winners) {
            std::vector<float> row(classes, 0.f);
            if (winner >= 0) {
                row[size_t(winner)] = 1.f;
            } else {
                row[0] = 1.f - faint;
                row[2] = row[3] = faint / 2;
            }
            p.insert(p.end(), row.begin(), row.end());
        }
        return p;
    };
    const struct {
        const char* name;
        std::vector<float> p;
        QString text;
    } cases[] = {
        // Opened, not closed.
        {"faint after the last character", line({2, 0, 1, 0, 1, 0, 4, 0, -1, 0}, 0.1f), "“你你。”"},
        {"faint within the line", line({2, 0, 1, 0, 4, 0, -1, 0, 1, 0}, 0.1f), "“你。”你"},
        {"too faint", line({2, 0, 1, 0, 1, 0, -1, 0}, 0.04f), "“你你"},
        {"already closed", line({2, 0, 1, 0, 3, 0, -1, 0}, 0.1f), "“你”"},
        {"never opened", line({1, 0, 1, 0, -1, 0}, 0.1f), "你你"},
        // Closed, not opened.
        {"a closing mark read right before the opening one",
         line({1, 0, 1, 0, 3, 0, 2, 0, 1, 0, 3, 0}, 0.1f), "你你：“你”"},
        {"the same, never closed", line({1, 0, 1, 0, 3, 0, 2, 0, 1, 0}, 0.1f), "你你：“你"},
        {"the opening mark faint", line({1, 0, 5, 0, -1, 0, 1, 0, 1, 0, 3, 0}, 0.1f), "你：“你你”"},
        {"the opening mark too faint", line({1, 0, 5, 0, -1, 0, 1, 0, 3, 0}, 0.04f), "你：你”"},
        {"opened and closed twice", line({1, 0, 2, 0, 1, 0, 3, 0, 2, 0, 1, 0, 3}, 0.1f),
         "你“你”“你”"},
    };
    for (const auto& c : cases) {
        const Decoded d =
            ctc_greedy_decode(c.p.data(), int(c.p.size() / classes), classes, charset);
        EXPECT_EQ(d.text, c.text) << c.name;
        EXPECT_EQ(d.steps.size(), size_t(d.text.size())) << c.name;
    }
}

TEST(CtcGreedyDecode, PutsAFaintFullWidthMarkWhereAGapHasRoomForIt) {
    const QStringList charset = {"你", "“", "：", "，"};
    // Three characters, then an opening quotation mark `gap` steps on, with a colon of
    // likelihood `colon` and a comma half as likely in the step before it.
    auto line = [](int gap, float colon) {
        const int last = 12 + gap;
        Steps s(last + 2, 5);
        for (int t : {0, 6, 12})
            s.put(t, 1, 1.f);
        s.put(last, 2, 1.f);
        s.put(last - 1, 3, colon);
        s.put(last - 1, 4, colon / 2);
        return s;
    };
    const LineCase cases[] = {
        {"room for a mark", 12, 0.1f, "你你你：“"},
        {"no room for one", 7, 0.1f, "你你你“"},
        {"room, but too faint", 12, 0.02f, "你你你“"},
    };
    expect_read_as(line, cases, charset);
}

TEST(CtcGreedyDecode, WritesACommaOrAnEllipsisWhereTwoChineseCharactersStandTheirCellsApart) {
    const QStringList charset = {"你", "，", "：", "A"};
    // Three characters six steps apart, then `last` `gap` steps on; a step before it the mark
    // `mark` (a comma or a colon) as likely as `chance`.
    auto line = [](int gap, int mark, float chance, int last) {
        Steps s(12 + gap + 2, 5);
        for (int t : {0, 6, 12})
            s.put(t, 1, 1.f);
        s.put(12 + gap, last, 1.f);
        s.put(12 + gap - 1, mark, chance);
        return s;
    };
    const int comma = 2, colon = 3;
    const struct {
        const char* name;
        int gap;
        int mark;
        float chance;
        int last;
        QString text;
    } cases[] = {
        {"a mark's cell of room, nothing read in it", 12, colon, 0.f, 1, "你你你，你"},
        {"two cells of room, nothing read in them", 18, colon, 0.f, 1, "你你你…你"},
        {"room for a mark, but not a cell", 10, colon, 0.f, 1, "你你你你"},
        {"the mark read in it", 12, colon, 0.1f, 1, "你你你：你"},
        {"a Latin letter after the room", 12, colon, 0.f, 4, "你你你A"},
        {"a faint comma in a cell of room", 12, comma, 0.1f, 1, "你你你，你"},
        {"a faint comma in two cells of room: an ellipsis", 18, comma, 0.1f, 1, "你你你…你"},
        {"a comma read fairly in two cells of room", 18, comma, 0.4f, 1, "你你你，你"},
    };
    for (const auto& c : cases) {
        const Decoded d = line(c.gap, c.mark, c.chance, c.last).decode(charset);
        EXPECT_EQ(QString(d.text).remove(' '), c.text) << c.name;
        EXPECT_EQ(d.steps.size(), size_t(d.text.size())) << c.name;
    }
}

TEST(CtcGreedyDecode, OpensAQuotationAfterAColonWithASecondCellOfRoom) {
    const QStringList charset = {"你", "：", "“", "”"};
    // 你 six steps apart, a faint colon three steps after the second, then two characters
    // `gap` steps after the second; a closing mark as likely as `closing` after them.
    auto line = [](int gap, float closing) {
        Steps s(6 + gap + 12, 5);
        for (int t : {0, 6, 6 + gap, 12 + gap})
            s.put(t, 1, 1.f);
        s.put(9, 2, 0.1f);
        s.put(15 + gap, 4, closing);
        return s;
    };
    const LineCase cases[] = {
        {"a colon and a second cell", 18, 0.f, "你你：“你你"},
        {"and a faint closing mark", 18, 0.1f, "你你：“你你”"},
        {"a colon in a cell of its own", 12, 0.f, "你你：你你"},
    };
    expect_read_as(line, cases, charset);
}

TEST(ReadingOrder, RowsTopToBottomThenLeftToRight) {
    auto box = [](float x, float y, float w, float h) {
        return cv::RotatedRect(cv::Point2f(x + w / 2, y + h / 2), cv::Size2f(w, h), 0);
    };
    // Right box of the first row a little higher than its left neighbour; the second row's
    // boxes listed before the first row's.
    const std::vector<cv::RotatedRect> boxes = {box(700, 62, 200, 40), box(100, 60, 200, 40),
                                                box(600, 8, 200, 40), box(100, 12, 300, 40)};
    EXPECT_EQ(reading_order(boxes), (std::vector<size_t>{3, 2, 1, 0}));
    EXPECT_TRUE(reading_order({}).empty());
}

cv::RotatedRect upright(float x, float y, float w, float h) {
    return cv::RotatedRect(cv::Point2f(x + w / 2, y + h / 2), cv::Size2f(w, h), 0);
}

struct RowCase {
    const char* name;
    std::vector<cv::RotatedRect> boxes;
    std::vector<Row> rows;
};

TEST(TextRows, JoinTheBoxesOfALineAndKeepLinesApart) {
    const RowCase cases[] = {
        {"one box", {upright(100, 10, 300, 40)}, {{0}}},
        {"line split after a comma, right part found first",
         {upright(340, 11, 300, 38), upright(100, 10, 200, 40)},
         {{1, 0}}},
        // Punctuation boxes are small and sit low (comma, ellipsis) or high (quotation marks).
        {"comma and ellipsis low in the line",
         {upright(100, 10, 200, 40), upright(305, 32, 18, 16), upright(340, 10, 200, 40),
          upright(545, 24, 60, 12), upright(610, 10, 120, 40)},
         {{0, 1, 2, 3, 4}}},
        {"quotation marks high in the line",
         {upright(400, 8, 20, 16), upright(100, 10, 290, 40), upright(430, 10, 100, 40),
          upright(540, 8, 20, 16)},
         {{1, 0, 2, 3}}},
        // Boxes grown back to their full height may overlap the next line a little.
        {"two lines close together, the upper one's comma reaching down",
         {upright(100, 46, 300, 40), upright(405, 38, 16, 16), upright(100, 10, 300, 40)},
         {{2, 1}, {0}}},
        {"two lines of a different length",
         {upright(500, 60, 180, 44), upright(300, 60, 180, 44), upright(100, 0, 600, 44)},
         {{2}, {1, 0}}},
        {"two texts far apart on one height",
         {upright(900, 10, 160, 40), upright(100, 12, 160, 40), upright(270, 10, 100, 40)},
         {{1, 2}, {0}}},
        {"no boxes", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_rows(c.boxes), c.rows);
    }
}

TEST(StrokeCoverage, IsTheShareOfTheStrokesWithinTheBoxes) {
    // Strokes over columns 100-299 of rows 10-29 of a 400 x 60 crop.
    cv::Mat strokes(60, 400, CV_8U, cv::Scalar(0));
    strokes(cv::Rect(100, 10, 200, 20)).setTo(255);
    const struct {
        const char* name;
        std::vector<cv::RotatedRect> boxes;
        double covered;
    } cases[] = {
        {"one box over them all", {upright(90, 5, 220, 30)}, 1.0},
        {"a piece of the line", {upright(100, 5, 50, 30)}, 0.25},
        {"two pieces", {upright(100, 5, 50, 30), upright(250, 5, 50, 30)}, 0.5},
        {"overlapping pieces count once", {upright(100, 5, 100, 30), upright(150, 5, 50, 30)}, 0.5},
        {"a box running off the crop", {upright(200, -20, 400, 100)}, 0.5},
        {"no boxes", {}, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(stroke_coverage(c.boxes, strokes), c.covered, 0.01) << c.name;
    // No strokes to cover: nothing is missed.
    EXPECT_DOUBLE_EQ(stroke_coverage({}, cv::Mat(60, 400, CV_8U, cv::Scalar(0))), 1.0);
    EXPECT_DOUBLE_EQ(stroke_coverage({}, cv::Mat()), 1.0);
}

TEST(StrokesAlone, KeepsTheStrokesAndTheirOutlineOnBlack) {
    cv::Mat picture(40, 80, CV_8UC3, cv::Scalar(200, 100, 50));
    cv::Mat strokes(40, 80, CV_8U, cv::Scalar(0));
    strokes.at<uchar>(20, 40) = 255;
    const cv::Mat alone = strokes_alone(picture, strokes, 3);
    ASSERT_EQ(alone.size(), picture.size());
    ASSERT_EQ(alone.type(), picture.type());
    // The picture within 3 pixels of the stroke, black beyond.
    EXPECT_EQ(alone.at<cv::Vec3b>(20, 40), cv::Vec3b(200, 100, 50));
    EXPECT_EQ(alone.at<cv::Vec3b>(17, 43), cv::Vec3b(200, 100, 50));
    EXPECT_EQ(alone.at<cv::Vec3b>(16, 40), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(alone.at<cv::Vec3b>(20, 44), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(cv::countNonZero(alone.reshape(1) != 0), 7 * 7 * 3);
}

TEST(StrokesDrawn, DrawsTheStrokesWhiteOnBlack) {
    cv::Mat strokes(20, 30, CV_8U, cv::Scalar(0));
    strokes(cv::Rect(10, 5, 10, 10)).setTo(255);
    const cv::Mat drawn = strokes_drawn(strokes);
    ASSERT_EQ(drawn.size(), strokes.size());
    ASSERT_EQ(drawn.type(), CV_8UC3);
    EXPECT_EQ(drawn.at<cv::Vec3b>(10, 15), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(drawn.at<cv::Vec3b>(2, 2), cv::Vec3b(0, 0, 0));
    // The edge is softened, not hard.
    const cv::Vec3b edge = drawn.at<cv::Vec3b>(10, 10);
    EXPECT_GT(edge[0], 0);
    EXPECT_LT(edge[0], 255);
}

TEST(SharpPictureShare, IsTheShareOfSharpDetailAwayFromTheStrokes) {
    // A white bar of "strokes" across the middle of a 60 x 200 crop over the picture.
    cv::Mat strokes(60, 200, CV_8U, cv::Scalar(0));
    strokes(cv::Rect(40, 24, 120, 12)).setTo(255);
    auto over = [&](const cv::Mat& gray) {
        cv::Mat bgr;
        cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
        bgr.setTo(cv::Scalar::all(255), strokes);
        return bgr;
    };
    cv::Mat gradient(60, 200, CV_8U);
    for (int x = 0; x < gradient.cols; ++x)
        gradient.col(x).setTo(x);
    // Cells of three pixels, black or white, as a cellular pattern or foliage gives.
    cv::Mat cells(60, 200, CV_8U);
    for (int y = 0; y < cells.rows; ++y)
        for (int x = 0; x < cells.cols; ++x)
            cells.at<uchar>(y, x) = (y / 3 * 7 + x / 3 * 13) % 5 < 2 ? 255 : 0;
    cv::Mat soft_cells;
    cv::GaussianBlur(cells, soft_cells, cv::Size(15, 15), 0);
    const struct {
        const char* name;
        cv::Mat picture;
        double least, most;
    } cases[] = {
        {"a smooth gradient", gradient, 0.0, 0.01},
        {"sharp cells", cells, 0.3, 1.0},
        {"the same cells blurred", soft_cells, 0.0, 0.03},
    };
    for (const auto& c : cases) {
        const double share = sharp_picture_share(over(c.picture), strokes, 4);
        EXPECT_GE(share, c.least) << c.name;
        EXPECT_LE(share, c.most) << c.name;
    }
    // The strokes' own edges are not the picture's.
    EXPECT_LT(sharp_picture_share(over(cv::Mat(60, 200, CV_8U, cv::Scalar(0))), strokes, 4), 0.01);
    // Strokes over the whole crop leave no picture to judge.
    EXPECT_EQ(sharp_picture_share(over(cells), cv::Mat(60, 200, CV_8U, cv::Scalar(255)), 4), 0.0);
}

TEST(SameWordsAsManyMarks, ComparesTheCharactersInOrderAndCountsTheMarks) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"她说：“我再也不相信你了。", "她说……我再也不相信你了", true},
        {"我们赢了！太棒了！", "我们赢了太棒了", true},
        {"这个App很好用。", "这个 App 很好用", true},
        {"我们赢了太棒了", "我们赢了！太棒了！", false},
        {"他说：“别担心，我在这儿。", "他说：“别担心，我在这儿。”", false},
        {"我们赢新太棒了！", "我们赢了太棒了", false},
        {"他考了9分。", "他考了98分", false},
        {"APP很好用", "App很好用", false},
        {"快点儿，", "快点儿电影", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_words_as_many_marks(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same)
            << c.a << " / " << c.b;
}

TEST(RowCrop, SpansTheRowAndReachesPastItsEndWithinTheCrop) {
    const std::vector<cv::RotatedRect> boxes = {
        upright(100, 10, 200, 40), upright(340, 12, 300, 36), upright(10, 60, 900, 40)};
    // Half the row's height before it, a whole height after it, nothing above or below; the
    // text begins a quarter of a height before the boxes and ends a quarter after them.
    const RowCrop both = row_crop(boxes, {0, 1}, {1280, 120});
    EXPECT_EQ(both.rect, cv::Rect(80, 10, 600, 40));
    EXPECT_EQ(both.text_begin, 10);
    EXPECT_EQ(both.text_end, 570);
    // Cut at the crop's edges.
    const RowCrop cut = row_crop(boxes, {2}, {930, 90});
    EXPECT_EQ(cut.rect, cv::Rect(0, 60, 930, 30));
    EXPECT_EQ(cut.text_begin, 0);
    EXPECT_EQ(cut.text_end, 920);
}

TEST(ReachesCutSide, OnlyASideThatCutsTheCropAndOnlyCloseToIt) {
    // A part 400 columns wide; boxes 30 rows high reach a side within 15 columns of it.
    const struct {
        const char* name;
        std::vector<cv::RotatedRect> boxes;
        bool cut_left, cut_right;
        bool reaches;
    } cases[] = {
        {"text well inside", {upright(100, 10, 200, 30)}, true, true, false},
        {"text running off the right", {upright(100, 10, 300, 30)}, true, true, true},
        {"text ending close to the right", {upright(100, 10, 290, 30)}, true, true, true},
        {"text ending short of the right", {upright(100, 10, 280, 30)}, true, true, false},
        {"text running off the left", {upright(0, 10, 200, 30)}, true, true, true},
        {"the left is the crop's own", {upright(0, 10, 200, 30)}, false, true, false},
        {"the right is the crop's own", {upright(100, 10, 300, 30)}, true, false, false},
        {"one box of several",
         {upright(120, 10, 100, 30), upright(394, 14, 6, 20)},
         true,
         true,
         true},
        {"no boxes", {}, true, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reaches_cut_side(c.boxes, 400, c.cut_left, c.cut_right), c.reaches) << c.name;
}

struct WithinTextCase {
    const char* name;
    QString text;
    std::vector<int> steps;
    QString kept;
};

// Each case read on a line image 96 rows high, where a step is 16 of its columns.
void expect_within_text(const std::vector<WithinTextCase>& cases, int text_begin, int text_end) {
    for (const auto& c : cases) {
        Decoded d;
        d.text = c.text;
        d.steps = c.steps;
        d.confidence = 0.7f;
        const Decoded kept = within_text(d, text_begin, text_end, 96);
        EXPECT_EQ(kept.text, c.kept) << c.name;
        EXPECT_EQ(kept.steps.size(), size_t(kept.text.size())) << c.name;
        EXPECT_FLOAT_EQ(kept.confidence, 0.7f);
    }
}

TEST(WithinText, KeepsOnlyMarksAndALastCharacterLeftOutPastTheText) {
    // The text ends at column 80, in the fifth step.
    expect_within_text(
        {
            {"all within", "好的", {1, 3}, "好的"},
            {"closing quotation mark past the end", "见。”", {1, 3, 7}, "见。”"},
            {"ellipsis past the end", "的……", {2, 6, 8}, "的……"},
            {"picture past the end", "好了！！T", {1, 2, 4, 6, 7}, "好了！"},
            {"full stop and quotation mark past the end", "家。”", {3, 5, 7}, "家。”"},
            {"a quotation closed with the opening mark", "“回家。“", {0, 1, 3, 5, 7}, "“回家。”"},
            {"the opening mark for the closing one, read twice",
             "“回家。“”",
             {0, 1, 3, 5, 6, 7},
             "“回家。”"},
            {"an opening mark past the end, nothing opened", "回家。“", {1, 3, 5, 7}, "回家。"},
            {"one past a quotation closed", "“回”家“", {0, 1, 2, 3, 7}, "“回”家"},
            {"comma past the end", "认为，", {2, 4, 6}, "认为"},
            {"second stop past the end", "了！。", {2, 3, 6}, "了！"},
            {"one dot past the end, a speck", "走·口", {2, 6, 7}, "走"},
            {"two plain dots past the end", "下..", {2, 6, 7}, "下.."},
            // Characters two steps apart: one past the end at that step is the line's last.
            {"the last character left out", "我们走吧", {0, 2, 4, 6}, "我们走吧"},
            {"only the first character past the end", "我们走吧了", {0, 2, 4, 6, 8}, "我们走吧"},
            {"picture read close after the text", "我们走一", {0, 2, 4, 5}, "我们走"},
            {"a character past a gap", "我们走吧", {0, 2, 4, 7}, "我们走"},
        },
        0, 80);
    // Characters six steps apart, the text ending in the nineteenth step: a narrow last
    // character (了) is read a step early.
    expect_within_text(
        {
            {"a narrow last character read a step early",
             "作业写完了",
             {0, 6, 12, 18, 23},
             "作业写完了"},
            {"picture read two steps early", "作业写完一", {0, 6, 12, 18, 22}, "作业写完"},
        },
        0, 300);
}

TEST(WithinText, KeepsALastCharacterLeftOutOnlyWhereItWasReadSurely) {
    // As above: the text ends in the fifth step; the last character is read two steps on.
    Decoded d;
    d.text = "我们走吧";
    d.steps = {0, 2, 4, 6};
    for (const auto& [likelihood, kept] :
         {std::pair{0.9f, QString("我们走吧")}, std::pair{0.3f, QString("我们走")}}) {
        // Steps x classes; class 0 is the blank, and the blank being likely says nothing of
        // the character.
        cv::Mat probabilities(8, 5, CV_32F, cv::Scalar(0.f));
        probabilities.at<float>(6, 0) = 1.f - likelihood;
        probabilities.at<float>(6, 3) = likelihood;
        EXPECT_EQ(within_text(d, 0, 80, 96, probabilities).text, kept) << likelihood;
    }
}

TEST(WithinText, KeepsOnlyOpeningMarksBeforeTheText) {
    // The text begins at column 32, in the third step, and ends at column 160.
    expect_within_text(
        {
            {"all within", "那么", {2, 4}, "那么"},
            {"the picture beside a box read as a character", "熟那么", {1, 2, 4}, "那么"},
            {"a box's edge read as a figure", "1他考了", {0, 2, 4, 6}, "他考了"},
            {"opening quotation mark", "“快走", {1, 2, 4}, "“快走"},
            {"opening bracket", "（笑）", {1, 3, 5}, "（笑）"},
            {"a speaker's dash", "—你好", {1, 2, 4}, "—你好"},
            {"ellipsis", "..好", {0, 1, 3}, "..好"},
            {"one dot, a speck", ".好", {1, 3}, "好"},
            {"a figure within", "1楼", {2, 4}, "1楼"},
        },
        32, 160);
}

TEST(TidyBlanks, KeepsThemBetweenLatinWordsOnly) {
    const struct {
        QString read, tidy;
    } cases[] = {
        {"好的， 我马上 过去。", "好的，我马上过去。"},
        {"  Hello   World ", "Hello World"},
        {"我们去 Starbucks 喝咖啡", "我们去 Starbucks 喝咖啡"},
        {"iPhone 15 的电池", "iPhone 15 的电池"},
        {"等一下 ……让我想想", "等一下……让我想想"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tidy_blanks(c.read), c.tidy) << c.read.toStdString();
}

TEST(TidyEllipses, WritesRunsOfDotsBesideChineseAsOne) {
    const struct {
        QString read, tidy;
    } cases[] = {
        {"等一下·…····让我想想", "等一下……让我想想"},
        {"等一下·-·让我想想", "等一下……让我想想"},
        {"等一下-让我想想", "等一下-让我想想"},
        {"对不起，我不是故意的·····．", "对不起，我不是故意的……"},
        {"嗯…这个问题", "嗯……这个问题"},
        {"其实……我早就知道了。", "其实……我早就知道了。"},
        {"好的。", "好的。"},
        {"全程共42.195公里", "全程共42.195公里"},
        {"Wait... what", "Wait... what"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tidy_ellipses(c.read), c.tidy) << c.read.toStdString();
}

TEST(TidyMarks, DropsStrayMarksAtTheEndsAndMendsTimesDashesAndNarrowMarks) {
    const struct {
        QString read, tidy;
    } cases[] = {
        {"，快点，火车要开了！", "快点，火车要开了！"},
        {"、。嗯，我知道了", "嗯，我知道了"},
        {"·这次考试你考了多少分？", "这次考试你考了多少分？"},
        {"你好，·请问是王先生吗？", "你好，请问是王先生吗？"},
        {"我叫约翰·史密斯", "我叫约翰·史密斯"},
        {"……我不知道", "……我不知道"},
        {"“快走”", "“快走”"},
        {"我们明天9：30出发", "我们明天9:30出发"},
        {"注意：本站是终点站", "注意：本站是终点站"},
        {"，", ""},
        {"嗯……这个问题有点难.", "嗯……这个问题有点难"},
        {"快跑！他们追上来了！。", "快跑！他们追上来了！"},
        {"好的。", "好的。"},
        {"什么？！", "什么？！"},
        {"全程共42.195公里", "全程共42.195公里"},
        {"Wait.", "Wait."},
        {"你怎么样？，", "你怎么样？"},
        {"这辆车是2019年买的。，，", "这辆车是2019年买的。"},
        {"好的，", "好的，"},
        {"我知道了，", "我知道了，"},
        {"什么？-你再说一遍！", "什么？你再说一遍！"},
        {"Wi-Fi 密码", "Wi-Fi 密码"},
        {"-你去哪？", "-你去哪？"},
        {"A - B", "A - B"},
        {"这本书—共有300页。", "这本书一共有300页。"},
        {"他—直没来", "他一直没来"},
        {"等等——你说什么？", "等等——你说什么？"},
        {"—你去哪？", "—你去哪？"},
        {"2019—2020年", "2019—2020年"},
        {"你的password是多少?", "你的password是多少？"},
        {"太好了!我们赢了!", "太好了！我们赢了！"},
        {"好的,我马上过去", "好的，我马上过去"},
        {"注意:本站是终点站", "注意：本站是终点站"},
        {"你去过Paris?", "你去过Paris？"},
        {"Really? OK!", "Really? OK!"},
        {"Hi, Tom", "Hi, Tom"},
        {"比分是3:2", "比分是3:2"},
        // A line's last colon is a full stop the picture broke up, unless it introduces speech
        // or a list.
        {"我的包忘拿了：", "我的包忘拿了。"},
        {"这辆车是2019年买的:", "这辆车是2019年买的。"},
        {"他对大家说：", "他对大家说："},
        {"步骤如下：", "步骤如下："},
        {"Note:", "Note:"},
        {"时间 9:", "时间 9:"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tidy_marks(c.read), c.tidy) << c.read.toStdString();
}

TEST(SlightLine, OneCharacterOrALoneLetterAmongMarks) {
    const struct {
        const char* text;
        bool slight;
    } cases[] = {
        {"好", true},    {"i.", true},    {"'i", true},  {"‘..·.", true},
        {"好！", false}, {"嗯……", false}, {"OK", false}, {"888", false},
        {"有0", false},  {"A.", true},    {"5%", true},  {"Hi!", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(slight_line(QString::fromUtf8(c.text)), c.slight) << c.text;
}

TEST(TextBoxes, KeepsConfidentRegionsAndGrowsThemBack) {
    cv::Mat probability(64, 320, CV_32F, cv::Scalar(0));
    probability(cv::Rect(40, 20, 200, 20)).setTo(0.9); // text
    probability(cv::Rect(260, 20, 40, 20))
        .setTo(0.35); // above the pixel threshold, below the score of even a faint region
    const auto boxes = text_boxes(probability, 1.0, cv::Size(320, 50));
    ASSERT_EQ(boxes.size(), 1u);
    const cv::Rect2f r = boxes[0].boundingRect2f();
    // Grown by area * 1.5 / perimeter = 4000 * 1.5 / 440 = 13.6 on each side, cut at the crop.
    EXPECT_NEAR(r.x, 40 - 13.6, 1.5);
    EXPECT_NEAR(r.width, 200 + 27.3, 3);
    EXPECT_NEAR(r.y, 20 - 13.6, 1.5);
    EXPECT_NEAR(r.br().y, 50, 0.01); // the crop is 50 high, the map padded to 64

    // With a shrunk crop the boxes come back in crop coordinates.
    const auto scaled = text_boxes(probability, 0.5, cv::Size(640, 100));
    ASSERT_EQ(scaled.size(), 1u);
    EXPECT_NEAR(scaled[0].boundingRect2f().x, 2 * (40 - 13.6), 3);
}

TEST(TextBoxes, KeepsAThinOrFaintRegionOnlyBesideALine) {
    // A line's box, and a region the network was less sure of a character's width before it:
    // a character's core two pixels high, or a faint letter.
    auto map = [](bool line, cv::Rect region, float score) {
        cv::Mat probability(64, 480, CV_32F, cv::Scalar(0));
        if (line)
            probability(cv::Rect(300, 20, 160, 20)).setTo(0.9);
        probability(region).setTo(score);
        return probability;
    };
    const struct {
        const char* name;
        bool line;
        cv::Rect region;
        float score;
        size_t boxes;
    } cases[] = {
        {"a core beside a line", true, {260, 29, 12, 2}, 0.55f, 2},
        {"a core alone", false, {260, 29, 12, 2}, 0.55f, 0},
        {"a core on the line's height, but far off it", true, {10, 29, 12, 2}, 0.55f, 1},
        {"a core beside the line, off its middle", true, {260, 8, 12, 2}, 0.55f, 1},
        {"a speck", true, {260, 29, 2, 2}, 0.55f, 1},
        {"a line of single pixels", true, {260, 29, 12, 1}, 0.55f, 1},
        {"a faint letter beside a line", true, {270, 25, 12, 10}, 0.45f, 2},
        {"a faint letter alone", false, {270, 25, 12, 10}, 0.45f, 0},
        {"fainter still beside a line", true, {270, 25, 12, 10}, 0.35f, 1},
    };
    for (const auto& c : cases) {
        const auto boxes = text_boxes(map(c.line, c.region, c.score), 1.0, cv::Size(480, 64));
        ASSERT_EQ(boxes.size(), c.boxes) << c.name;
        if (c.boxes == 2) {
            // It stands for a character at least as wide as the region, on the line's row.
            const cv::Rect2f r = boxes[1].boundingRect2f();
            EXPECT_LT(r.x, float(c.region.x)) << c.name;
            EXPECT_GT(r.br().x, float(c.region.br().x)) << c.name;
            EXPECT_EQ(text_rows(boxes).size(), 1u) << c.name;
        }
    }
}

// A row 600 x 56 with a four-character white line in a black outline in its middle, drawn over
// `picture` (BGR, the row's size) wherever the plain render shows its background.
cv::Mat line_over(const cv::Mat& picture) {
    const QColor key(255, 0, 255);
    cv::Mat row = test::render_crop({{QStringLiteral("好久不见"), 40}}, picture.size(), key);
    cv::Mat background;
    cv::inRange(row, cv::Scalar(255, 0, 255), cv::Scalar(255, 0, 255), background);
    picture.copyTo(row, background);
    return row;
}

// Bright colour bars of `width` columns each, as test cards and busy video have them.
cv::Mat bars(int width) {
    static const cv::Scalar colours[] = {{255, 255, 0}, {200, 200, 200}, {0, 255, 255},
                                         {0, 230, 0},   {255, 180, 120}, {150, 150, 255}};
    cv::Mat picture(56, 600, CV_8UC3);
    for (int x = 0; x < picture.cols; x += width)
        picture.colRange(x, std::min(picture.cols, x + width)) = colours[(x / width) % 6];
    return picture;
}

TEST(FlattenBackground, KeepsOnlyTheStrokesOverABrightPicture) {
    const struct {
        const char* name;
        cv::Mat row;
    } cases[] = {
        {"busy colour bars", line_over(bars(30))},
        {"plain light grey", line_over(cv::Mat(56, 600, CV_8UC3, cv::Scalar(200, 200, 200)))},
    };
    // Left of the centred line there is only picture: it must be gone, the fill kept bright.
    const cv::Rect picture_only(0, 0, 150, 56), text(220, 8, 160, 40);
    for (const auto& c : cases) {
        const cv::Mat flat = flatten_background(c.row);
        ASSERT_EQ(flat.size(), c.row.size()) << c.name;
        ASSERT_EQ(flat.type(), CV_8UC3) << c.name;
        double least = 0, most = 0;
        cv::Mat gray;
        cv::cvtColor(c.row(picture_only), gray, cv::COLOR_BGR2GRAY);
        cv::minMaxLoc(gray, &least);
        ASSERT_GT(least, 120) << c.name << ": the fixture is not bright";
        cv::minMaxLoc(flat(picture_only).reshape(1), nullptr, &most);
        EXPECT_LT(most, 60) << c.name;
        cv::minMaxLoc(flat(text).reshape(1), nullptr, &most);
        EXPECT_GT(most, 200) << c.name;
    }
}

TEST(FlattenBackground, LeavesOtherRowsAsTheyAre) {
    const struct {
        const char* name;
        cv::Mat row;
    } cases[] = {
        {"white on a dark plain picture",
         line_over(cv::Mat(56, 600, CV_8UC3, cv::Scalar(40, 30, 30)))},
        {"dark text on grey",
         test::render_crop({{QStringLiteral("好久不见"), 40, QColor(16, 16, 16), QColor()}},
                           {600, 56}, QColor(200, 200, 200))},
        {"white over dark busy cells", line_over(bars(30) / 4)},
        {"no picture at all", cv::Mat()},
    };
    for (const auto& c : cases) {
        const cv::Mat out = flatten_background(c.row);
        ASSERT_EQ(out.size(), c.row.size()) << c.name;
        EXPECT_EQ(cv::norm(out, c.row, cv::NORM_INF), 0) << c.name;
    }
}

TEST(ModelInputs, AreSizedAndScaledForTheNetworks) {
    const cv::Mat crop(70, 1000, CV_8UC3, cv::Scalar(255, 0, 128));
    const DetectionInput det = detection_input(crop);
    ASSERT_EQ(det.blob.dims, 4);
    EXPECT_EQ(det.blob.size[1], 3);
    EXPECT_EQ(det.blob.size[2], 96);
    EXPECT_EQ(det.blob.size[3], 1024);
    EXPECT_NEAR(det.blob.ptr<float>(0, 0)[0], (1.0 - 0.485) / 0.229, 1e-4); // blue
    EXPECT_NEAR(det.blob.ptr<float>(0, 1)[0], (0.0 - 0.456) / 0.224, 1e-4); // green
    EXPECT_EQ(det.blob.ptr<float>(0, 0)[1023], 0.f);                        // padding
    const DetectionInput larger = detection_input(crop, 1.5);
    EXPECT_EQ(larger.blob.size[2], 128); // 105 rows
    EXPECT_EQ(larger.blob.size[3], 1504);
    EXPECT_DOUBLE_EQ(larger.scale, 1.5);
    const DetectionInput wide = detection_input(cv::Mat(100, 3200, CV_8UC3, cv::Scalar(0)), 1.5);
    EXPECT_EQ(wide.blob.size[3], 2400); // shrunk to 1600 first
    EXPECT_DOUBLE_EQ(wide.scale, 0.75);

    const cv::Mat line(24, 48, CV_8UC3, cv::Scalar(255, 0, 128));
    const cv::Mat rec = recognition_input(line);
    ASSERT_EQ(rec.dims, 4);
    EXPECT_EQ(rec.size[2], 48);
    EXPECT_EQ(rec.size[3], 320); // 96 wide after scaling, padded to the least width
    EXPECT_NEAR(rec.ptr<float>(0, 0)[0], 1.0, 1e-5);
    EXPECT_NEAR(rec.ptr<float>(0, 1)[0], -1.0, 1e-5);
    EXPECT_EQ(rec.ptr<float>(0, 0)[200], 0.f);

    const cv::Mat long_line(40, 2000, CV_8UC3, cv::Scalar(0, 0, 0));
    EXPECT_EQ(recognition_input(long_line).size[3], 2400);
}

} // namespace
} // namespace tavrix::offline
