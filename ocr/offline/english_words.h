#pragma once

#include <QByteArray>
#include <QString>
#include <string>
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

    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    // Whether `word` is listed, letter case aside.
    bool contains(const QString& word) const;
    // The listed words within `most` edits (letters put in, left out or exchanged) of `word`,
    // letter case aside, as listed.
    std::vector<std::string> near(const QString& word, int most) const;

private:
    // Words by their length: lowered for comparing, and as listed.
    std::vector<std::vector<std::string>> lowered_, listed_;
    size_t size_ = 0;
};

} // namespace tavrix::offline
