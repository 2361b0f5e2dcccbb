/*
 * Works on the dialog data's two maps, m_mapIndexUnid (row key to document id) and m_mapUnidTitle
 * (id to title). SplitIds turns a hand-over into ids, AddDocuments gives new ids keys, and
 * RemoveKeys drops the keys along with the titles of their ids.
 */
#include "DocumentListModel.h"

#include "SplitString.h"

QStringList DocumentListModel::SplitIds(const std::string& utf8) {
    QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    text.replace(QStringLiteral("%7C"), QStringLiteral("|"));
    QStringList ids;
    SplitString(text, QStringLiteral("|"), ids);
    return ids;
}

// Keys {0, 3} give 4; an empty map gives 0.
int DocumentListModel::NextKey() const {
    return m_data.m_mapIndexUnid.empty() ? 0 : m_data.m_mapIndexUnid.rbegin()->first + 1;
}

// This is a linear scan over every row.
bool DocumentListModel::IsListed(const QString& id) const {
    for (const auto& [key, listed] : m_data.m_mapIndexUnid)
        if (listed.compare(id, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Titles are stored for every pair, including ids skipped below. An id that appears twice in ids
// gets only one key, because IsListed sees the first.
QList<int> DocumentListModel::AddDocuments(const QStringList& ids, const Titles& titles) {
    for (const auto& [id, title] : titles)
        m_data.m_mapUnidTitle[id] = title;
    QList<int> added;
    for (const QString& id : ids) {
        if (id.isEmpty() || IsListed(id))
            continue;
        const int key = NextKey();
        m_data.m_mapIndexUnid[key] = id;
        added.append(key);
    }
    return added;
}

void DocumentListModel::RemoveKeys(const QList<int>& keys) {
    for (const int key : keys) {
        const auto entry = m_data.m_mapIndexUnid.find(key);
        if (entry == m_data.m_mapIndexUnid.end())
            continue;
        // Titles are erased by exact id, so a title stored under another letter case stays.
        m_data.m_mapUnidTitle.erase(entry->second);
        m_data.m_mapIndexUnid.erase(entry);
    }
}
