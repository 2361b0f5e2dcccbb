#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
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
// listing (each message's name and inode) and the folder's modification time,
// and how that state is known:
// - seen: a listing found it. From a listing made more than the settling time
//   after the folder's time, the folder holds what the cache names while its
//   time stays, and is not listed again (as git's index trusts a file older
//   than itself). A younger time could be shared by a change made in the same
//   clock tick after the listing.
// - stored: the run's own message took the folder from a state known that way
//   to this one, and the folder had that state's time right before the run
//   wrote: it is trusted the same way. A message another program adds in the
//   moments between that look and the run's write, or in the clock tick
//   after it, is seen once another change moves the folder's time.
// - unsettled: a message was read while it could still be being written, or
//   the folder held a file being written; the next scan lists the folder and
//   reads such messages again.
// Another program's change to the folder moves its time, and a change while
// the folder is not yet trusted changes its listing.
//
// When the folder did change, a scan lists it and reads only the messages
// whose name and inode the cache does not know: a message is replaced
// through a new file, which takes a new inode.
//
// A message rewritten in place keeps its name and inode and leaves the
// folder's time alone. So an id the cache names is always checked against its
// message before it counts (see StoreFolderScan::HoldsDocument); the id a
// message was rewritten to in place is not read while the cache knows it.
//
// A cache file that is damaged, made for another folder (also one that had
// the inode before: see BirthMark), or written by another version is not used
// and is made again.
class DocumentIdCache {
public:
    // A message as the cache knows it: its inode (zero for a message to be
    // read again at the next check) and its document id.
    struct Entry {
        std::uint64_t inode = 0;
        QByteArray documentId; // UTF-8, as StoreFolderScan compares it; empty for a message without one
        bool operator==(const Entry&) const = default;
    };
    // The folder as a scan found it.
    struct State {
        std::uint64_t listing = 0;   // the sum of ListingHash over its messages
        std::int64_t modifiedNs = 0; // the folder's modification time
        bool operator==(const State&) const = default;
    };
    // How the cache knows the folder's state (see above).
    enum class Basis : std::uint8_t { Seen = 0, Stored = 1, Unsettled = 2 };
    // The cached folder, its messages by name (the bytes on disk), and the
    // folder's state they describe.
    struct Content {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t birth = 0; // tells a folder made later in the inode of one removed
        QHash<QByteArray, Entry> entries;
        State state;
        std::int64_t notedNs = 0; // when the folder was last known whole in that state
        Basis basis = Basis::Seen;
        bool operator==(const Content&) const = default;
    };

    // Loads the cache of the open folder (whose status is given) for a scan
    // starting now; an unusable cache file counts as empty.
    DocumentIdCache(int folder, const struct stat& folderInfo);

    // Whether the cache describes the folder in this state with the id of
    // every message (none to be read again).
    bool Describes(const State& state) const;
    // The state the cache describes when the folder (whose status is given)
    // is in it for certain without a listing: the folder has the time the
    // cache noted, and that state is trusted (seen settled, or stored; see
    // above).
    std::optional<State> Settled(const struct stat& folderInfo) const;
    // Whether a state that a listing at the start of this scan found is
    // settled: the folder's time is older than the scan by more than the
    // settling time (two seconds), so any later change moves it.
    bool SeenSettled(const State& state) const;
    // Notes that a listing made at the start of this scan found the folder in
    // this state, when that settles a state the cache could not yet vouch for.
    void Confirm(const State& state);
    // The names of the messages the cache notes as carrying the document id.
    QList<QByteArray> Holders(const QByteArray& documentId) const;
    // Calls visit(rest, true) for each message the cache names that starts
    // with prefix (rest: the name after it), then, in the order the file notes
    // them, visit(rest, true) for each such message added and visit(rest,
    // false) for each gone.
    void ForEachName(QByteArrayView prefix, const std::function<void(QByteArrayView, bool)>& visit) const;

    // When the folder changed: whether the cache knows the listed message by
    // its name and inode (it stays in the cache then, its id as the cache
    // notes it), and the id the scan read from a message it did not know,
    // with the message's status as read (nothing when it could not be): a
    // message changed within the settling time before the scan is noted to
    // be read again.
    bool Knows(QByteArrayView name, std::uint64_t inode);
    void Note(const QByteArray& name, const struct stat* read, const QByteArray& documentId);
    // Writes the cache of the messages found or noted, describing the folder
    // in this state (a failure only means the next scan reads more), as
    // unsettled when a message was noted to be read again or the folder is
    // (it holds a file still being written): the entries of new or changed
    // messages, and the names of those gone, are added at the end of the file.
    void Save(const State& state, bool folderUnsettled = false);

    // Names base, base(0), ..., base(count - 1), all of which the folder
    // holds: the free-name search of a later run starts at base(count).
    struct TakenNames {
        QByteArray base;
        int count = 0;
    };
    // Adds a message the run has just stored, whole, which took the folder
    // from the state `before` to the state `after`, known as `basis` says
    // (unsettled while messages are still to be read again), and what the run
    // knows taken of the names of its title: false unless the cache describes
    // the folder as it was before, in the cache file as this cache knows it.
    bool Add(const QByteArray& name, std::uint64_t inode, const QByteArray& documentId, const State& before,
             const State& after, Basis basis, const std::optional<TakenNames>& taken = std::nullopt);
    // How many of base(0), base(1), ... the folder holds from the first one
    // on, with base itself, as the last such note of a run says, less those
    // the cache noted gone since: nothing when no run noted it (or base is
    // gone).
    std::optional<int> TakenFromFirst(QByteArrayView base) const;

    // Whether a name can be a message of the folder: one file name ending in
    // ".eml", never a path.
    static bool IsMessageFileName(QByteArrayView name);

    // The open folder's birth mark, which tells a folder made later in the
    // inode of one removed: its inode's generation (a number the file system
    // draws for each new inode) where the file system keeps one, else its
    // birth time; zero where it keeps neither.
    static std::uint64_t BirthMark(int folder);

    // A message's share of its folder's listing digest.
    static std::uint64_t ListingHash(QByteArrayView name, std::uint64_t inode);

    // How long before a scan a message must have last changed to be kept
    // with its inode (two seconds); tests make it zero.
    static void SetSettlingTime(std::chrono::nanoseconds time);

    // The bytes of a cache file, and back: nothing for bytes that are not
    // lines as Format and Add write them.
    static QByteArray Format(const Content& content);
    static std::optional<Content> Parse(QByteArrayView bytes);

private:
    // Save's two ways: the lines of the messages noted since the file was
    // written and of those gone, added at its end; or the file written whole.
    bool AppendNoted(const State& state, Basis basis);
    void WriteWhole(const State& state, Basis basis);
    // Adds the lines at the end of the cache file when it is still the file
    // this cache knows (false, and nothing written, when it is not).
    bool AppendLines(const QByteArray& lines);
    // The state line ending lines added now at the file's end.
    void NoteState(const State& state, Basis basis, std::int64_t notedNs);
    // Indexes the lines of the file that hold for a message (the last one of
    // each name), and checks that every line is one Format or Save writes.
    void IndexLines();
    // The entries of the messages Knows found, read from their lines.
    QHash<QByteArray, Entry> FoundEntries() const;

    QString m_file;
    std::int64_t m_scanStartNs = 0;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    std::uint64_t m_birth = 0;
    // The cache file as loaded.
    QByteArray m_bytes;
    QByteArrayView m_sorted;      // its entries sorted by id
    QByteArrayView m_appended;    // the lines earlier runs added after them
    qint64 m_sortedEnd = 0;       // where the sorted entries end in the file
    QByteArray m_added;           // the lines this cache added since it was loaded
    qint64 m_fileSize = 0;        // the size of the file they all make
    std::optional<State> m_state; // the state the file describes, when it is this folder's cache
    std::int64_t m_notedNs = 0;   // when the folder was last known whole in that state
    Basis m_basis = Basis::Seen;  // how
    // The lines that hold for a message, by the ListingHash of its name and
    // inode: where each starts in m_bytes, and whether the listing found it.
    struct IndexedLine {
        qsizetype start = 0;
        bool found = false;
    };
    std::optional<QHash<std::uint64_t, IndexedLine>> m_index; // made on the first Knows
    bool m_linesWhole = false;        // every line of the file is one Format or Save writes
    QHash<QByteArray, Entry> m_noted; // read by the scan
};
