#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sys/stat.h>

// The document ids of a store folder's messages as scans found them, kept so
// that a scan need not read every message again, as mail indexes do. It is
// the user's cache ($XDG_CACHE_HOME), one file per folder, named by the
// folder's device and inode (so a folder keeps it when it is moved or
// renamed), never a file of the store: the store's files and side files keep
// their format, nothing of it shows in the folder tree or is taken for a
// message, and deleting it loses nothing.
//
// The cache notes the state of the folder it describes: a digest of its
// listing (each message's name and inode) and the folder's modification time.
// While both are unchanged, the folder holds the messages the cache names:
// another program's change to the folder moves its time, and one made within
// the same clock tick as the noted time still changes the listing. A message
// the run stores itself is added with the state it leaves.
//
// When the folder did change, a scan checks every message: an id is used only
// while its message has the name, inode, size, and modification and change
// times it had when it was read; a message changed within the last moments
// before a scan is noted without them, so the next such check reads it again
// (its times could still come out alike after a change in the same clock
// tick, as git's index knows).
//
// A message rewritten in place keeps its name and inode and leaves the
// folder's time alone. So an id the cache names is always checked against its
// message before it counts (see StoreFolderScan::HoldsDocument), and the id a
// message was rewritten to is read at the next scan that finds the folder
// changed.
//
// A cache file that is damaged, made for another folder, or written by another
// version is not used and is made again.
class DocumentIdCache {
public:
    // What identifies a message's content between two scans; all zero for a
    // message to be read again at the next check.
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
        QByteArray documentId; // UTF-8, as StoreFolderScan compares it; empty for a message without one
        bool operator==(const Entry&) const = default;
    };
    // The folder as a scan found it.
    struct State {
        std::uint64_t listing = 0;   // the sum of ListingHash over its messages
        std::int64_t modifiedNs = 0; // the folder's modification time
        bool operator==(const State&) const = default;
    };
    // The cached folder, its messages by name (the bytes on disk), and the
    // folder's state they describe.
    struct Content {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        QHash<QByteArray, Entry> entries;
        State state;
        std::int64_t notedNs = 0; // when the folder was last seen whole in that state
        bool operator==(const Content&) const = default;
    };

    // Loads the cache of the folder (whose status is given) for a scan
    // starting now; an unusable cache file counts as empty.
    explicit DocumentIdCache(const struct stat& folderInfo);

    // Whether the cache describes the folder in this state.
    bool Describes(const State& state) const;
    // The state the cache describes when the folder (whose status is given)
    // is in it for certain without a listing: the folder has the time the
    // cache noted, and that time is older by more than the settling time than
    // the moment the cache last saw the folder whole (two seconds). Any
    // change to its entries since would have given the folder a later time.
    // (A younger time could be shared by a change made in the same clock
    // tick after the folder was seen, as git's index knows of its files.)
    std::optional<State> Settled(const struct stat& folderInfo) const;
    // Notes that a listing made at the start of this scan found the folder in
    // this state, when that settles a state the cache could not yet vouch for.
    void Confirm(const State& state);
    // The names of the messages the cache notes as carrying the document id.
    QList<QByteArray> Holders(const QByteArray& documentId) const;

    // When the folder changed: the id cached for the message when its key is
    // unchanged (the message stays in the cache then), and the id the scan
    // read from a message that Find did not know.
    std::optional<QByteArray> Find(const QByteArray& name, const Key& key);
    void Note(const QByteArray& name, const Key& key, const QByteArray& documentId);
    // Writes the cache of the messages found or noted, describing the folder
    // in this state (a failure only means the next scan reads more): the
    // entries of new or changed messages are added at the end of the file.
    void Save(const State& state);

    // Adds a message the run has just stored, which took the folder from the
    // state `before` to the state `after`: false unless the cache describes
    // the folder as it was before, in the cache file as this cache knows it.
    bool Add(const QByteArray& name, const QByteArray& documentId, const State& before, const State& after);

    // Whether a name can be a message of the folder: one file name ending in
    // ".eml", never a path.
    static bool IsMessageFileName(QByteArrayView name);

    // A message's share of its folder's listing digest.
    static std::uint64_t ListingHash(QByteArrayView name, std::uint64_t inode);

    // How long before a scan a message must have last changed to be kept
    // with its key (two seconds); tests make it zero.
    static void SetSettlingTime(std::chrono::nanoseconds time);

    // The bytes of a cache file, and back: nothing for bytes that are not
    // lines as Format and Add write them.
    static QByteArray Format(const Content& content);
    static std::optional<Content> Parse(QByteArrayView bytes);

private:
    // Save's two ways: the lines of the messages noted since the file was
    // written, added at its end; or the file written whole.
    bool AppendNoted(const State& state);
    void WriteWhole(const State& state);
    // Adds the lines at the end of the cache file when it is still the file
    // this cache knows (false, and nothing written, when it is not).
    bool AppendLines(const QByteArray& lines);

    QString m_file;
    std::int64_t m_scanStartNs = 0;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    // The cache file as loaded.
    QByteArray m_bytes;
    QByteArrayView m_sorted;          // its entries sorted by id
    QByteArrayView m_appended;        // the lines earlier runs added after them
    qint64 m_sortedEnd = 0;           // where the sorted entries end in the file
    QByteArray m_added;               // the lines this cache's Add wrote
    qint64 m_fileSize = 0;            // the size of the file they all make
    std::optional<State> m_state;     // the state the file describes, when it is this folder's cache
    std::int64_t m_notedNs = 0;       // when the folder was last seen whole in that state
    std::optional<Content> m_parsed;  // the file read whole, on the first Find
    bool m_fileParsed = false;        // m_parsed is the file's content (not empty for want of one)
    QList<QByteArray> m_found;        // names Find answered, each once
    QHash<QByteArray, Entry> m_noted; // read by the scan
};
