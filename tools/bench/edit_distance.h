#pragma once

#include <QString>
#include <QVector>
#include <algorithm>
#include <vector>

namespace tavrix {

// Levenshtein distance over Unicode code points: the insertions, deletions and substitutions
// that turn `expected` into `found`.
inline int edit_distance(const QString& expected, const QString& found) {
    const QVector<uint> a = expected.toUcs4(), b = found.toUcs4();
    std::vector<int> row(size_t(b.size()) + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[size_t(j)] = j;
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[size_t(j)];
            row[size_t(j)] =
                std::min({above + 1, row[size_t(j) - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[size_t(b.size())];
}

} // namespace tavrix
