/*
 * Packs a word list into two strings per word length, one lowered and one as listed, with the
 * words end to end, so a word starts at the same offset in both. A hash set of views into the
 * lowered strings answers exact lookups. The search for near words walks only the lengths within
 * reach, compares lowered text and returns the listed spelling from the same offset.
 */
#include "english_words.h"

#include <QFile>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tavrix::offline {

namespace {

bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// A character outside ASCII becomes a NUL, which no listed word holds: such a word is never found
// exactly, and in a near search it costs an edit.
std::string lowered(const QString& word) {
    std::string out;
    out.reserve(size_t(word.size()));
    for (const QChar c : word)
        out += c.unicode() < 0x80 ? lower(char(c.unicode())) : '\0';
    return out;
}

// The edit distance of `a` and `b` when it is at most `most`; `most` + 1 otherwise.
int distance_within(std::string_view a, std::string_view b, int most) {
    const int n = int(a.size()), m = int(b.size());
    if (std::abs(n - m) > most)
        return most + 1;
    // Before round i, row[j] is the distance from the first i - 1 letters of `a` to the first j of
    // `b`; two rows are enough. "emall" against "email" ends at 1, one exchange.
    std::vector<int> row(size_t(m) + 1), next(size_t(m) + 1);
    for (int j = 0; j <= m; ++j)
        row[size_t(j)] = j;
    for (int i = 1; i <= n; ++i) {
        next[0] = i;
        int least = i;
        for (int j = 1; j <= m; ++j) {
            const int exchange =
                row[size_t(j - 1)] + (a[size_t(i - 1)] == b[size_t(j - 1)] ? 0 : 1);
            next[size_t(j)] = std::min({exchange, row[size_t(j)] + 1, next[size_t(j - 1)] + 1});
            least = std::min(least, next[size_t(j)]);
        }
        // The least value of a row never falls in later rows, so the end result is past `most`
        // too.
        if (least > most)
            return most + 1;
        std::swap(row, next);
    }
    return std::min(row[size_t(m)], most + 1);
}

} // namespace

EnglishWords EnglishWords::from_file(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return from_text(file.readAll());
}

EnglishWords EnglishWords::from_text(const QByteArray& text) {
    EnglishWords words;
    const char* at = text.constData();
    const char* const end = at + text.size();
    while (at < end) {
        const char* line_end = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        if (!line_end)
            line_end = end;
        std::string_view word(at, size_t(line_end - at));
        at = line_end + 1;
        if (!word.empty() && word.back() == '\r')
            word.remove_suffix(1);
        if (word.empty() || !std::all_of(word.begin(), word.end(), letter))
            continue;
        // The index is the word length itself, so slot 0 stays empty.
        if (words.by_length_.size() <= word.size())
            words.by_length_.resize(word.size() + 1);
        SameLength& same = words.by_length_[word.size()];
        same.listed += word;
        for (const char c : word)
            same.lowered += lower(c);
    }
    // The index is built once the storage no longer moves.
    for (size_t length = 1; length < words.by_length_.size(); ++length) {
        const std::string& lowered = words.by_length_[length].lowered;
        // "Polish" and "polish" share one entry here, though both stay in the storage and near can
        // return both.
        for (size_t i = 0; i < lowered.size(); i += length)
            words.lowered_index_.insert(std::string_view(lowered).substr(i, length));
    }
    return words;
}

bool EnglishWords::contains(const QString& word) const {
    return lowered_index_.count(lowered(word)) > 0;
}

std::vector<std::string> EnglishWords::near(const QString& word, int most) const {
    const std::string low = lowered(word);
    std::vector<std::string> out;
    // Stops the unsigned subtraction from wrapping for short words. Five letters with `most` 1
    // search lengths 4 to 6.
    const size_t shortest = low.size() > size_t(most) ? low.size() - size_t(most) : 1;
    for (size_t length = shortest;
         length <= low.size() + size_t(most) && length < by_length_.size(); ++length) {
        const SameLength& same = by_length_[length];
        for (size_t i = 0; i < same.lowered.size(); i += length)
            if (distance_within(low, std::string_view(same.lowered).substr(i, length), most) <=
                most)
                out.push_back(same.listed.substr(i, length));
    }
    return out;
}

} // namespace tavrix::offline
