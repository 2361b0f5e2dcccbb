/*
 * Builds a StringTable from bundle JSON. fromFile checks the size, reads the bytes and hands them
 * to fromJson, which checks every key and value before inserting them. Any bad entry refuses the
 * whole bundle, so a caller never gets a partial table; the first problem found becomes the reason
 * text.
 */
#include "StringTable.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// Ids must fit in 16 bits, which is why keys are limited to five digits before this check.
constexpr int kMaxStringId = 65535;

std::optional<StringTable> fail(QString* error, const QString& reason) {
    if (error)
        *error = reason;
    return std::nullopt;
}

// A decimal id of at most five digits, without sign or blanks.
std::optional<int> parseId(const QString& key) {
    // "99999" passes the length test but fails the range check below. "007" passes and becomes id
    // 7, so "7" and "007" name the same id, and whichever entry the object yields later overwrites
    // the other.
    if (key.isEmpty() || key.size() > 5)
        return std::nullopt;
    for (QChar c : key) {
        // Only ASCII digits are accepted, which rejects signs, blanks and non-ASCII digits; five
        // such digits cannot overflow toInt.
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const int id = key.toInt();
    if (id > kMaxStringId)
        return std::nullopt;
    return id;
}

} // namespace

std::optional<StringTable> StringTable::fromJson(const QByteArray& json, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // The offset counts bytes into json, so the message points at the spot where parsing stopped.
    if (parseError.error != QJsonParseError::NoError)
        return fail(error, QStringLiteral("not valid JSON at offset %1: %2")
                               .arg(parseError.offset)
                               .arg(parseError.errorString()));
    if (!document.isObject())
        return fail(error, QStringLiteral("the bundle is not a JSON object"));

    StringTable table;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::optional<int> id = parseId(it.key());
        // Returning here drops the entries already inserted, so the table is all or nothing.
        if (!id)
            return fail(error, QStringLiteral("\"%1\" is not a string id").arg(it.key()));
        if (!it.value().isString())
            return fail(error, QStringLiteral("the value of %1 is not a text").arg(*id));
        table.insert(*id, it.value().toString());
    }
    return table;
}

std::optional<StringTable> StringTable::fromFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    // This size check refuses a known oversized file before any byte is read into memory.
    if (file.size() > kMaxFileSize)
        return fail(error, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxFileSize));
    // Read one byte beyond the limit so that a file that grows (or a device
    // that reports no size) is still refused.
    const QByteArray bytes = file.read(kMaxFileSize + 1);
    if (bytes.size() > kMaxFileSize)
        return fail(error, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxFileSize));
    // A short read still returns bytes, so the device error has to be checked separately from the
    // size.
    if (file.error() != QFileDevice::NoError)
        return fail(error, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));

    QString reason;
    std::optional<StringTable> table = fromJson(bytes, &reason);
    // The path is put in front of the parse reason so the message names which bundle was bad.
    if (!table)
        return fail(error, QStringLiteral("%1: %2").arg(path, reason));
    return table;
}

void StringTable::insert(int id, const QString& text) {
    // A repeated id overwrites its earlier text.
    m_texts[id] = text;
}

bool StringTable::contains(int id) const {
    return m_texts.find(id) != m_texts.end();
}

QString StringTable::text(int id) const {
    const auto it = m_texts.find(id);
    // An absent id and an id mapped to an empty text both give an empty text; use contains to tell
    // them apart.
    return it == m_texts.end() ? QString() : it->second;
}

QList<int> StringTable::ids() const {
    QList<int> result;
    result.reserve(static_cast<qsizetype>(m_texts.size()));
    for (const auto& [id, text] : m_texts)
        result.append(id);
    return result;
}
