#include "settings.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <optional>

namespace tavrix {

namespace {

void print_line(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The text after the line's first double quote, up to the second one or the end of the line.
// A value typed by hand without quotes is the trimmed text after "=": reading it as empty
// would make the next save write the key away. Nothing when the line holds neither.
std::optional<QString> quoted_value(const QString& line) {
    const int open = line.indexOf(QLatin1Char('"'));
    if (open < 0) {
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            return std::nullopt;
        return line.mid(equals + 1).trimmed();
    }
    const int close = line.indexOf(QLatin1Char('"'), open + 1);
    return close < 0 ? line.mid(open + 1) : line.mid(open + 1, close - open - 1);
}

// A decimal integer with optional blanks around it and an optional sign; nothing for anything
// else, including a number beyond the range of int.
std::optional<int> integer_item(const QString& item) {
    static const QRegularExpression pattern(QStringLiteral("^\\s*([+-]?[0-9]+)\\s*$"));
    const auto match = pattern.match(item);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = match.captured(1).toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

BandPlace band_in_display(int top, int height) {
    constexpr int display_height = 720;
    const int h = std::clamp(height, min_loaded_band_height, display_height);
    return {std::clamp(top, 0, display_height - h), h};
}

QString settings_file_name() {
    return QStringLiteral("配置.txt");
}

SettingsValues parse_settings(const QString& text) {
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = normalised.split(QLatin1Char('\n'));

    const auto value_of = [&lines](int index) -> std::optional<QString> {
        return index < lines.size() ? quoted_value(lines[index]) : std::nullopt;
    };

    SettingsValues values;
    values.ak = value_of(0).value_or(QString());
    values.sk = value_of(1).value_or(QString());
    if (const auto rec_pos = value_of(2)) {
        // Each item stands on its own, so a damaged height does not throw away a good top.
        const QStringList items = rec_pos->split(QLatin1Char(','));
        if (const auto top = integer_item(items.value(0)))
            values.top = *top;
        if (items.size() > 1) {
            if (const auto height = integer_item(items[1]))
                values.height = *height;
        }
    }
    return values;
}

QString format_settings(const QString& ak, int top, int height) {
    // Joined, not formatted with arg(): a key may itself contain "%1".
    return QStringLiteral("AK = \"") + ak + QStringLiteral("\"\nSK = \"\"\nrec_pos = \"") +
           QString::number(top) + QLatin1Char(',') + QString::number(height) + QLatin1Char('"');
}

QString read_settings_file(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        print_line(QStringLiteral("配置读取错误! %1 %2").arg(path, file.errorString()));
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

bool write_settings_file(const QString& path, const QString& text) {
    // The new text goes to a temporary file that replaces the old one only when complete, so a
    // full disk cannot leave a cut-off file behind; a folder that allows no new files but a
    // writable settings file is still written in place.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(bytes) != bytes.size() ||
        !file.commit()) {
        print_line(QStringLiteral("配置写入错误! %1 %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

} // namespace tavrix
