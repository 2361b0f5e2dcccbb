#pragma once

#include "DocumentIdCache.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// What a download run learns from one listing of a store folder, made when the
// run first stores into that folder:
// - the names taken by each file-name base (the plain name and its "(n)"
//   suffixes), so that the search for a free name starts at the first name not
//   taken instead of trying each one;
// - the messages of this client (those with a document id header) that the
//   folder's side file has no record of, because a run was ended between giving
//   a message its name and appending its record. Each gets its record here,
//   made from its own header lines, and is remembered by its document id, so
//   that the run counts the document as stored instead of storing it again;
// - on request, the document id of every message in the folder, read from its
//   header lines only, so that a document stored before under any name is
//   found without reading the folder again for each document. The ids are
//   kept in the user's cache (see DocumentIdCache): a scan of a folder that
//   nobody changed since the cache knew it whole does not list it (the
//   free-name search takes the names the cache knows), one of a folder
//   nobody else changed since reads nothing but its listing, and one of a
//   changed folder reads only the head of the messages that are new or
//   replaced.
// A message the run stores is noted here, and in the cache while nobody else
// changes the folder, so the next run finds the folder as this one left it.
class StoreFolderScan {
public:
    enum class DocumentIds { Skip, Read };

    StoreFolderScan() = default;
    explicit StoreFolderScan(const QString& folder, DocumentIds ids = DocumentIds::Skip);

    // Whether the folder was listed (a default-made scan knows nothing), and
    // why not when it could not be.
    bool Listed() const { return m_listed; }
    const QString& Failure() const { return m_failure; }
    // The first name of base, base(0), base(1), ... that is not taken, as the
    // suffix to start the search at: -1 (the plain name) when that is free,
    // else the lowest n whose "base(n)" is free. In a folder taken as
    // unchanged where a run noted the names taken from the first on, the
    // first name after those (the writer, which never replaces a file, goes on
    // past one taken since). A title that itself ends in "(n)" takes only its
    // own name.
    int FirstFreeSuffix(const QString& base);
    // Notes a name (without ".eml") taken since the listing.
    void Taken(const QString& name);
    // Called right before the run stores a message into the folder (under
    // the store's lock): when the folder is still in the state the scan
    // trusts, the state the message leaves is trusted too.
    void BeforeStore();
    // Notes a message stored since the listing, with its index record: its
    // name and its document id.
    void Stored(const QString& name, const QString& documentId);
    // Whether a message of the folder carries the document id (any letter
    // case): one read with DocumentIds::Read, or one noted as stored. An id
    // the cache names counts once the message is read and still carries it.
    bool HoldsDocument(const QString& documentId) const;
    // The name of the message of the document id that got its record here;
    // empty when there is none.
    QString RecoveredMessage(const QString& documentId) const;
    // One line per record given, and per message that could not get one.
    const QStringList& Report() const { return m_report; }
    // How many messages' header lines the scan read for their document ids
    // (those the cache did not hold unchanged).
    int MessagesRead() const { return m_messagesRead; }

private:
    // The names taken by one base: the plain name, and its "(n)" suffixes.
    struct Suffixes {
        bool plainTaken = false;
        QSet<int> taken;
        int lowestFree = 0; // no suffix below it is free
    };

    // Reads the document ids of messages the cache does not hold unchanged
    // (with DocumentIds::Read), and gives records to messages without one:
    // false when one could not get its record.
    bool CheckEach();
    // Lists the names and inodes of the open folder's messages into m_names
    // and m_listedInodes, summing their share of the listing digest and
    // counting writers' temporary files: 0, or the errno that ended it.
    int ListNames(int folder, std::uint64_t* listing, int* temporaries);
    // Reads the message's document id into the cache and the ids found: the id (upper case).
    QString NoteDocumentId(const QByteArray& file);
    // The id of a message, and the status of the file read (all zero when
    // it could not be opened).
    QString ReadDocumentId(const QByteArray& file, struct stat* status = nullptr) const;
    // Whether the file is one of the folder's messages, listed or stored since.
    bool IsListed(const QByteArray& file) const;
    bool Recover(const QString& name);
    // What the run knows taken of the names of the title a stored message's
    // name was searched for, from the first on.
    std::optional<DocumentIdCache::TakenNames> TakenFromFirstOf(const QString& name);
    Suffixes& SuffixesOf(const QString& base);

    QString m_folder;
    bool m_listed = false;
    QString m_failure;
    // The names of the folder's messages (with ".eml"), each after a "/",
    // with one "/" at the end: those listed, then those taken since.
    QByteArray m_names = QByteArrayLiteral("/");
    std::vector<std::uint64_t> m_listedInodes; // of the names listed, in their order
    bool m_namesListed = false;
    QHash<QString, Suffixes> m_suffixes; // by base, made when first asked for
    std::optional<DocumentIdCache> m_cache;
    DocumentIdCache::State m_state;      // the folder as listed, and as the run's own messages left it
    bool m_stateSettled = false;         // no change since m_state could have left the folder's time
    bool m_storingFromSettled = false;   // the folder was in the settled m_state right before a store
    QHash<QString, QString> m_recovered; // document id (upper case) -> message name
    QSet<QString> m_documentIds;         // document ids (upper case) of the folder's messages read or stored
    QStringList m_report;
    int m_messagesRead = 0;
};
