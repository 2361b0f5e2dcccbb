#pragma once

#include "FolderTransfer.h"
#include "RegUtil.h"
#include "StoreRecovery.h"

#include <QString>
#include <QStringList>

#include <optional>

class OutStream;

// The settings file in use (set by StorageLayout::GenerateDftFolder) and the
// path of the session log file (set by StorageLayout::InitLogFilePath).
extern QString g_strIniPath;
extern QString g_strLogPath;

// Where the local mail store lives and where its two path settings are kept.
//
// The settings are RootPath (the storage root without the user folder) and
// FolderPath (the default download folder), in section [PATH] of an INI file;
// "." means "not set", "UAC_CANCEL" makes the preparation fail. The new mode
// (NEWPATH 1) keeps them in "Brimvault_Client.ini" of the settings folder and
// takes older settings over once, from an older "Brimvault.ini" or from the
// registry; the old mode keeps them in "Brimvault.ini" of the settings folder
// and falls back to the registry when reading.
//
// The store: root path (the saved RootPath, else the launch root with its
// macros expanded) + "/" + user folder name; the default folder inside it is
// the saved FolderPath, else storage root + "/" + (DF or "Inbox"); the
// launch's sub-folders lie directly below the storage root.
//
// Paths are handed out with "/" separators. The launch root arrives with "\"
// in place of every "/" and is turned back here. A root that names a drive
// ("C:\Store") means nothing on this system, and any web page can start the
// program with a root of its choice: a root that names a drive, or that is not
// absolute after its macros are expanded, or holds "..", gives the default
// root and a log line. Macros: %mydocument% is the documents folder, %desktop%
// the desktop, %program% the per-user settings folder (the writable place that
// stands for the program folders here).
//
// Any local program can write the saved root too (the store component writes
// it for its callers): a saved root is judged by the same rule as the launch
// root (StoreRootRule), and one that cannot hold a store gives the default
// store, with the launch root's box, in place of the root and the default
// folder saved with it.
//
// A launch never moves a store that is in use: when the saved settings do not
// fit the launch and the saved root already holds messages, a launch root
// other than the saved one is not taken; the store stays and the user is told.
//
// Diagnostic boxes appear only in debug mode; the failure boxes and the
// notices about an older store location and a store kept in place always do
// (through ShowMessage).
class StorageLayout {
public:
    static const QString kUnset;     // "."
    static const QString kCancelled; // "UAC_CANCEL"
    static const QString kDefaultFolderName;
    static const QString kAnonymousUser;
    static constexpr int kMaxPathLength = 255;

    // log: where notes about refused launch values go (not owned; may be null).
    explicit StorageLayout(OutStream* log = nullptr);

    // A launch value that may become one folder name: empty (the folder is
    // then its parent itself), or a name without "/", "\" or a control
    // character (NUL, line feed, U+0001, ...) that is neither "." nor "..".
    static bool IsUsableFolderName(const QString& name);
    // The user folder name: RN when it is a usable, non-empty folder name;
    // otherwise the user name (UN, "Anoymous" when empty) up to its first "/",
    // which may be empty (the storage root is then the root path itself); a
    // name that is not usable gives "Anoymous".
    static QString UserFolderName(const QString& rn, const QString& un);
    // DF when it is a usable folder name, else an empty text (the default folder is then "Inbox").
    static QString FolderNameComponent(const QString& df);
    // SF split at the separator; entries that are not usable folder names are
    // dropped, an empty entry is kept (it names the storage root itself).
    static QStringList SubFolderNames(const QString& sf, const QString& separator);
    // "/" in front unless the text starts with "/"; an empty text gives "/".
    static QString NormalizeLeadingSlash(const QString& text);
    // Drops one final "/".
    static QString RemoveTrailingSlash(const QString& text);

    // ---- settings of the preparation ----

    void SetUseNewPath(bool useNewPath) { m_useNewPath = useNewPath; }
    bool UseNewPath() const { return m_useNewPath; }
    void SetRemakeFolders(bool remake) { m_remakeFolders = remake; }
    void SetDebug(bool debug) { m_debug = debug; }
    // Also turned on by [SETTING] DEBUGMODE=1 of the new-mode settings file.
    bool Debug() const { return m_debug; }
    // Names that are not usable folder names are dropped (and logged).
    void SetSubFolders(const QStringList& names);
    const QStringList& SubFolders() const { return m_subFolders; }
    // The launch root (as the launch gives it), user folder name and DF, used again by ApplyRootPath.
    void SetLaunchValues(const QString& launchRootPath, const QString& rootName, const QString& folderName);
    const QString& LaunchRootPath() const { return m_launchRootPath; }
    const QString& RootName() const { return m_rootName; }
    const QString& FolderName() const { return m_folderName; }

    // ---- preparation ----

    // Makes the settings folder and sets g_strLogPath to its "Brimvault_Log.txt",
    // deleting a file of that name left by an earlier run.
    void InitLogFilePath();

    // Chooses the settings file, derives the store from the saved settings and
    // the launch values, saves both settings and makes the folders. rootPath may
    // use "\" or "/" separators. A user name that is not a usable folder name
    // counts as "Anoymous", such a folder name as empty ("Inbox"). FALSE when a
    // saved value is "UAC_CANCEL", a folder cannot be made, or anything else
    // goes wrong on the way.
    bool GenerateDftFolder(const QString& rootPath, const QString& userName, const QString& folderName);
    // Forgets the saved settings (both set to ".", the settings file deleted)
    // and prepares the store again from the launch values.
    bool ApplyRootPath();

    // The storage root (user folder included) and the default folder as derived.
    const QString& RootPath() const { return m_rootPath; }
    const QString& DefaultFolderPath() const { return m_defaultFolderPath; }
    // The default download folder and the folder downloads go to; both are set
    // to the default folder by the preparation.
    const QString& SelectedDftFolderPath() const { return m_selectedDftFolderPath; }
    void SetSelectedDftFolderPath(const QString& path) { m_selectedDftFolderPath = path; }
    const QString& SelectedFolderPath() const { return m_selectedFolderPath; }

    // What opening the saved store settled: the first preparation opens the
    // store its saved settings name before it makes anything in it, so that a
    // change a crash cut off is settled first and the saved default folder
    // follows it (nothing found when there was nothing to settle).
    const StoreRecovery::Outcome& Recovery() const { return m_recovery; }
    // The removal of a moved store's old place that the first preparation ran
    // (a move that a crash, a cancel or a busy store left unfinished), with
    // what it left; none when there was nothing to remove.
    struct OldStoreRemoval {
        StoreJournal::Entry entry;
        FileOps::Result result;
    };
    const std::optional<OldStoreRemoval>& OldStoreRemovalDone() const { return m_oldStoreRemoval; }
    // Runs that removal, e.g. under a progress with Cancel; by default at once.
    void SetOldStoreRunner(FolderTransfer::Runner runner) { m_oldStoreRunner = std::move(runner); }

    // ---- the two saved settings ----

    // From g_strIniPath when that file exists; otherwise from the registry when
    // allowRegistry is TRUE, else an empty text.
    QString GetRootFolderPath(bool allowRegistry) const;
    // From g_strIniPath when that file exists (empty for a missing key),
    // otherwise from the registry (defaultValue when missing).
    QString GetDefaultFolderPath(const QString& defaultValue) const;
    // Always into g_strIniPath (created at need), never into the registry;
    // FALSE when it could not be written, errno then says why.
    bool SetRootFolderPath(const QString& value) const;
    bool SetDefaultFolderPath(const QString& value) const;
    // TRUE when the file's [PATH] FolderPath is a valid path of more than 2 characters.
    bool CheckIniPaths(const QString& iniPath, bool mustExist) const;

    // ---- paths ----

    // FALSE when the path holds any of \ ? * < > | " or NUL ("\" is not a
    // separator here: a path that has one comes from another system).
    static bool CheckFilePathValidate(const QString& path);
    // An empty path gives the documents folder + "/Quenfold/XBrimvault";
    // otherwise the first macro found (%program%, %mydocument%, %desktop%, then
    // the same names between "$") is replaced wherever it occurs.
    static QString ExpandPathMacros(const QString& path);
    // The launch root with "/" separators and its macros expanded; a root that
    // names a drive, is not a usable root path or cannot hold a store (see
    // StoreRootRule) gives the default root (and a log line; refusal, when
    // given, receives the reason of the last kind).
    QString ResolveLaunchRoot(const QString& launchRootPath, QString* refusal = nullptr) const;
    // True for "C:" and "C:\..." / "C:/..." (any drive letter).
    static bool IsDriveLetterPath(const QString& path);
    // The text before the last "/"; empty when there is none.
    static QString GetParentPath(const QString& path);
    // A file or folder of that path exists.
    static bool FileExists(const QString& path);
    // Makes the folder and its missing parents. A path of more than 255
    // characters is refused with a box. Returns whether the folder exists
    // afterwards; when it does not, reason (when given) says why.
    static bool MakeDirectoryTree(const QString& path, bool remake, QString* reason = nullptr);

    // The settings folder (old-mode INI, log file) and the files in it.
    static QString SettingsFolder();
    static QString NewModeIniPath();
    static QString OldModeIniPath();
    // Where older settings files may lie, in the order they are tried.
    static QStringList OlderIniCandidates();
    // Scratch folder of the page converter's images.
    static QString ImagesFolder();
    // The store root older versions used by default; their settings are not carried over.
    static QString OldDefaultRoot();

private:
    bool Prepare(const QString& rootPath, const QString& userName, const QString& folderName);
    bool PrepareNewMode(const QString& rootPath, const QString& userName, const QString& folderName);
    bool PrepareOldMode(const QString& rootPath, const QString& userName, const QString& folderName);
    void ChooseNewModeSettings(QString& noticeRoot);
    bool DeriveNewMode(const QString& rootPath, const QString& userName, const QString& folderName,
                       bool useSaved, QString& root);
    bool KeepStoreInUse(const QString& savedRoot, const QString& launchRoot) const;
    // ResolveLaunchRoot for a root that becomes the store's: a root that cannot
    // hold a store is named in a box, once per layout.
    QString LaunchStoreRoot(const QString& launchRootPath);
    // The saved root for the store, judged by the launch root's rule (see
    // StoreRootRule): one that cannot hold a store is named in the same box
    // and gives the default root; refused then tells that the saved default
    // folder, which goes with that root, is not to be used either.
    QString SavedStoreRoot(const QString& savedRoot, bool& refused);
    // The box that names a root that cannot hold a store (once per layout).
    void TellRootRefused(const QString& asked, const QString& path, const QString& why, const QString& root);
    bool OpenSavedStore(const QString& storeRoot);
    void RemoveOldStore(const QString& storeRoot);
    void FollowMovedFolder(const StoreJournal::Entry& entry) const;
    bool MakeFolders(const QStringList& folders, const QString& failureText) const;
    // Saves the root path and the default folder; a failure is logged (the store is usable all the same).
    void SaveStorePaths(const QString& root) const;
    bool CopyIni(const QString& source, const QString& target) const;
    void DebugBox(const QString& text, const QString& caption = QString()) const;
    void Log(const QString& text) const;

    OutStream* m_log;
    CRegUtil m_regUtil;
    bool m_useNewPath = true;
    bool m_remakeFolders = false;
    bool m_debug = false;
    QStringList m_subFolders;
    QString m_launchRootPath;
    QString m_rootName;
    QString m_folderName;
    QString m_rootPath;
    QString m_defaultFolderPath;
    QString m_selectedDftFolderPath;
    QString m_selectedFolderPath;
    bool m_storeOpened = false;
    bool m_refusalShown = false;
    StoreRecovery::Outcome m_recovery;
    std::optional<OldStoreRemoval> m_oldStoreRemoval;
    FolderTransfer::Runner m_oldStoreRunner;
};
