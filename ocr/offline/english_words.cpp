#include "english_words.h"

#include <QFile>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace tavrix::offline {

namespace {

std::string lowered(const QString& word) {
    std::string out;
    out.reserve(size_t(word.size()));
    for (const QChar c : word)
        out += c.unicode() < 0x80 ? char(std::tolower(c.unicode())) : '\0';
    return out;
}

// The edit distance of `a` and `b` when it is at most `most`; `most` + 1 otherwise.
int distance_within(const std::string& a, const std::string& b, int most) {
    const int n = int(a.size()), m = int(b.size());
    if (std::abs(n - m) > most)
        return most + 1;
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
        std::string word(at, line_end);
        at = line_end + 1;
        if (!word.empty() && word.back() == '\r')
            word.pop_back();
        if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            }))
            continue;
        std::string low = word;
        std::transform(low.begin(), low.end(), low.begin(),
                       [](char c) { return char(std::tolower(uchar(c))); });
        if (words.lowered_.size() <= word.size()) {
            words.lowered_.resize(word.size() + 1);
            words.listed_.resize(word.size() + 1);
        }
        words.lowered_[word.size()].push_back(std::move(low));
        words.listed_[word.size()].push_back(std::move(word));
        ++words.size_;
    }
    return words;
}

bool EnglishWords::contains(const QString& word) const {
    const std::string low = lowered(word);
    if (low.size() >= lowered_.size())
        return false;
    const auto& same_length = lowered_[low.size()];
    return std::find(same_length.begin(), same_length.end(), low) != same_length.end();
}

std::vector<std::string> EnglishWords::near(const QString& word, int most) const {
    const std::string low = lowered(word);
    std::vector<std::string> out;
    const size_t shortest = low.size() > size_t(most) ? low.size() - size_t(most) : 1;
    for (size_t length = shortest; length <= low.size() + size_t(most) && length < lowered_.size();
         ++length)
        for (size_t i = 0; i < lowered_[length].size(); ++i)
            if (distance_within(low, lowered_[length][i], most) <= most)
                out.push_back(listed_[length][i]);
    return out;
}

} // namespace tavrix::offline
