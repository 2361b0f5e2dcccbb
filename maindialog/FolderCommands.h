#pragma once

#include "FolderTransfer.h"
#include "StoreLock.h"
#include "StoreRecovery.h"

class StoreAccess;

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The store paths the folder commands judge by; the dialog fills it from its
// members before each command and takes the default folder back afterwards.
struct FolderStorePaths {
    QString rootPath;          // the user's storage root in use
    QString defaultFolderPath; // the default folder derived from the launch values
    QString savedDefaultPath;  // the default folder in force (the saved FolderPath)
    QStringList subFolders;    // names of the protected folders directly below the root
};

// What happens to the user's folder when the storage root moves elsewhere.
enum FolderRelocationMode {
    RelocateCreateOnly = 0, // only the new root is made
    RelocateCopy = 1,       // the user's folder is copied to the new root
    RelocateMove = 2,       // the user's folder is moved to the new root
};

// The folder commands of the store (new, rename, delete, set default, copy,
// move, relocation of the root) and the rules that refuse them, on disk and in
// the saved FolderPath, without any widget. Paths use "/" and are compared after
// lexical normalisation (no "." or ".." steps, no double or trailing "/").
//
// Refusals and failures are told through ShowMessage with the reason of the
// failed step; a refusal changes neither the disk nor the settings.
class FolderCommands {
public:
    // Items of the folder tree's context menu.
    enum TreeMenuId {
        MenuRenameFolder = 4000,
        MenuNewFolder = 4001,
        MenuDeleteFolder = 4002,
        MenuCopyFolder = 4004,
        MenuCutFolder = 4005,
        MenuPasteFolder = 4006,
        MenuClearClipboard = 4007,
        MenuSetDefaultFolder = 4009,
        MenuResetDefaultFolder = 4010,
    };

    // Saves a new default folder as FolderPath; FALSE when it could not be written.
    using SaveFolderPath = std::function<bool(const QString& folderPath)>;
    using Operation = FolderTransfer::Operation;
    // Runs one file operation, e.g. under a cancellable progress dialog with the
    // given title. The default runs it at once on a fresh FileOps.
    using Runner = std::function<FileOps::Result(const QString& title, const Operation& operation)>;

    // waitForStore runs while another program keeps the store (see
    // StoreLock::WaitHook); without it a command waits without a word.
    explicit FolderCommands(FolderStorePaths paths, SaveFolderPath saveFolderPath = {}, Runner runner = {},
                            StoreLock::WaitHook waitForStore = {});

    const FolderStorePaths& paths() const { return m_paths; }

    // Tells that a store path setting could not be saved (it keeps its former
    // value): the path that was to be saved and, when known, why it failed.
    static void TellSaveFailure(const QString& path, const QString& reason = QString());

    static QString NormalizePath(const QString& path);
    static bool SamePath(const QString& a, const QString& b);
    // TRUE when `path` lies strictly below `folder`.
    static bool IsBelow(const QString& path, const QString& folder);

    bool IsProtectedFolder(const QString& path) const;

    // The tree menu items to grey for the folder `selected`; showsDefaultImage
    // tells whether its item carries the default-folder image.
    QList<int> GreyedTreeMenuItems(const QString& selected, bool showsDefaultImage,
                                   bool clipboardEmpty) const;

    // Checks a folder name or document title: FALSE after the message when it is
    // empty, holds one of \ / ? : * < > | " or a NUL, or is "." or "..".
    static bool AcceptName(const QString& name);

    // Makes a new folder "New Folder<number>" in `parent` with an exclusive
    // create and answers its path; "" after a message when none could be made.
    QString NewFolder(const QString& parent);
    // Where the numbers of new folder names come from (0 to 32767); random by default.
    void SetNameNumbers(std::function<int()> numbers) { m_nameNumbers = std::move(numbers); }

    enum class RenameResult {
        Refused,   // the name is not usable; nothing changed
        NameTaken, // a folder or file of that name exists; nothing changed
        Failed,    // the rename failed; nothing changed
        Renamed,
    };
    // Renames the folder and then its .idx; a rename of the default folder or of
    // one of its ancestors saves the new FolderPath. quietWhenTaken suppresses
    // the message for a taken name (a new folder keeping its proposed name).
    RenameResult RenameFolder(const QString& oldPath, const QString& newName, bool quietWhenTaken);

    // Asks, then deletes the folder with everything below it except the default
    // folder; .idx files go only once their folder's messages are gone. TRUE when
    // the user agreed (the disk may have changed).
    bool DeleteFolder(const QString& path);

    // Makes the folder the default folder and saves it; FALSE after a message for
    // the root or when the setting cannot be saved (the default then stays).
    bool SetDefaultFolder(const QString& path);

    // Copies or moves `source` into `destination` when that is an existing
    // folder, else to the path `destination`; then its .idx follows to the
    // folder's final name. With renameOnCollision a taken name is replaced by
    // the first name free for the folder and its .idx, otherwise it fails.
    // Moving the default folder, a protected folder, a folder onto its own place
    // and any folder into itself are refused. *placed receives the final path.
    bool CopyOrMoveFolder(const QString& source, const QString& destination, bool move,
                          bool renameOnCollision, QString* placed = nullptr);

    // The root path in use: the storage root without the user folder `userName`
    // (the storage root itself when that is empty).
    QString StoreRootPath(const QString& userName) const;

    // The settings after a relocation of the storage root, and what a move
    // leaves to do once they are saved.
    struct Relocation {
        QString rootPath;   // new RootPath
        QString folderPath; // new FolderPath ("." when the default folder is derived afresh)
        // The journaled copy or move of the store (none when only the new root is made).
        std::optional<StoreJournal::Entry> journal;
        QString oldRoot; // the old store's root, whose journal notes the relocation
        QString oldLink; // a move of a store reached through a link: that link
    };
    // Copies or moves the storage root to `chosenPath`: the user's folder (the
    // root in use, whose last component is `userName`; the root path itself
    // when that is empty) is copied there by mode and the default folder keeps
    // its place below it. A move leaves the old store in place until the new
    // settings are saved (see FinishRelocation), so that the settings never
    // name a store that is not whole. A target that is not empty, a folder
    // inside the current store, the current place itself and a place where no
    // store may be kept (see StoreRootRule) are refused.
    std::optional<Relocation> RelocateStore(const QString& chosenPath, int mode, const QString& userName);
    // Once the settings name the new place: the old store of a move goes, as
    // far as the new place holds it alike, under a progress that can be
    // cancelled. What a cancel leaves, the next start removes, while changes
    // of the new store go on meanwhile; what cannot go stays, is told with its
    // place, and the relocation is over (see StoreRelocation).
    void FinishRelocation(const Relocation& relocation);
    // Tells what the removal of a moved store's old place left (nothing after
    // a cancel); TRUE when the old place is gone or only what differs stayed.
    bool TellOldStoreRemoval(const StoreJournal::Entry& entry, const FileOps::Result& removed);
    // When the settings could not be saved: the copy of a move goes again
    // and the old store stays in use.
    void AbandonRelocation(const Relocation& relocation);

    // Opens the store: finishes or rolls back a change that a crash cut off
    // (the default folder follows a finished move) and tells what needs the
    // user's eye. Every command that changes the store does this first.
    void RecoverStore();
    // Tells what settling a store's journal did (see RecoverStore), e.g. when
    // the store was opened at start-up before the dialog was there.
    void TellRecovery(const StoreRecovery::Outcome& outcome) { tellRecovery(outcome); }

private:
    // A change goes ahead only while it holds the store's lock (a refusal is
    // told, a wait the user cancelled is not); what opening the store settled
    // is told first.
    bool opened(const StoreAccess& store, const QString& failureText);
    // A store whose own relocation still has its old place to remove (that
    // place was busy) is relocated only once that removal is over: its note
    // lives in this store and would be carried off, and the old place never
    // removed. Removes it now, under both stores' locks, and tells what stays;
    // FALSE after a box saying why when the removal is still to come.
    bool removePendingOldStore(const QString& root);
    // Tells what settling a store's journal did; the default folder follows a finished move.
    void tellRecovery(const StoreRecovery::Outcome& outcome);
    FileOps::Result run(const QString& title, const Operation& operation) const;
    FolderTransfer::Runner runner(const QString& title) const;
    // Gives the default folder paths below `from` their new place below `to`
    // and saves the one in force; FALSE when it could not be saved.
    bool followDefaultFolder(const QString& from, const QString& to);
    // Moves or copies the folder to exactly `target` with its .idx (see
    // FolderTransfer) under a progress of that title, then tells what failed;
    // a move carries the default folder paths along (and saves them).
    bool transfer(const QString& source, const QString& target, bool move, const QString& title,
                  const QString& failureText, QString* placed);

    FolderStorePaths m_paths;
    SaveFolderPath m_saveFolderPath;
    Runner m_runner;
    StoreLock::WaitHook m_waitForStore;
    std::function<int()> m_nameNumbers;
};
