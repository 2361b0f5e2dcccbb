/*
 * Decides where the mail store and its settings live and creates the store's folders. From a
 * launch's root path, user folder name and folder name, plus any saved settings, Prepare derives
 * m_rootPath, m_defaultFolderPath and the selected folders. The new mode picks a settings file in
 * the platform's settings place, takes over older files or registry values, and derives up to
 * three times when saved paths do not fit the launch. The old mode uses kIniName in the settings
 * folder. Before folders are made, OpenSavedStore settles a journaled relocation or move once, and
 * the chosen paths are then saved through m_regUtil.
 */
#include "StorageLayout.h"

#include "AtomicFile.h"
#include "FolderTransfer.h"
#include "OutStream.h"
#include "PlatformPaths.h"
#include "StoreAccess.h"
#include "StoreContent.h"
#include "StoreLocks.h"
#include "StoreRelocation.h"
#include "StoreRootRule.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

// The settings file of this run. ChooseNewModeSettings or PrepareOldMode sets it, and every
// saved-path load and save below reads it, so it must be set first.
QString g_strIniPath;
// Set by InitLogFilePath.
QString g_strLogPath;

namespace {

const QString kSettingSection = QStringLiteral("SETTING");
const QString kDebugKey = QStringLiteral("DEBUGMODE");
const QString kIniName = QStringLiteral("Brimvault.ini");
// kIniMode is used when the file at g_strIniPath exists, kRegistryMode otherwise, where allowed.
constexpr int kIniMode = 1;
constexpr int kRegistryMode = 0;

// base + "/" + name; with addOnlyWhenMissing no "/" is added after a base that ends in one.
QString appendName(const QString& base, const QString& name, bool addOnlyWhenMissing) {
    // Example: base "/r" or "/r/" with name "kim" gives "/r/kim" when addOnlyWhenMissing is set.
    if (addOnlyWhenMissing && base.endsWith(QLatin1Char('/')))
        return base + name;
    return base + QLatin1Char('/') + name;
}

bool isSet(const QString& saved) {
    // kUnset is what ApplyRootPath and the mismatch clearing save, so it reads as no saved value,
    // as does an empty text.
    return !saved.isEmpty() && saved != StorageLayout::kUnset;
}

} // namespace

const QString StorageLayout::kUnset = QStringLiteral(".");
const QString StorageLayout::kCancelled = QStringLiteral("UAC_CANCEL");
const QString StorageLayout::kDefaultFolderName = QStringLiteral("Inbox");
const QString StorageLayout::kAnonymousUser = QStringLiteral("Anoymous");

// m_log may be null; Log then writes nothing.
StorageLayout::StorageLayout(OutStream* log) : m_log(log) {}

// ---- launch values ----

bool StorageLayout::IsUsableFolderName(const QString& name) {
    // A control character (a line feed, U+0001) would end up in a folder name
    // that listings, logs and the tree show broken.
    return name.isEmpty() ||
           (!PlatformPaths::HasControlCharacter(name) && PlatformPaths::IsSafeComponent(name));
}

QString StorageLayout::UserFolderName(const QString& rn, const QString& un) {
    // rn must be non-empty, because IsUsableFolderName accepts the empty text.
    if (!rn.isEmpty() && IsUsableFolderName(rn))
        return rn;
    const QString user = un.isEmpty() ? kAnonymousUser : un;
    const qsizetype slash = user.indexOf(QLatin1Char('/'));
    // Only the part before the first "/" is kept: "kim/Dept/Org" gives "kim". An unusable result
    // falls back to kAnonymousUser.
    const QString name = slash < 0 ? user : user.left(slash);
    return IsUsableFolderName(name) ? name : kAnonymousUser;
}

QString StorageLayout::FolderNameComponent(const QString& df) {
    // An unusable name becomes empty, which the derivations replace with kDefaultFolderName.
    return IsUsableFolderName(df) ? df : QString();
}

QStringList StorageLayout::SubFolderNames(const QString& sf, const QString& separator) {
    QStringList names;
    // An empty separator keeps sf as one piece, since QString::split would split between every
    // character. Unusable pieces are dropped without a log line; empty pieces pass.
    for (const QString& piece : separator.isEmpty() ? QStringList{sf} : sf.split(separator)) {
        if (IsUsableFolderName(piece))
            names.push_back(piece);
    }
    return names;
}

QString StorageLayout::NormalizeLeadingSlash(const QString& text) {
    return text.startsWith(QLatin1Char('/')) ? text : QLatin1Char('/') + text;
}

QString StorageLayout::RemoveTrailingSlash(const QString& text) {
    // Only one slash is removed: "/a//" gives "/a/".
    return text.endsWith(QLatin1Char('/')) ? text.chopped(1) : text;
}

void StorageLayout::SetSubFolders(const QStringList& names) {
    m_subFolders.clear();
    for (const QString& name : names) {
        // Unlike SubFolderNames, a refused name is logged.
        if (IsUsableFolderName(name))
            m_subFolders.push_back(name);
        else
            Log(QStringLiteral("The sub-folder name \"%1\" is not one folder name; it is left out")
                    .arg(name));
    }
}

void StorageLayout::SetLaunchValues(const QString& launchRootPath, const QString& rootName,
                                    const QString& folderName) {
    m_launchRootPath = launchRootPath;
    m_rootName = rootName;
    m_folderName = folderName;
}

// ---- paths ----

bool StorageLayout::CheckFilePathValidate(const QString& path) {
    // "/" and ":" pass; any backslash, "?", "*", "<", ">", "|", quote or NUL fails the whole path.
    for (QChar c : path) {
        switch (c.unicode()) {
        case u'\\':
        case u'?':
        case u'*':
        case u'<':
        case u'>':
        case u'|':
        case u'"':
        case 0:
            return false;
        default:
            break;
        }
    }
    return true;
}

QString StorageLayout::ExpandPathMacros(const QString& path) {
    // An empty path stands for the default root below the documents folder.
    if (path.isEmpty())
        return PlatformPaths::Join(PlatformPaths::DocumentsDir(), QStringLiteral("Quenfold/XBrimvault"));
    const struct {
        const char* macro;
        QString (*folder)();
    } macros[] = {
        {"%program%", &PlatformPaths::ConfigDir},       {"%mydocument%", &PlatformPaths::DocumentsDir},
        {"%desktop%", &PlatformPaths::DesktopDir},      {"$program$", &PlatformPaths::ConfigDir},
        {"$mydocument$", &PlatformPaths::DocumentsDir}, {"$desktop$", &PlatformPaths::DesktopDir},
    };
    // Only the first macro found in table order is replaced, in all its occurrences. Example:
    // "%desktop%/mail" becomes the desktop folder followed by "/mail".
    for (const auto& entry : macros) {
        const QString macro = QString::fromLatin1(entry.macro);
        if (path.contains(macro))
            return QString(path).replace(macro, entry.folder());
    }
    return path;
}

QString StorageLayout::ResolveLaunchRoot(const QString& launchRootPath, QString* refusal) const {
    QString path = launchRootPath;
    // Backslashes become slashes before any test, so "D:\mail" is seen as "D:/mail".
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // This fallback, like the next one, is only logged and sets no refusal, so no message box
    // follows.
    if (IsDriveLetterPath(path)) {
        Log(QStringLiteral("The root path \"%1\" names a drive, which this system does not have; "
                           "the default root is used")
                .arg(launchRootPath));
        return ExpandPathMacros(QString());
    }
    const QString expanded = ExpandPathMacros(path);
    if (!StoreRootRule::IsUsablePath(expanded)) {
        // A relative root would put the store below whatever the current folder is.
        Log(QStringLiteral(
                "The root path \"%1\" is not an absolute path without \"..\"; the default root is used")
                .arg(launchRootPath));
        return ExpandPathMacros(QString());
    }
    // Only a place refusal is handed back through refusal, and LaunchStoreRoot shows it.
    if (const QString why = StoreRootRule::PlaceRefusal(expanded); !why.isEmpty()) {
        Log(QStringLiteral("The root path \"%1\" cannot hold a store (%2); the default root is used")
                .arg(launchRootPath, why));
        if (refusal)
            *refusal = why;
        return ExpandPathMacros(QString());
    }
    return expanded;
}

QString StorageLayout::LaunchStoreRoot(const QString& launchRootPath) {
    QString refusal;
    const QString root = ResolveLaunchRoot(launchRootPath, &refusal);
    if (!refusal.isEmpty()) {
        QString shown = launchRootPath;
        TellRootRefused(QStringLiteral("The launch asked to keep mail in"),
                        shown.replace(QLatin1Char('\\'), QLatin1Char('/')), refusal, root);
    }
    return root;
}

QString StorageLayout::SavedStoreRoot(const QString& savedRoot, bool& refused) {
    // An empty refusal means the saved root can hold a store. refused makes the callers ignore the
    // saved default folder as well.
    const QString why = StoreRootRule::Refusal(savedRoot);
    refused = !why.isEmpty();
    if (!refused)
        return savedRoot;
    const QString root = ExpandPathMacros(QString());
    Log(QStringLiteral("The saved root path \"%1\" cannot hold a store (%2); the default root is used")
            .arg(savedRoot, why));
    TellRootRefused(QStringLiteral("The saved settings keep mail in"), savedRoot, why, root);
    return root;
}

void StorageLayout::TellRootRefused(const QString& asked, const QString& path, const QString& why,
                                    const QString& root) {
    // m_refusalShown limits the box to one per StorageLayout, though the derivation may run
    // several times.
    if (m_refusalShown)
        return;
    m_refusalShown = true;
    ShowMessage(QStringLiteral("%1\n%2\nwhich cannot hold a mail store: %3.\n\nThe mail store is kept in the "
                               "default place\n%4")
                    .arg(asked, path, why, root),
                QStringLiteral("Info"), UiPrompt::Ok, UiPrompt::Information);
}

bool StorageLayout::IsDriveLetterPath(const QString& path) {
    // Example: "c:", "C:/x" and "C:\x" match; "C:x" and "1:/x" do not.
    if (path.size() < 2 || path[1] != QLatin1Char(':'))
        return false;
    const char16_t letter = path[0].unicode();
    const bool isLetter = (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
    return isLetter && (path.size() == 2 || path[2] == QLatin1Char('\\') || path[2] == QLatin1Char('/'));
}

QString StorageLayout::GetParentPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // No slash gives an empty text, and so does "/a", whose slash is at index 0.
    return slash < 0 ? QString() : path.left(slash);
}

bool StorageLayout::FileExists(const QString& path) {
    // An empty path counts as missing without asking the file system.
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool StorageLayout::MakeDirectoryTree(const QString& path, bool remake, QString* reason) {
    // The length test shows its own box; MakeFolders then shows a second one with the reason.
    if (path.size() > kMaxPathLength) {
        ShowMessage(path + g_uiMessages.MsgPathTooLong, QStringLiteral("Info"), UiPrompt::Ok,
                    UiPrompt::Information);
        if (reason)
            *reason = QStringLiteral("the path is longer than %1 characters").arg(kMaxPathLength);
        return false;
    }
    // remake skips the shortcut for an existing folder and asks MakePath again.
    if (!remake && QFileInfo(path).isDir())
        return true;
    // errno is cleared so that a failure which does not set it reads as "not a folder" rather than
    // as an older error.
    errno = 0;
    if (PlatformPaths::MakePath(path))
        return true;
    const int error = errno;
    if (reason)
        *reason = error ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("not a folder");
    return false;
}

QString StorageLayout::SettingsFolder() {
    return PlatformPaths::ConfigDir();
}

QString StorageLayout::NewModeIniPath() {
    return PlatformPaths::SettingsFile();
}

QString StorageLayout::OldModeIniPath() {
    return PlatformPaths::Join(SettingsFolder(), kIniName);
}

QStringList StorageLayout::OlderIniCandidates() {
    // The old mode's file of this system, then the place older versions used
    // below the temporary folder.
    return {OldModeIniPath(), PlatformPaths::Join(PlatformPaths::TempDir(),
                                                  QStringLiteral("Quenfold/X-Brimvault/") + kIniName)};
}

QString StorageLayout::ImagesFolder() {
    return PlatformPaths::Join(PlatformPaths::CacheDir(), QStringLiteral("Temp/Images"));
}

QString StorageLayout::OldDefaultRoot() {
    return ExpandPathMacros(QStringLiteral("%program%/TarnowellixGroupware/X-Brimvault"));
}

// ---- the two saved settings ----

QString StorageLayout::GetRootFolderPath(bool allowRegistry) const {
    // The file wins whenever it exists. The registry is read only when allowed, which
    // PrepareOldMode does and DeriveNewMode does not.
    if (FileExists(g_strIniPath))
        return m_regUtil.LoadRootPath(g_strIniPath, kIniMode);
    if (allowRegistry)
        return m_regUtil.LoadRootPath(g_strIniPath, kRegistryMode);
    return QString();
}

QString StorageLayout::GetDefaultFolderPath(const QString& defaultValue) const {
    if (FileExists(g_strIniPath))
        return m_regUtil.LoadFolderPath(defaultValue, g_strIniPath, kIniMode);
    // Unlike the root, the folder falls back to the registry without a switch.
    return m_regUtil.LoadFolderPath(defaultValue, g_strIniPath, kRegistryMode);
}

bool StorageLayout::SetRootFolderPath(const QString& value) const {
    // Saves always go to the file, never to the registry.
    return m_regUtil.SaveRootPath(value, g_strIniPath, kIniMode);
}

bool StorageLayout::SetDefaultFolderPath(const QString& value) const {
    return m_regUtil.SaveFolderPath(value, g_strIniPath, kIniMode);
}

bool StorageLayout::CheckIniPaths(const QString& iniPath, bool mustExist) const {
    if (mustExist && !FileExists(iniPath)) {
        DebugBox(QStringLiteral("Not Found:") + iniPath);
        return false;
    }
    const QString root =
        CRegUtil::ReadIniString(iniPath, CRegUtil::kPathSection, CRegUtil::kRootPathName, QString());
    const QString folder =
        CRegUtil::ReadIniString(iniPath, CRegUtil::kPathSection, CRegUtil::kFolderPathName, QString());
    // A path passes with three characters or more and none of the refused ones, so kUnset and
    // empty values fail.
    const auto passes = [](const QString& path) { return CheckFilePathValidate(path) && path.size() > 2; };
    // A failing root only shows a debug box; the folder alone decides the result.
    if (!passes(root))
        DebugBox(QStringLiteral("[Fail] CheckFilePathValidate:") + root);
    if (!passes(folder)) {
        DebugBox(QStringLiteral("[Fail] CheckFilePathValidate:") + folder);
        return false;
    }
    return true;
}

// ---- preparation ----

void StorageLayout::InitLogFilePath() {
    const QString folder = SettingsFolder();
    MakeDirectoryTree(folder, false);
    // Each run's log starts fresh: an existing file is removed.
    g_strLogPath = PlatformPaths::Join(folder, QStringLiteral("Brimvault_Log.txt"));
    if (FileExists(g_strLogPath))
        QFile::remove(g_strLogPath);
}

bool StorageLayout::GenerateDftFolder(const QString& rootPath, const QString& userName,
                                      const QString& folderName) {
    try {
        QString user = userName;
        // Failing names are replaced and logged rather than refused, so preparation goes on.
        if (!IsUsableFolderName(user)) {
            Log(QStringLiteral("The user folder name \"%1\" is not one folder name; \"%2\" is used")
                    .arg(userName, kAnonymousUser));
            user = kAnonymousUser;
        }
        QString folder = folderName;
        if (!IsUsableFolderName(folder)) {
            Log(QStringLiteral("The folder name \"%1\" is not one folder name; \"%2\" is used")
                    .arg(folderName, kDefaultFolderName));
            // The empty folder name makes the derivations use kDefaultFolderName.
            folder.clear();
        }
        return Prepare(rootPath, user, folder);
    } catch (const std::exception& error) {
        Log(QStringLiteral("Preparing the store failed: ") + QString::fromLocal8Bit(error.what()));
    } catch (...) {
        Log(QStringLiteral("Preparing the store failed"));
    }
    return false;
}

bool StorageLayout::ApplyRootPath() {
    DebugBox(QStringLiteral("RootPath:%1\nRootName:%2\nFolderName:%3")
                 .arg(m_launchRootPath, m_rootName, m_folderName));
    // The launch's values replace the saved ones: both settings are cleared and the file is
    // removed, so the derivation starts from m_launchRootPath.
    SetRootFolderPath(kUnset);
    SetDefaultFolderPath(kUnset);
    if (FileExists(g_strIniPath))
        QFile::remove(g_strIniPath);
    return GenerateDftFolder(m_launchRootPath, m_rootName, m_folderName);
}

bool StorageLayout::Prepare(const QString& rootPath, const QString& userName, const QString& folderName) {
    // m_useNewPath picks the mode; each mode sets g_strIniPath before reading settings.
    if (m_useNewPath)
        return PrepareNewMode(rootPath, userName, folderName);
    return PrepareOldMode(rootPath, userName, folderName);
}

// Picks the settings file of this run (g_strIniPath) and takes older settings
// into it before anything is derived. noticeRoot becomes the older settings'
// root when they point at the old default location and are left behind.
void StorageLayout::ChooseNewModeSettings(QString& noticeRoot) {
    g_strIniPath = NewModeIniPath();
    const QStringList candidates = OlderIniCandidates();
    const bool ownPasses = CheckIniPaths(g_strIniPath, true);
    QString chosen;
    // Every candidate is checked, even after one was chosen, so each shows its debug boxes; the
    // first one that passes is taken.
    for (const QString& candidate : candidates) {
        if (CheckIniPaths(candidate, true) && chosen.isEmpty())
            chosen = candidate;
    }
    // A passing own file needs nothing from older settings.
    if (ownPasses)
        return;
    if (!chosen.isEmpty()) {
        const QString oldRoot =
            CRegUtil::ReadIniString(chosen, CRegUtil::kPathSection, CRegUtil::kRootPathName, QString());
        if (oldRoot.isEmpty())
            return;
        // Older settings pointing at the old default place are not taken over; noticeRoot makes
        // PrepareNewMode name the old and new places.
        if (oldRoot.compare(OldDefaultRoot(), Qt::CaseInsensitive) == 0) {
            noticeRoot = oldRoot;
            return;
        }
        const QString copyText = QStringLiteral("CopyFile %1 -> %2").arg(chosen, g_strIniPath);
        if (CopyIni(chosen, g_strIniPath)) {
            DebugBox(QStringLiteral("Success ") + copyText);
        } else {
            DebugBox(QStringLiteral("Fail ") + copyText);
            // When the copy fails, the older file itself becomes this run's settings file.
            g_strIniPath = chosen;
        }
        return;
    }
    // With no usable file, the registry values are written into the new file, but only when the
    // folder passes CheckFilePathValidate.
    const QString root = m_regUtil.LoadRootPath(QString(), kRegistryMode);
    const QString folder = m_regUtil.LoadFolderPath(QStringLiteral(""), QString(), kRegistryMode);
    if (CheckFilePathValidate(folder)) {
        SetRootFolderPath(root);
        SetDefaultFolderPath(folder);
        DebugBox(QStringLiteral("Copy Folder Info From Reg %1 / %2").arg(root, folder));
    }
}

bool StorageLayout::CopyIni(const QString& source, const QString& target) const {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    // A read error leaves the target untouched.
    if (in.error() != QFileDevice::NoError)
        return false;
    PlatformPaths::MakePath(GetParentPath(target));
    // The target is written whole by AtomicFile, and only a return value of 0 counts as copied.
    return AtomicFile::WriteWhole(PlatformPaths::ToFs(target),
                                  std::string_view(bytes.constData(), std::size_t(bytes.size()))) == 0;
}

// One derivation of the root path, the storage root and the default folder.
// useSaved FALSE ignores the saved settings. FALSE for a saved "UAC_CANCEL".
bool StorageLayout::DeriveNewMode(const QString& rootPath, const QString& userName, const QString& folderName,
                                  bool useSaved, QString& root) {
    // With useSaved false both saved values are ignored, which is how the third pass derives from
    // the launch values alone.
    const QString savedRoot = useSaved ? GetRootFolderPath(false) : QString();
    if (savedRoot == kCancelled)
        return false;
    bool savedRefused = false;
    root = isSet(savedRoot) ? SavedStoreRoot(savedRoot, savedRefused) : LaunchStoreRoot(rootPath);
    // Example: no saved root, launch root "/m" and user "kim" give m_rootPath "/m/kim" and the
    // default folder "/m/kim/Inbox".
    m_rootPath = appendName(root, userName, true);
    // A refused saved root also drops the saved folder, which may lie below it.
    const QString savedFolder = useSaved && !savedRefused ? GetDefaultFolderPath(kUnset) : QString();
    if (savedFolder == kCancelled)
        return false;
    m_defaultFolderPath =
        isSet(savedFolder)
            ? savedFolder
            : appendName(m_rootPath, folderName.isEmpty() ? kDefaultFolderName : folderName, true);
    return true;
}

// A saved store that already holds messages is not moved by a launch (any web
// page can start one, with either settings mode): TRUE when savedRoot names
// such a store and the launch asks for another root; the user is told. A
// saved root that cannot hold a store is never looked through.
bool StorageLayout::KeepStoreInUse(const QString& savedRoot, const QString& launchRoot) const {
    // Each of these ends the check without a message: no saved store, a saved root that cannot
    // hold one, the same root after cleanPath, or no messages anywhere in its tree.
    if (!isSet(savedRoot) || !StoreRootRule::Refusal(savedRoot).isEmpty() ||
        QDir::cleanPath(launchRoot) == QDir::cleanPath(savedRoot) ||
        !StoreContent::HoldsMessages(PlatformPaths::ToFs(savedRoot), StoreContent::Depth::Tree))
        return false;
    Log(QStringLiteral("The store in %1 holds messages; the launch's root %2 is not used")
            .arg(savedRoot, launchRoot));
    ShowMessage(QStringLiteral("The mail store stays in\n%1\n\nThe launch asked to keep mail in\n%2\n"
                               "which is not used: the store above already holds messages.")
                    .arg(savedRoot, launchRoot),
                QStringLiteral("Info"), UiPrompt::Ok, UiPrompt::Information);
    return true;
}

bool StorageLayout::PrepareNewMode(const QString& rootPath, const QString& userName,
                                   const QString& folderName) {
    DebugBox(QStringLiteral("[UseNewPath Mode On]"));
    QString noticeRoot;
    // The settings file must be chosen before anything is read, since every load uses
    // g_strIniPath.
    ChooseNewModeSettings(noticeRoot);
    // The settings file can turn m_debug on but never off.
    if (!m_debug && CRegUtil::ReadIniString(g_strIniPath, kSettingSection, kDebugKey, QStringLiteral("0")) ==
                        QLatin1String("1"))
        m_debug = true;
    DebugBox(QStringLiteral("INI Path: ") + g_strIniPath);

    QString root;
    // This first derivation only opens the saved store, so that a relocation is settled before the
    // loop derives again from the settings it may have changed.
    if (DeriveNewMode(rootPath, userName, folderName, true, root))
        OpenSavedStore(m_rootPath);

    // Saved settings that do not fit the launch are cleared and derived again;
    // when clearing them did not take (the file cannot be written), the third
    // pass derives from the launch values alone.
    for (int pass = 0; pass < 3; ++pass) {
        // Passes 0 and 1 use the saved settings; a saved kCancelled ends preparation with false.
        if (!DeriveNewMode(rootPath, userName, folderName, pass < 2, root))
            return false;
        // Empty paths leave nothing to compare.
        if (m_defaultFolderPath.isEmpty() || m_rootPath.isEmpty())
            break;
        // Whole path components are compared: "/m/kimx/Inbox" is not kim's folder.
        QString mismatch;
        // Example: root "/m", m_rootPath "/m/kim" and a saved folder "/m/lee/Inbox" lie inside
        // root but not inside m_rootPath, so the second mismatch applies.
        if (!PlatformPaths::IsSameOrInside(m_defaultFolderPath, root))
            mismatch =
                QStringLiteral("Find MissMatch\nR_Path:%1\nD_Path=%2\nClear Saved Default Folder Path..")
                    .arg(root, m_defaultFolderPath);
        else if (!PlatformPaths::IsSameOrInside(m_defaultFolderPath, m_rootPath))
            mismatch = QStringLiteral("Find MissMatch\nSaved Default Folder:%1\nInput User Name=%2\n"
                                      "Clear Saved Default Folder Path..")
                           .arg(m_defaultFolderPath, userName);
        if (mismatch.isEmpty())
            break;
        DebugBox(mismatch, QStringLiteral("GenerateDftFolder"));
        // Clearing the saved settings would move the store to the launch's root:
        // a store in use stays, and this launch's user gets the default folder below it.
        if (pass == 0 && KeepStoreInUse(GetRootFolderPath(false), ResolveLaunchRoot(rootPath))) {
            m_defaultFolderPath =
                appendName(m_rootPath, folderName.isEmpty() ? kDefaultFolderName : folderName, true);
            break;
        }
        // Pass 0 clears both saved paths so pass 1 derives from the launch. A mismatch on pass 1
        // means the writes did not take, and pass 2 ignores the saved values.
        if (pass == 0) {
            SetRootFolderPath(kUnset);
            SetDefaultFolderPath(kUnset);
        } else {
            Log(QStringLiteral("The saved store paths could not be cleared; the launch values are used"));
        }
    }

    m_selectedDftFolderPath = m_defaultFolderPath;
    m_selectedFolderPath = m_defaultFolderPath;
    // The chosen root and default folder are saved even when they came from the launch.
    SaveStorePaths(root);

    // Shown only when older settings named the old default place; the text names that place and
    // the new default folder.
    if (!noticeRoot.isEmpty()) {
        ShowMessage(
            QStringLiteral(
                "예전 버전의 메일 저장 경로\r\n%1 \r\n\r\n 새로운 메일 저장경로는 아래와 같습니다.\r\n%2")
                .arg(noticeRoot, m_selectedFolderPath));
    }

    // The images folder is made in this mode only; each sub-folder sits directly under m_rootPath.
    QStringList folders{ImagesFolder(), m_defaultFolderPath};
    for (const QString& name : m_subFolders)
        folders.push_back(m_rootPath + QLatin1Char('/') + name);
    return MakeFolders(folders, QStringLiteral("MakeFolder Failed: "));
}

bool StorageLayout::PrepareOldMode(const QString& rootPath, const QString& userName,
                                   const QString& folderName) {
    DebugBox(QStringLiteral("[UseNewPath Mode Off]"));
    g_strIniPath = OldModeIniPath();
    DebugBox(QStringLiteral("INI Path: ") + g_strIniPath);
    const QString failureText = QStringLiteral("MakeFoler Failed: ");
    // The settings folder must exist before GetRootFolderPath reads from it or any save writes
    // there.
    if (!MakeFolders({SettingsFolder()}, failureText))
        return false;

    const QString savedRoot = GetRootFolderPath(true);
    if (savedRoot == kCancelled)
        return false;
    bool savedRefused = false;
    QString root = isSet(savedRoot) ? SavedStoreRoot(savedRoot, savedRefused) : LaunchStoreRoot(rootPath);
    if (!isSet(savedRoot)) {
        // This mode's settings name no store yet; the new mode's settings may name one in use.
        const QString newModeRoot = CRegUtil::ReadIniString(NewModeIniPath(), CRegUtil::kPathSection,
                                                            CRegUtil::kRootPathName, QString());
        // root is still the launch's root here, so a store in use named by the new mode's file is
        // kept.
        if (KeepStoreInUse(newModeRoot, root))
            root = newModeRoot;
    }
    // In this mode a "/" is added even after a root that ends in one.
    m_rootPath = appendName(root, userName, false);
    // OpenSavedStore acts once per object, so the recursive call reads the settings the relocation
    // wrote and then goes on without returning here.
    if (OpenSavedStore(m_rootPath))
        return PrepareOldMode(rootPath, userName, folderName); // with the relocated store's settings
    // A refused saved root makes the folder kUnset, so it is derived below m_rootPath.
    const QString savedFolder = savedRefused ? kUnset : GetDefaultFolderPath(kUnset);
    if (savedFolder == kCancelled)
        return false;
    m_defaultFolderPath =
        isSet(savedFolder)
            ? savedFolder
            : appendName(m_rootPath, folderName.isEmpty() ? kDefaultFolderName : folderName, false);
    m_selectedDftFolderPath = m_defaultFolderPath;
    m_selectedFolderPath = m_defaultFolderPath;

    QStringList folders{m_defaultFolderPath};
    for (const QString& name : m_subFolders)
        folders.push_back(m_rootPath + QLatin1Char('/') + name);
    if (!MakeFolders(folders, failureText))
        return false;
    // Unlike the new mode, the paths are saved only after the folders are made.
    SaveStorePaths(root);
    return true;
}

// Once, before anything is made in the store: a store that does not exist
// yet has nothing to settle. The lock is not waited for: a store busy
// elsewhere has a change under way, not a cut-off one. A relocation that
// was whole at the old place makes the settings name the new one, which is
// opened in turn; a moved store's old place that is still to go goes then.
// TRUE when the relocation changed the settings.
bool StorageLayout::OpenSavedStore(const QString& storeRoot) {
    // Later calls return false at once, so a store is settled at most once per StorageLayout.
    if (m_storeOpened)
        return false;
    m_storeOpened = true;
    bool relocated = false;
    QString root = storeRoot;
    QString inUse = storeRoot;
    // At most two stores are opened: the saved one, then the new place a relocation names; a
    // missing folder ends the loop.
    for (int opening = 0; opening < 2 && !root.isEmpty() && FileExists(root); ++opening) {
        {
            // The StoreAccess lives only in this block, so its lock is released before the new
            // place is opened or the old one is removed. A zero wait does not block on a busy
            // store.
            const StoreAccess store(root, std::chrono::milliseconds(0), true);
            m_recovery = store.recovery();
        }
        inUse = root;
        root.clear();
        const StoreJournal::Entry& entry = m_recovery.entry;
        // An unfinished recovery leaves the settings as they are.
        if (!m_recovery.finished)
            break;
        if (entry.what == StoreJournal::What::Move)
            FollowMovedFolder(entry);
        // An entry that is not a relocation changes no settings.
        if (!entry.relocation())
            break;
        // Saved before the old store goes, so that the settings always name a whole store.
        if (!SetRootFolderPath(QString::fromStdString(entry.rootSetting)) ||
            !SetDefaultFolderPath(QString::fromStdString(entry.folderSetting))) {
            Log(QStringLiteral("The relocated store's paths could not be saved in ") + g_strIniPath);
            break;
        }
        relocated = true;
        if (m_recovery.opensNewStore)
            root = PlatformPaths::FromFs(entry.to);
    }
    // inUse is the last store opened, whose journal may still name an old place to remove.
    RemoveOldStore(inUse);
    return relocated;
}

// The old place of a store that was moved, when it is still to go: under both
// stores' locks (not waited for), with the progress and Cancel of the runner.
void StorageLayout::RemoveOldStore(const QString& storeRoot) {
    const std::filesystem::path root = PlatformPaths::ToFs(storeRoot);
    const std::optional<StoreJournal::Entry> entry = StoreRelocation::PendingRemoval(root);
    if (!entry)
        return;
    // The old place's lock only while it still has its lock file: it is never made again.
    const StoreLocks locks({storeRoot}, {PlatformPaths::FromFs(entry->from)}, std::chrono::milliseconds(0));
    if (!locks.locked())
        return;
    // The entry is kept together with what StoreRelocation::RemoveOldStore returns when run with
    // m_oldStoreRunner.
    m_oldStoreRemoval =
        OldStoreRemoval{*entry, StoreRelocation::RemoveOldStore(*entry, root, m_oldStoreRunner)};
}

// The saved default folder follows a finished move of a folder that holds it.
void StorageLayout::FollowMovedFolder(const StoreJournal::Entry& entry) const {
    const QString saved = GetDefaultFolderPath(kUnset);
    if (!isSet(saved))
        return;
    const std::optional<std::filesystem::path> moved =
        FolderTransfer::PathAfterMove(PlatformPaths::ToFs(saved), entry.from, entry.to);
    // A result without a value leaves the saved folder as it is; a failed save is only logged.
    if (moved && !SetDefaultFolderPath(PlatformPaths::FromFs(*moved)))
        Log(QStringLiteral("The default folder's new place could not be saved in ") + g_strIniPath);
}

bool StorageLayout::MakeFolders(const QStringList& folders, const QString& failureText) const {
    for (const QString& folder : folders) {
        QString reason;
        // The first failure stops the rest; folders made before it stay.
        if (!MakeDirectoryTree(folder, m_remakeFolders, &reason)) {
            Log(failureText + folder + QStringLiteral(" (") + reason + QLatin1Char(')'));
            ShowMessage(failureText + folder + QLatin1Char('\n') + reason, QStringLiteral("Warning"),
                        UiPrompt::Ok, UiPrompt::Warning);
            return false;
        }
    }
    return true;
}

void StorageLayout::SaveStorePaths(const QString& root) const {
    // The root is saved first, and both saves are tried even when one fails; one log line covers
    // either failure.
    const bool savedRoot = SetRootFolderPath(root);
    if (!SetDefaultFolderPath(m_defaultFolderPath) || !savedRoot)
        Log(QStringLiteral("The store paths could not be saved in ") + g_strIniPath);
}

void StorageLayout::DebugBox(const QString& text, const QString& caption) const {
    // Shown only while m_debug is on, which the settings file's DEBUGMODE "1" can turn on.
    if (m_debug)
        ShowMessage(text, caption);
}

void StorageLayout::Log(const QString& text) const {
    if (m_log)
        m_log->WriteLine(text.toStdString());
}
