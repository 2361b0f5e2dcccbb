#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>
#include <optional>

// A table of user texts by string id: the program's own texts or one language
// bundle. A bundle file is a JSON object whose keys are the decimal string ids
// and whose values are the texts, e.g. {"2300": "<M> of <N> selected"}.
class StringTable {
public:
    // Bundles are small; a larger file is refused rather than read.
    static constexpr qint64 kMaxFileSize = 1024 * 1024;

    // Parses a bundle. Refuses anything but an object of id keys (0 to 65535)
    // and text values, with a reason in *error.
    static std::optional<StringTable> fromJson(const QByteArray& json, QString* error = nullptr);
    static std::optional<StringTable> fromFile(const QString& path, QString* error = nullptr);

    void insert(int id, const QString& text);
    bool contains(int id) const;
    QString text(int id) const; // empty when the id is absent
    QList<int> ids() const;     // ascending

private:
    std::map<int, QString> m_texts;
};
