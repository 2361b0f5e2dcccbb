#pragma once

#include "DownDlgData.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

// The document maps behind the dialog's list: which ids are listed under which
// key, their titles, and the changes the bridge and the download run make.
// Keys are unique for the life of the maps: a new key is the largest key in
// use + 1, so a key freed by a partial run is never handed out twice while
// rows still carry the keys around it.
class DocumentListModel {
public:
    using Titles = std::vector<std::pair<QString, QString>>; // document id, title

    explicit DocumentListModel(DownDlgData& data) : m_data(data) {}

    // The ids of a hand-over from the groupware page: UTF-8, "|" (also written
    // "%7C") between the ids. Empty pieces are kept; AddDocuments skips them.
    static QStringList SplitIds(const std::string& utf8);
    // The key a new row gets.
    int NextKey() const;
    // Whether the id (any letter case) already has a row key.
    bool IsListed(const QString& id) const;
    // Stores the titles and gives every id of ids that is not empty and not
    // listed yet a new key, in order. Returns the new keys.
    QList<int> AddDocuments(const QStringList& ids, const Titles& titles);
    // Removes the entries of the keys and the titles of their ids.
    void RemoveKeys(const QList<int>& keys);

private:
    DownDlgData& m_data;
};
