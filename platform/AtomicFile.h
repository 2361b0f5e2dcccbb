#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <sys/types.h>

// A file that is written whole or not at all. The bytes go to a hidden
// temporary file beside the target; only a fully written, flushed and closed
// file is renamed to the target's name, and the folder is synced after it, so
// the new name survives a power loss too. A file that is never committed is
// removed, so a failure leaves the folder as it was; the temporary files that
// a killed run left behind are removed at the first write into their folder.
class AtomicFile {
public:
    // Whether a finished file is on disk before its name is given: Synced for
    // user data, Unsynced for a file that may be lost or come back empty after
    // a power loss (a cache that is checked when read and made again).
    enum class Durability { Synced, Unsynced };

    explicit AtomicFile(std::filesystem::path target, Durability durability = Durability::Synced);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file (exclusively, mode 0644 less the umask).
    bool open();
    // Appends bytes; false on any failure, which then sticks until the end.
    bool write(std::string_view bytes);
    // Flushes, syncs and closes the file, then renames it over the target.
    // A target that exists keeps its permission bits.
    bool commit();
    // As commit, but never replaces an existing file: fails when the target exists.
    bool commitNew();
    // As commitNew, but under the first free name of candidate(0), candidate(1), ...
    // (at most `attempts` names, all in the target's folder). Returns the index of
    // the name taken, or -1 when none was free or the file could not be finished.
    int commitNewFirstFree(const std::function<std::filesystem::path(int)>& candidate, int attempts);

    const std::filesystem::path& target() const { return m_target; }
    // errno of the first failure (EEXIST when every name was taken), 0 when none.
    int error() const { return m_error; }

    // Removes the temporary files of this class in the folder that were last
    // written over an hour ago (left by a run that was killed); files of any
    // other name stay. Returns how many were removed. onFolder, when given,
    // receives the name of every sub-folder (links not followed) met on the
    // same read, so that a caller listing the folder reads it only once.
    static int RemoveStaleTemporaries(const std::filesystem::path& folder,
                                      const std::function<void(std::string_view)>& onFolder = {});

    // Whether a name is one this class gives its temporary files.
    static bool IsTemporaryName(std::string_view name);
    // Notes that the folder holds no temporary file of this class, as its
    // owner found on a look at the whole folder: the once-per-process removal
    // of stale ones, made when a file is first written there, leaves it out.
    static void NoteSwept(const std::filesystem::path& folder);

    // Makes bytes the whole content of target (open, write, commit): 0, or the errno of the failure.
    static int WriteWhole(const std::filesystem::path& target, std::string_view bytes,
                          Durability durability = Durability::Synced);

    // Makes the names in the folder durable (a new or replaced name survives a
    // power loss): 0, or the errno of the failure.
    static int SyncFolder(const std::filesystem::path& folder);

private:
    void keepTargetMode();
    bool startWriteback();
    bool finish();
    void discard();
    bool failWith(int error);

    std::filesystem::path m_target;
    Durability m_durability;
    std::filesystem::path m_temp;
    int m_fd = -1;
    bool m_failed = false;
    int m_error = 0;
    off_t m_written = 0;       // bytes written so far
    off_t m_writebackFrom = 0; // start of the bytes whose writeback is not started yet
    bool m_writeback = true;   // false once the file system refuses to start writeback early
};
