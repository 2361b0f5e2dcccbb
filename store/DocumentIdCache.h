#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sys/stat.h>

// The document ids of a store folder's messages as the last scan read them,
// kept so that the next scan reads only the messages that are new or changed,
// as mail indexes do. It is the user's cache ($XDG_CACHE_HOME), one file per
// folder, never a file of the store: the store's files and side files keep
// their format, nothing of it shows in the folder tree or is taken for a
// message, and deleting it loses nothing.
//
// An id is used only while its message has the name, inode, size, and
// modification and change times it had when it was read; a message changed
// within the last moments before a scan is not kept (its times could still
// come out alike after a change in the same clock tick, as git's index knows).
// A cache file that is missing, damaged, made for another folder, or written
// by another version is not used and is made again.
class DocumentIdCache {
public:
    // What identifies a message's content between two scans.
    struct Key {
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedNs = 0;
        std::int64_t changedNs = 0;
        bool operator==(const Key&) const = default;
        static Key Of(const struct stat& info);
    };
    struct Entry {
        Key key;
        QByteArray documentId; // UTF-8; empty for a message without one
        bool operator==(const Entry&) const = default;
    };
    // The cached folder and its messages by name (the bytes on disk).
    struct Content {
        QByteArray folder; // the folder's path
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        QHash<QByteArray, Entry> entries;
    };

    // Loads the cache of the folder (whose status is given) for a scan
    // starting now; an unusable cache file counts as empty.
    DocumentIdCache(const QString& folder, const struct stat& folderInfo);

    // The id cached for the message when its key is unchanged; the message
    // stays in the cache then.
    std::optional<QString> Find(const QByteArray& name, const Key& key);
    // Notes the id the scan read from a message that Find did not know.
    void Note(const QByteArray& name, const Key& key, const QString& documentId);
    // Writes the cache of the messages found or noted when it differs from
    // the one loaded (a failure only means the next scan reads more).
    void Save() const;

    // How long before a scan a message must have last changed to be kept
    // (two seconds); tests make it zero.
    static void SetSettlingTime(std::chrono::nanoseconds time);

    // The bytes of a cache file, and back: nothing for bytes that are not
    // exactly what Format writes.
    static QByteArray Format(const Content& content);
    static std::optional<Content> Parse(const QByteArray& bytes);

private:
    QString m_file;
    std::int64_t m_scanStartNs = 0;
    Content m_loaded;
    QList<QByteArray> m_found;        // names Find answered, each once
    QHash<QByteArray, Entry> m_noted; // read by the scan
};
