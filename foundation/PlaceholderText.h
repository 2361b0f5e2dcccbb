#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// Fills the placeholders of a user text. Texts come from language bundles, so
// they are never used as a printf format: markers are replaced literally, and
// a value that itself holds a marker is not replaced again.
class PlaceholderText {
public:
    // Replaces every occurrence of each marker ("<N>", "<M>") by its value, in
    // one pass from left to right.
    static QString replace(const QString& text, const std::vector<std::pair<QString, QString>>& values);

    // Replaces the occurrences of marker ("%s"), in order, by values; an
    // occurrence beyond the last value becomes empty.
    static QString fillInOrder(const QString& text, const QString& marker, const QStringList& values);
};
