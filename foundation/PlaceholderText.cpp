/*
 * Both functions build a new result while scanning the input once from left to right, so text
 * copied in from a value is never scanned again for markers.
 */
#include "PlaceholderText.h"

#include <algorithm>

QString PlaceholderText::replace(const QString& text,
                                 const std::vector<std::pair<QString, QString>>& values) {
    QString result;
    result.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        // At each position the first pair, in the order of values, whose marker starts there wins.
        // Empty markers are skipped because they would match everywhere without moving pos
        // forward.
        const auto match = std::find_if(values.begin(), values.end(), [&](const auto& value) {
            return !value.first.isEmpty() && QStringView(text).sliced(pos).startsWith(value.first);
        });
        if (match == values.end()) {
            result.append(text.at(pos));
            ++pos;
            continue;
        }
        result.append(match->second);
        pos += match->first.size();
    }
    return result;
}

QString PlaceholderText::fillInOrder(const QString& text, const QString& marker, const QStringList& values) {
    // An empty marker would be found again at the same position on every turn, so the loop would
    // never end.
    if (marker.isEmpty())
        return text;
    QString result;
    qsizetype pos = 0;
    qsizetype next = 0;
    for (qsizetype found = text.indexOf(marker); found >= 0; found = text.indexOf(marker, pos)) {
        result.append(QStringView(text).sliced(pos, found - pos));
        // With marker "%s" and values {"a"}, "%s-%s" becomes "a-": next still counts the second
        // marker, but it has no value.
        if (next < values.size())
            result.append(values.at(next));
        ++next;
        pos = found + marker.size();
    }
    result.append(QStringView(text).sliced(pos));
    return result;
}
