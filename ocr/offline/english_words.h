#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tavrix::offline {

// English words, one a line (the form of the system's /usr/share/dict lists). A line's reader
// uses them to mend a Latin word the recogniser misread by a letter or two ("Emall", "passwora").
// Words with anything but the letters A to Z are left out; letter case is kept as listed.
class EnglishWords {
public:
    // Empty when the file cannot be read; reading then goes on without it.
    static EnglishWords from_file(const QString& path);
    static EnglishWords from_text(const QByteArray& text);

    EnglishWords() = default;
    // The index points into the words' own storage.
    EnglishWords(EnglishWords&& other) noexcept = default;
    EnglishWords& operator=(EnglishWords&& other) noexcept = default;
    EnglishWords(const EnglishWords&) = delete;
    EnglishWords& operator=(const EnglishWords&) = delete;

    bool empty() const { return lowered_index_.empty(); }
    size_t size() const { return lowered_index_.size(); }
    // Whether `word` is listed, letter case aside.
    bool contains(const QString& word) const;
    // The listed words within `most` edits (letters put in, left out or exchanged) of `word`,
    // letter case aside, as listed; shorter words first.
    std::vector<std::string> near(const QString& word, int most) const;

private:
    // The words of each length end to end, lowered for comparing and as listed: some 100,000
    // words load in a few milliseconds.
    struct SameLength {
        std::string lowered, listed;
    };
    std::vector<SameLength> by_length_;
    std::unordered_set<std::string_view> lowered_index_;
};

} // namespace tavrix::offline
