#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// Folder and file operations: rename, move, copy, delete and the move to the
// trash, for the store and the store component alike.
//
// Every operation
// - never follows a symbolic link: a link is renamed, copied, moved or removed as
//   a link and its target is never touched, at any depth of a tree;
// - never overwrites: a destination that exists is a failure (EEXIST);
// - refuses a destination that is the source or lies inside it (compared after
//   resolving the links of both parent folders);
// - reports its progress and stops when cancelled (see setProgress, setCancelFlag);
// - returns a Result that keeps the errno and the path of the step that failed.
//
// A copy is built under a hidden staging name (see StagingName) beside the
// destination and only takes the destination's name once it is complete and on
// disk (renameat2 with RENAME_NOREPLACE), so a failed or cancelled copy leaves
// nothing behind. Its files are written without waiting for the disk; once all
// are written, one sync of the file system makes them durable, and after the
// rename a sync of the destination's folder makes the name durable. A move
// is one rename; across file systems (EXDEV) it is a copy, then a comparison of
// the copy with the source byte for byte, then the removal of exactly the source
// entries that were copied and are unchanged since (each held in a private
// folder and checked there against its copy, so a newer version renamed over
// its name, or the entry rewritten in place, is never the one removed): an entry
// that appeared or changed in the source after it was copied stays there, and
// so does one that cannot be removed (see Result::leftAtSource).
//
// An instance is used by one thread at a time; the cancel flag may be set from
// any thread.
class FileOps {
public:
    // The system calls an operation is built of; a fault hook can fail any of them.
    enum class Step {
        Rename,     // renameat2 of an entry to its new name
        MakeDir,    // creation of a folder of a copy
        CreateFile, // exclusive creation of a file of a copy
        Write,      // writing a piece of a copied file
        Sync,       // making a finished copy durable (its file system, then the folder of its final name)
        MakeLink,   // creation of a symbolic link of a copy
        Read,       // reading a source entry (files, folders, links, attributes)
        Remove,     // removal of an entry (file, link or empty folder); a checked removal (see removeTwins)
                    // asks before it holds the entry, and again, on its held path, before the held entry goes
    };

    struct Progress {
        std::uint64_t filesDone = 0;
        std::uint64_t filesTotal = 0;
        std::uint64_t bytesDone = 0;
        std::uint64_t bytesTotal = 0;
        std::filesystem::path current; // the entry being worked on
    };

    // A source entry that a move across file systems left in place although the
    // move succeeded: it appeared or changed after the copy (error 0), or it could
    // not be removed (its errno).
    struct LeftEntry {
        std::filesystem::path path;
        int error = 0;
    };

    struct Result {
        bool ok = false;
        bool cancelled = false;              // stopped by the cancel flag (error is ECANCELED)
        int error = 0;                       // errno of the failed step, 0 on success
        Step step = Step::Read;              // the failed step
        std::filesystem::path path;          // the entry the failed step worked on
        std::filesystem::path target;        // on success: the final path
        std::vector<LeftEntry> leftAtSource; // on success of a move: what stayed at the source
        // "<path>: <errno text>", or "" on success.
        std::string message() const;
    };

    // Called before each system call of the step on the path; a non-zero return
    // fails the step with that errno instead of calling the system. Tests use it
    // to inject EXDEV, ENOSPC, EACCES and the like at chosen steps.
    using FaultHook = std::function<int(Step step, const std::filesystem::path& path)>;
    using ProgressCallback = std::function<void(const Progress&)>;

    FileOps() = default;

    // Called from the operation's thread at its start, before and after each entry
    // and while large files are copied.
    void setProgress(ProgressCallback callback) { m_progress = std::move(callback); }
    // The operation stops at its next entry or piece once *flag is true.
    void setCancelFlag(const std::atomic<bool>* flag) { m_cancel = flag; }
    void setFaultHook(FaultHook hook) { m_fault = std::move(hook); }
    // Called on a move across file systems once the copy is verified and on
    // disk, just before the source's entries go (a journal notes the step here).
    // A non-zero errno fails the move at that point: the copy goes, the source stays.
    void setBeforeSourceRemoval(std::function<int()> hook) { m_beforeSourceRemoval = std::move(hook); }

    // Gives the entry `from` the name `newName` in its own folder. The name must be
    // a single path component (no "/", not "." or "..", not empty): EINVAL.
    Result rename(const std::filesystem::path& from, const std::string& newName);

    // Moves the entry `from` to the full path `to` (the parent of `to` must exist).
    Result move(const std::filesystem::path& from, const std::filesystem::path& to);

    // Copies the entry `from` (a file, link or whole folder) to the full path `to`.
    Result copy(const std::filesystem::path& from, const std::filesystem::path& to);

    // Removes the entry and, for a folder, everything below it. An entry for which
    // `spare` answers true is left in place with everything below it (and so are the
    // folders above it, which are not empty then); the result is still a success.
    // Removal goes on past an entry that cannot be removed and reports the first
    // failure. Cancelling stops it where it is (removed entries stay removed).
    Result remove(const std::filesystem::path& path,
                  const std::function<bool(const std::filesystem::path&)>& spare = {});

    // Finishes a move that was cut off while it removed its source: syncs the
    // file system of `to`, then removes each entry with and below `from` that
    // `to` holds alike (same type, bytes and link text). An entry that differs
    // or is missing at `to` stays, with the folders above it, and is listed in
    // the result's leftAtSource; so does one that `to` holds as the very same
    // file (one device and inode). `from` and `to` must not be one folder, or
    // one inside the other, by their real paths (EINVAL). Each entry goes only
    // as what was checked: held in a private folder under its own name, compared
    // with its twin byte for byte, then removed, else put back (see
    // FileOps::Walk::removeChecked); what a killed removal left held there is put
    // back first (see settleHeld). An entry for which `spare` answers true stays
    // too, unlisted. It reports its progress, and a cancel stops it where it is.
    Result removeTwins(const std::filesystem::path& from, const std::filesystem::path& to,
                       const std::function<bool(const std::filesystem::path&)>& spare = {});

    // Where the twin of an entry is (empty when it has none).
    using TwinOf = std::function<std::filesystem::path(const std::filesystem::path& entry)>;
    // Settles what the removals of processes that are gone left held in the folder (see removeTwins): each
    // held entry gets its name back; when another entry took that name meanwhile, it goes as a
    // byte-identical twin of the entry `twinOf` names for it, else it takes a free "<stem>(<n>)<extension>".
    // Never left hidden: the result lists the entries that stayed under another name (or, when they could
    // not be moved, held).
    std::vector<LeftEntry> settleHeld(const std::filesystem::path& folder, const TwinOf& twinOf = {});

    // Whether the entries `a` and `b` are one, or one lies inside the other, judged on their real paths
    // (every link resolved, also the entries' own names); also when either cannot be resolved.
    static bool OneInsideTheOther(const std::filesystem::path& a, const std::filesystem::path& b);

    // Makes the names in the folder durable (entries renamed into or out of it
    // survive a power loss once this succeeds).
    Result syncFolder(const std::filesystem::path& folder);

    // Whether the entries `a` and `b` are alike at every depth: the same types
    // and names, the same bytes and link texts. Changes nothing.
    bool alike(const std::filesystem::path& a, const std::filesystem::path& b);

    // Moves the entry to the user's trash ($XDG_DATA_HOME/Trash, the freedesktop
    // layout): the entry goes to "files" under a free name, with a ".trashinfo"
    // record of its original path and the time in "info". An entry on another
    // file system is moved as a copy (see move). The result's target is the
    // entry's place in the trash.
    Result trash(const std::filesystem::path& path);

    // The path of an entry made absolute, without "." or ".." steps and without
    // a trailing separator, so that its folder and its own name can be told apart.
    static std::filesystem::path EntryPath(const std::filesystem::path& path);

    // Whether the entry itself is there: a link counts as an entry and is not followed.
    static bool EntryExists(const std::filesystem::path& path);

private:
    struct Walk;
    // What a copied source entry was when it was copied.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        mode_t type = 0;
        off_t size = 0;
        std::int64_t modifiedNs = 0;
        bool operator==(const Identity&) const = default;
    };
    using CopiedEntries = std::map<std::filesystem::path, Identity>;

    int fault(Step step, const std::filesystem::path& path) const;
    bool cancelled() const;
    void report(const Progress& progress) const;

    Result checkedDestination(const std::filesystem::path& from, const std::filesystem::path& to) const;
    Result transfer(const std::filesystem::path& from, const std::filesystem::path& to, bool move);
    Result copyInto(const std::filesystem::path& from, const std::filesystem::path& to, Progress& progress,
                    CopiedEntries* copied = nullptr);
    Result place(const std::filesystem::path& from, const std::filesystem::path& to);
    // Syncs the file system of the open folder (wholeFileSystem) or the folder
    // itself; on failure `result` names `shown` and the errno.
    bool syncOpenFolder(int folder, const std::filesystem::path& shown, bool wholeFileSystem,
                        Result& result) const;

    ProgressCallback m_progress;
    const std::atomic<bool>* m_cancel = nullptr;
    FaultHook m_fault;
    std::function<int()> m_beforeSourceRemoval;
};
