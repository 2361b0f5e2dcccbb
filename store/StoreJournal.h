#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The journal of one store change that takes more than one step (a folder
// moved or copied with its .idx side file, a relocation of the whole store):
// what it does, from where, to where and how far it got. It is written durably
// before the first change and removed once the change is complete, so a
// journal found when the store is opened names a change that a crash or kill
// cut off (see StoreRecovery).
//
// The file ".brimvault.journal" lives in the store's root beside the lock
// file, and is written and read only while the store lock is held. A moved
// store's removal of its old place has a file of its own,
// ".brimvault.oldstore", so that other changes of the new store run beside a
// removal that is not over yet.
//
// The states and their transitions, in time order (the Step values compare
// in this order). Each row is noted (written whole and synced) at the moment
// the second column says; the change goes on to the next row, and its file
// goes when the change is complete.
//
// clang-format off
// | change       | step             | noted                                   | in                  | a start that finds it             |
// |--------------|------------------|-----------------------------------------|---------------------|-----------------------------------|
// | Move, Copy   | Folder           | before the folder goes over             | the store's journal | rolls back: of the destination    |
// |              |                  |                                         |                     | only the source's twins go        |
// | Move across  | RemovingSource   | once the copy is verified and on disk,  | the store's journal | finishes: of the source only the  |
// | file systems |                  | before the source's entries go          |                     | destination's twins go            |
// | Move, Copy   | Placed           | once the folder has its final name,     | the store's journal | finishes: the source's twins go,  |
// |              |                  | before its side file follows            |                     | the side file follows             |
// |              | (complete)       | the side file is at its place           | journal removed     |                                   |
// | Relocate*    | Folder           | before the store is copied              | the old store's     | removes the copy (its twins of    |
// |              |                  |                                         | journal             | the old store's entries)          |
// | Relocate*    | Placed           | once the copy is whole, before the      | the copy's journal  | makes the settings name the copy  |
// |              |                  | settings name it                        | (the old one stays) | and opens it: completed as below  |
// | RelocateCopy | (complete)       | the settings name the copy              | both journals gone  |                                   |
// | RelocateMove | RemovingOldStore | the settings name the new store; then   | the new store's     | removes the old store under a     |
// |              |                  | the new store's journal goes            | .brimvault.oldstore | progress with Cancel              |
// |              | (complete)       | the old store is gone (its journal and  | removal file gone   |                                   |
// |              |                  | lock file last), or what stays was told |                     |                                   |
// clang-format on
class StoreJournal {
public:
    static const char* const kFileName;        // ".brimvault.journal"
    static const char* const kRemovalFileName; // ".brimvault.oldstore"

    // A relocation moves or copies a whole store to another place, and the
    // settings then name the new place (see StoreRelocation).
    enum class What { Move, Copy, RelocateMove, RelocateCopy };
    // How far a change got, in time order (see the table above).
    enum class Step { Folder, RemovingSource, Placed, RemovingOldStore };
    struct Entry {
        What what = What::Move;
        std::filesystem::path from;
        std::filesystem::path to; // the folder's exact final path
        Step step = Step::Folder;
        // A relocation's settings: the RootPath and the FolderPath that name the new place.
        std::string rootSetting = {};
        std::string folderSetting = {};
        bool operator==(const Entry&) const = default;
        bool relocation() const { return what == What::RelocateMove || what == What::RelocateCopy; }
    };

    // The journal of the store rooted at `root` (or its removal file, see
    // above); nothing is written yet.
    explicit StoreJournal(std::filesystem::path root, const char* fileName = kFileName);
    // Removes the journal if this object wrote one: the change ended, well or not.
    ~StoreJournal();
    StoreJournal(const StoreJournal&) = delete;
    StoreJournal& operator=(const StoreJournal&) = delete;

    // Writes the entry whole and synced: 0, or the errno of the failure (the
    // change must not start then). A journal that is there already names a
    // relocation that only the program's start settles: EBUSY.
    int begin(const Entry& entry);
    // Notes the next step the same way: 0 or errno.
    int note(Step step);
    // Removes the journal this object wrote, now that the change has ended: 0,
    // or the errno of the failure (the journal may then still be there).
    int finish();
    // Leaves the journal in place for the store's next opening, which settles
    // the change (a move finished there).
    void keep() { m_written.reset(); }
    // Writes the entry whole and synced in place of a journal that is there
    // (a relocation's journal, which came along with the store's copy).
    int replace(const Entry& entry);

    // The journal a cut-off change left in the store, if any; an unreadable or
    // damaged one is reported as such.
    struct Found {
        std::optional<Entry> entry; // empty when the file could not be read whole
        std::string problem;        // why it could not ("" when it could)
    };
    static std::optional<Found> Read(const std::filesystem::path& root, const char* fileName = kFileName);
    // Removes the store's journal (or removal file): 0 or errno.
    static int Remove(const std::filesystem::path& root, const char* fileName = kFileName);

    // The file's bytes for an entry, and back; Parse answers nothing for bytes
    // that are not a whole journal.
    static std::string Format(const Entry& entry);
    static std::optional<Entry> Parse(std::string_view bytes);

private:
    std::filesystem::path m_root;
    const char* m_fileName;
    std::optional<Entry> m_written;
};
