/*
 * Checks the word lists used to correct a recognised line, and the correction itself. A small
 * Chinese list is read from text and its log shares are compared with totals worked out by hand.
 * The same list then guides prefer_words over made-up recogniser output, which line_of builds and
 * ctc_greedy_decode reads first. The last test covers the English list: lookup without regard to
 * case, near words within a number of edits, and lookup after a move.
 */
#include "ocr/offline/lexicon.h"
#include "ocr/offline/pipeline.h"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace tavrix::offline {
namespace {

// A few words with counts in the word list's own form, tags and all; the most common word makes
// the total about that of a real list, where a single character is a small share.
const QByteArray kWords = "的 50000000 uj\n"
                          "马上 2306 d\n"
                          "上 50000 f\n"
                          "鸟 3000 n\n"
                          "马 4000 n\n"
                          "李 20000 nr\n"
                          "季 5000 n\n"
                          "明 30000 a\n"
                          "李明 60 nr\n"
                          "明天 9000 t\n";

TEST(Lexicon, ReadsChineseWordsOfUpToFourCharactersWithTheirShares) {
    // The ten words of kWords stay ten. 上 only gains a second count, 50000 + 50000 = 100000, and
    // the other extra lines add no word and are left out of the expected total of 50173366.
    const Lexicon lexicon = Lexicon::from_text(kWords + "上 50000 f\n"           // counted twice
                                                        "AT&T 3 nz\n"            // not Chinese
                                                        "中华人民共和国 99 ns\n" // too long
                                                        "坏 x n\n"               // no count
                                                        "零 0 m\n"               // nothing counted
                                                        "孤\n"                   // no count at all
                                                        "\n");
    EXPECT_EQ(lexicon.size(), 10u);
    const double total = 50000000 + 2306 + 100000 + 3000 + 4000 + 20000 + 5000 + 30000 + 60 + 9000;
    ASSERT_TRUE(lexicon.log_share("马上"));
    // Shares are natural logarithms: 2306 / 50173366 gives about -9.99.
    EXPECT_NEAR(*lexicon.log_share("马上"), std::log(2306 / total), 1e-5);
    EXPECT_NEAR(*lexicon.log_share("上"), std::log(100000 / total), 1e-5);
    // A character outside the list is rated as half a count, about -18.42 here, so it ranks below
    // even a word counted once.
    EXPECT_NEAR(lexicon.unlisted_character(), std::log(0.5 / total), 1e-5);
    // 马上走 begins with a listed word and is still not found: only a whole entry matches.
    for (const char* missing : {"AT&T", "中华人民共和国", "坏", "零", "孤", "马上走", ""})
        EXPECT_FALSE(lexicon.log_share(QString::fromUtf8(missing))) << missing;
}

TEST(Lexicon, IsEmptyWhenItsFileCannotBeRead) {
    QTemporaryDir dir;
    // An unreadable path, an empty path and a text without a usable line all end as an empty list,
    // so empty() is the one check for each of them.
    EXPECT_TRUE(Lexicon::from_file(dir.filePath("missing.txt")).empty());
    EXPECT_TRUE(Lexicon::from_file(QString()).empty());
    EXPECT_TRUE(Lexicon::from_text("no words here\n").empty());
}

// Recogniser output for a line: per character, the classes it found likely and how likely;
// the rest of each step goes to the blank, and a blank step parts the characters.
struct Likely {
    int character;
    float probability;
};
// Returns the rows one after another, two per character: 2 characters and 10 classes give 4 rows,
// 40 floats. Without the blank row between them, CTC decoding would merge a repeated character
// into one.
std::vector<float> line_of(const std::vector<std::vector<Likely>>& characters, int classes) {
    std::vector<float> p;
    for (const auto& step : characters) {
        std::vector<float> row(size_t(classes), 0.f);
        float left = 1.f;
        for (const Likely& l : step) {
            // Column 0 is the blank, so charset index n goes to column n + 1 and must stay below
            // classes - 1.
            row[size_t(l.character) + 1] = l.probability;
            left -= l.probability;
        }
        // 0.6 and 0.35 leave 0.05 for the blank; max keeps a rounding error from making it
        // negative. The likeliest character has to exceed this rest to be read at all, as 0.55
        // does against 0.45.
        row[0] = std::max(0.f, left);
        p.insert(p.end(), row.begin(), row.end());
        std::vector<float> blank(size_t(classes), 0.f);
        blank[0] = 1.f;
        p.insert(p.end(), blank.begin(), blank.end());
    }
    return p;
}

TEST(PreferWords, TakesTheCharactersThatMakeCommonWordsWhereTheReadingIsUnsure) {
    const QStringList charset = {"马", "鸟", "上", "李", "季", "明", "天", "，", "a"};
    // These values index charset, so both must keep the same order.
    enum { ma, niao, shang, li, ji, ming, tian, comma, latin };
    const int classes = int(charset.size()) + 1;
    const Lexicon words = Lexicon::from_text(kWords);
    // In the first case the exchange costs log(0.6 / 0.35), about 0.54, in the reading, while 马上
    // as one word has a log share about 5.95 above that of 鸟 and 上 as two. In the second the cost
    // is log(0.995 / 0.004), about 5.52. That is still less than 5.95, so a plain sum of both
    // would make the exchange; the case demands that a sure reading holds all the same.
    struct Case {
        const char* name;
        std::vector<std::vector<Likely>> line;
        QString read, preferred;
        const Lexicon* lexicon;
    } cases[] = {
        {"a likely character that makes a word wins over a likelier one that does not",
         {{{niao, 0.6f}, {ma, 0.35f}}, {{shang, 0.99f}}},
         "鸟上",
         "马上",
         &words},
        {"a sure reading stays, however rare its words",
         {{{niao, 0.995f}, {ma, 0.004f}}, {{shang, 0.99f}}},
         "鸟上",
         "鸟上",
         &words},
        {"marks part words: each side is a word of its own",
         {{{niao, 0.6f}, {ma, 0.35f}}, {{comma, 0.99f}}, {{shang, 0.99f}}},
         "鸟，上",
         "鸟，上",
         &words},
        {"Latin letters are never exchanged and part words too",
         {{{niao, 0.6f}, {ma, 0.35f}}, {{latin, 0.99f}}, {{shang, 0.99f}}},
         "鸟a上",
         "鸟a上",
         &words},
        {"a name the recogniser is sure of is kept",
         {{{li, 0.97f}, {ji, 0.02f}}, {{ming, 0.99f}}},
         "李明",
         "李明",
         &words},
        {"the likelier of two words",
         {{{ming, 0.55f}}, {{tian, 0.5f}, {shang, 0.45f}}},
         "明天",
         "明天",
         &words},
        {"without a word list the line is as read",
         {{{niao, 0.6f}, {ma, 0.35f}}, {{shang, 0.99f}}},
         "鸟上",
         "鸟上",
         nullptr},
    };
    const Lexicon none;
    for (const Case& c : cases) {
        const std::vector<float> p = line_of(c.line, classes);
        const int steps = int(p.size()) / classes;
        const Decoded read = ctc_greedy_decode(p.data(), steps, classes, charset);
        // The plain reading is asserted first, so that a wrong result below points to prefer_words
        // and not to a line built wrongly.
        ASSERT_EQ(read.text, c.read) << c.name;
        EXPECT_EQ(
            prefer_words(read, p.data(), steps, classes, charset, c.lexicon ? *c.lexicon : none),
            c.preferred)
            << c.name;
    }
}

TEST(EnglishWords, ReadsWordsOfLettersAndFindsThoseNearAWord) {
    const EnglishWords words = EnglishWords::from_text("email\r\napp\napp's\nmall\niPad\n"
                                                       "password\nco-op\n\nLondon\n");
    EXPECT_EQ(words.size(), 6u); // "app's" and "co-op" are not words of letters alone
    EXPECT_TRUE(words.contains("Email"));
    EXPECT_TRUE(words.contains("APP")); // the only word of its length: stored in place
    EXPECT_TRUE(words.contains("IPAD"));
    EXPECT_FALSE(words.contains("apps"));
    EXPECT_FALSE(words.contains("co-op"));
    using Near = std::vector<std::string>;
    // Emall is one removal away from mall and one exchange away from email. Case does not count as
    // an edit, and words come back in their stored spelling, as iPad does below.
    EXPECT_EQ(words.near("Emall", 1), (Near{"mall", "email"})); // shorter ones first
    EXPECT_EQ(words.near("passwora", 1), (Near{"password"}));
    EXPECT_EQ(words.near("ipod", 1), (Near{"iPad"}));
    // London needs two added letters, so it is out of reach at 1 and found at 2.
    EXPECT_EQ(words.near("Lndn", 1), Near{});
    EXPECT_EQ(words.near("Lndn", 2), (Near{"London"}));
    // Moved, the list still finds its words.
    EnglishWords moved = EnglishWords::from_text("app\nemail\n");
    // Each length has a single word here. Text short enough to be kept inside a string object
    // changes its address when moved, so a lookup must not go through an address taken before the
    // move.
    const EnglishWords taken = std::move(moved);
    EXPECT_TRUE(taken.contains("app"));
    EXPECT_EQ(taken.near("ap", 1), (Near{"app"}));
    QTemporaryDir dir;
    EXPECT_TRUE(EnglishWords::from_file(dir.filePath("missing.txt")).empty());
}

} // namespace
} // namespace tavrix::offline
