/*
 * Turns a counted word list into two parallel arrays, sorted 64-bit word keys and the logarithms
 * of their shares, and looks words up by binary search. A key packs 16 bits a character, so four
 * characters fill it. Loading builds keys straight from UTF-8 and lookups build them from QString;
 * both must pack alike or listed words would not be found.
 */
#include "lexicon.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace tavrix::offline {

namespace {

// The key of a word written in UTF-8, straight from the bytes: the list has some 350,000 lines
// and is read whenever the engine loads.
std::optional<uint64_t> key_of_utf8(const char* word, size_t size) {
    // Characters in the accepted range take exactly three bytes in UTF-8, so any other length
    // rules the word out early.
    if (size == 0 || size > size_t(3 * Lexicon::kLongestWord) || size % 3 != 0)
        return std::nullopt;
    uint64_t key = 0;
    for (size_t i = 0; i < size; i += 3) {
        const auto b0 = uint8_t(word[i]), b1 = uint8_t(word[i + 1]), b2 = uint8_t(word[i + 2]);
        if ((b0 & 0xf0) != 0xe0 || (b1 & 0xc0) != 0x80 || (b2 & 0xc0) != 0x80)
            return std::nullopt;
        // The bytes E4 B8 AD give 0x4000 | 0xE00 | 0x2D, which is U+4E2D.
        const uint32_t c = uint32_t(b0 & 0x0f) << 12 | uint32_t(b1 & 0x3f) << 6 | (b2 & 0x3f);
        if (!is_chinese_character(QChar(ushort(c))))
            return std::nullopt;
        key = key << 16 | c;
    }
    return key;
}

// Counting '\r' as blank keeps it out of the count on lines that end in "\r\n".
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

} // namespace

// No accepted character is zero, so words of different lengths cannot share a key.
std::optional<uint64_t> Lexicon::key_of(const QString& word) {
    if (word.isEmpty() || word.size() > kLongestWord)
        return std::nullopt;
    uint64_t key = 0;
    for (QChar c : word) {
        if (!is_chinese_character(c))
            return std::nullopt;
        key = longer_key(key, c);
    }
    return key;
}

Lexicon Lexicon::from_file(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    // The mapping lasts only as long as `file`; parse keeps numbers and no pointers into the text.
    // If mapping fails, the file is read into memory instead.
    if (const uchar* mapped = file.map(0, file.size()))
        return parse(reinterpret_cast<const char*>(mapped), size_t(file.size()));
    return from_text(file.readAll());
}

Lexicon Lexicon::from_text(const QByteArray& text) {
    return parse(text.constData(), size_t(text.size()));
}

Lexicon Lexicon::parse(const char* text, size_t size) {
    std::vector<std::pair<uint64_t, double>> counted;
    counted.reserve(size / 16); // a line is about that long
    double total = 0;
    std::string number;
    for (const char *line = text, *end = text + size; line < end;) {
        const char* line_end =
            static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)));
        if (!line_end)
            line_end = end;
        const char* p = line;
        while (p < line_end && blank(*p))
            ++p;
        const char* word = p;
        while (p < line_end && !blank(*p))
            ++p;
        const size_t word_size = size_t(p - word);
        while (p < line_end && blank(*p))
            ++p;
        const char* count_start = p;
        while (p < line_end && !blank(*p))
            ++p;
        // strtod needs a terminated string, which a field inside the text is not. A tag after the
        // count is ignored.
        number.assign(count_start, p);
        line = line_end + 1;
        char* parsed_end = nullptr;
        const double count = std::strtod(number.c_str(), &parsed_end);
        // The whole field must be a number: "12x", a missing count, zero, NaN and infinity all
        // drop the line.
        if (number.empty() || *parsed_end != '\0' || !(count > 0) || !std::isfinite(count))
            continue;
        if (const auto key = key_of_utf8(word, word_size)) {
            counted.emplace_back(*key, count);
            total += count;
        }
    }
    Lexicon lexicon;
    // Without this, the logarithm of a zero total would be taken below.
    if (counted.empty())
        return lexicon;
    // Brings repeated words together for the summing below and leaves the keys in the order the
    // binary search needs.
    std::sort(counted.begin(), counted.end());
    const double log_total = std::log(total);
    for (size_t i = 0; i < counted.size();) {
        double count = 0;
        const uint64_t key = counted[i].first;
        // A word listed with 3 and 5 in a total of 80 gets one entry, log(8 / 80), about -2.30.
        for (; i < counted.size() && counted[i].first == key; ++i)
            count += counted[i].second;
        lexicon.keys_.push_back(key);
        lexicon.log_shares_.push_back(float(std::log(count) - log_total));
    }
    lexicon.unlisted_character_ = float(std::log(0.5) - log_total);
    return lexicon;
}

std::optional<float> Lexicon::log_share(const QString& word) const {
    const auto key = key_of(word);
    return key ? log_share(*key) : std::nullopt;
}

std::optional<float> Lexicon::log_share(uint64_t key) const {
    // Finds the first key not below the one sought, which may be a different word, hence the
    // comparison.
    const auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (it == keys_.end() || *it != key)
        return std::nullopt;
    return log_shares_[size_t(it - keys_.begin())];
}

} // namespace tavrix::offline
