#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrix::offline {

// The characters words are made of here: the CJK unified ideographs with extension A.
inline bool is_chinese_character(QChar c) {
    return c.unicode() >= 0x3400 && c.unicode() <= 0x9fff;
}

// How often Chinese words of up to four characters are written, from a word list with one
// "word count [tag]" line a word (the form of jieba's dictionary). A line's reader uses it to
// prefer, among characters the recogniser found about as likely, those that make common words.
class Lexicon {
public:
    static constexpr int kLongestWord = 4;

    // A word of up to kLongestWord Chinese characters (U+3400 to U+9FFF), one 16-bit unit each;
    // nothing for any other word.
    static std::optional<uint64_t> key_of(const QString& word);
    // The key of `word` followed by `next`, a Chinese character.
    static uint64_t longer_key(uint64_t word, QChar next) { return word << 16 | next.unicode(); }

    // Empty when the file cannot be read; reading then goes on without it.
    static Lexicon from_file(const QString& path);
    static Lexicon from_text(const QByteArray& text);

    bool empty() const { return keys_.empty(); }
    size_t size() const { return keys_.size(); }
    // The natural logarithm of the word's share of all words counted; nothing for a word that is
    // not listed.
    std::optional<float> log_share(const QString& word) const;
    std::optional<float> log_share(uint64_t key) const;
    // What a single character that is not listed is taken to have: about half of one count.
    float unlisted_character() const { return unlisted_character_; }

private:
    static Lexicon parse(const char* text, size_t size);

    std::vector<uint64_t> keys_; // sorted
    std::vector<float> log_shares_;
    float unlisted_character_ = 0;
};

} // namespace tavrix::offline
