/*
 * Carries out the mail store's folder commands on disk and keeps the default folder paths in
 * m_paths in step with them. New folder, rename, delete, copy, move and relocation first open the
 * store through StoreAccess with the paths they touch; opened() goes on only while the lock is
 * held and tells what recovery settled. Names and collisions are then checked under that lock. The
 * work goes to FolderTransfer, FolderRemoval or StoreRelocation through runner(), which wraps each
 * file operation in m_runner or runs it on a fresh FileOps. Relocation takes three calls:
 * RelocateStore journals and copies, the caller saves the settings, then FinishRelocation or
 * AbandonRelocation completes it.
 */
#include "FolderCommands.h"

#include "FolderRemoval.h"
#include "FolderTransfer.h"
#include "FreeName.h"
#include "IdxFile.h"
#include "PlatformPaths.h"
#include "StorageLayout.h"
#include "StoreAccess.h"
#include "StoreContent.h"
#include "StoreJournal.h"
#include "StoreRelocation.h"
#include "StoreRootRule.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const QString kInfo = QStringLiteral("Info");
// The characters a folder name or document title may not hold, as the refusal lists them.
const QString kForbiddenList = QStringLiteral("\\ / ? : * < > | : \"");
// The characters AcceptName actually tests, one at a time; kForbiddenList above is only the text
// the refusal shows.
const QString kForbiddenChars = QStringLiteral("\\/?:*<>|\"");

// Attempts at a free name before a new folder or a paste gives up.
constexpr int kNameAttempts = 1000;

// Formats "<path>: <reason>", for example errnoText("/m/a", EEXIST) gives "/m/a: " followed by the
// C library's text for EEXIST, decoded from the local 8-bit encoding.
QString errnoText(const QString& path, int error) {
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// TRUE when something (a symbolic link too, even a dangling one) has this name.
bool entryExists(const QString& path) {
    struct stat info;
    // lstat looks at the entry itself and never resolves a link; any failure, not only a missing
    // name, counts as absent.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// TRUE for a real folder; a link to a folder is not one.
bool isRealFolder(const QString& path) {
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

QString join(const QString& folder, const QString& name) {
    // Avoids a doubled slash, so join("/", "a") is "/a" and join("/m", "a") is "/m/a"; the name is
    // appended unchecked.
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

void tell(const QString& text) {
    // Every box from this file goes out here as information with a single OK button.
    ShowMessage(text, kInfo, UiPrompt::Ok, UiPrompt::Information);
}

void tellFailure(const QString& failureText, const FileOps::Result& result) {
    // A cancelled operation is not told, because the user stopped it; any other failure puts the
    // command's failure text and the result's message in one box.
    if (!result.cancelled)
        tell(failureText + u'\n' + QString::fromStdString(result.message()));
}

QString transferTitle(bool move) {
    return move ? QStringLiteral("File Transfer...") : QStringLiteral("File Copy...");
}

// Tells which entries a move left at its source beside the complete copy:
// entries that arrived or changed after they were copied, and entries that
// could not be removed.
// One line per entry: its path and why it stayed (its errno, else `kept`).
QString leftLines(const std::vector<FileOps::LeftEntry>& left, const QString& kept) {
    QString text;
    for (const FileOps::LeftEntry& entry : left) {
        const QString reason = entry.error ? QString::fromLocal8Bit(std::strerror(entry.error)) : kept;
        text += u'\n' + PlatformPaths::FromFs(entry.path) + QStringLiteral(": ") + reason;
    }
    return text;
}

void tellLeftBehind(const QString& source, const QString& place,
                    const std::vector<FileOps::LeftEntry>& left) {
    // %1 is the new place and %2 the source, so the listed entries are named under the place they
    // stayed in.
    tell(QStringLiteral("The folder was moved to %1. These entries stayed in %2:").arg(place, source) +
         leftLines(left, QStringLiteral("new or changed since it was copied")));
}

} // namespace

FolderCommands::FolderCommands(FolderStorePaths paths, SaveFolderPath saveFolderPath, Runner runner,
                               StoreLock::WaitHook waitForStore)
    : m_paths(std::move(paths)), m_saveFolderPath(std::move(saveFolderPath)), m_runner(std::move(runner)),
      m_waitForStore(std::move(waitForStore)) {}

bool FolderCommands::opened(const StoreAccess& store, const QString& failureText) {
    if (!store.locked()) {
        if (!store.cancelled())
            tell(failureText + u'\n' + store.refusal());
        return false;
    }
    // Reached only with the lock held, so the recovery outcome is told before the command changes
    // anything.
    tellRecovery(store.recovery());
    return true;
}

void FolderCommands::RecoverStore() {
    // Without a root path there is no store to open, so nothing is recovered or told.
    if (m_paths.rootPath.isEmpty())
        return;
    // A store busy elsewhere has a change in progress, not a cut-off one: the next command looks again.
    const StoreAccess store(m_paths.rootPath, std::chrono::milliseconds(0));
    tellRecovery(store.recovery());
}

void FolderCommands::tellRecovery(const StoreRecovery::Outcome& outcome) {
    if (!outcome.found)
        return;
    const QString from = PlatformPaths::FromFs(outcome.entry.from);
    const QString to = PlatformPaths::FromFs(outcome.entry.to);
    // Only a finished Move shifts the default folder paths; when the new saved default cannot be
    // written, that new path is named in the failure box.
    if (outcome.finished && outcome.entry.what == StoreJournal::What::Move && !followDefaultFolder(from, to))
        TellSaveFailure(m_paths.savedDefaultPath);
    if (!outcome.problem.empty())
        tell(QStringLiteral("An interrupted folder change could not be completed.\n") +
             QString::fromStdString(outcome.problem));
    // The left entries are read by outcome.finished: after a finished move they stayed at the
    // source, after an undone move they lie at the destination.
    if (outcome.left.empty())
        return;
    if (outcome.finished) {
        tellLeftBehind(from, to, outcome.left);
        return;
    }
    // The folder stayed at its source; what was found at the destination is someone else's.
    tell(QStringLiteral("An interrupted move of %1 to %2 was undone. These entries stayed in %2:")
             .arg(from, to) +
         leftLines(outcome.left, QStringLiteral("not a copy of the folder's")));
}

void FolderCommands::TellSaveFailure(const QString& path, const QString& reason) {
    // The reason line is added only when one is given, so the default argument gives a two-line
    // box.
    tell(QStringLiteral("Save Default Folder Failed.\n") + path +
         (reason.isEmpty() ? QString() : u'\n' + reason));
}

QString FolderCommands::NormalizePath(const QString& path) {
    // An empty path is returned untouched; any other goes through QDir::cleanPath, so "/m/a/../b/"
    // becomes "/m/b".
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

bool FolderCommands::SamePath(const QString& a, const QString& b) {
    // Purely lexical: two spellings that reach one folder through a link do not count as the same.
    return NormalizePath(a) == NormalizePath(b);
}

bool FolderCommands::IsBelow(const QString& path, const QString& folder) {
    const QString p = NormalizePath(path);
    const QString f = NormalizePath(folder);
    // p.size() <= f.size() rules out the folder itself. A shared prefix is not enough: for "/m/a",
    // "/m/ab" has 'b' after the prefix and is refused, while "/m/a/b" has '/'.
    if (f.isEmpty() || p.size() <= f.size() || !p.startsWith(f))
        return false;
    // After cleaning, only the root "/" ends in a slash, so any longer path starting with it lies
    // below.
    return f.endsWith(u'/') || p.at(f.size()) == u'/';
}

bool FolderCommands::IsProtectedFolder(const QString& path) const {
    // Only the named folders directly below the root are protected; a folder deeper inside one of
    // them is not.
    for (const QString& name : m_paths.subFolders) {
        if (SamePath(path, join(m_paths.rootPath, name)))
            return true;
    }
    return false;
}

QList<int> FolderCommands::GreyedTreeMenuItems(const QString& selected, bool showsDefaultImage,
                                               bool clipboardEmpty) const {
    QList<int> greyed;
    // Adds each id once, so the overlapping rules below can grey one item twice without a
    // duplicate; the list keeps the order of first greying.
    const auto grey = [&greyed](std::initializer_list<int> ids) {
        for (int id : ids) {
            if (!greyed.contains(id))
                greyed.append(id);
        }
    };
    const bool isRoot = SamePath(selected, m_paths.rootPath);
    const bool isLaunchDefault = SamePath(selected, m_paths.defaultFolderPath);
    // The root and the launch default cannot be renamed, deleted or cut; only the root also loses
    // Copy.
    if (isRoot || isLaunchDefault)
        grey({MenuRenameFolder, MenuDeleteFolder, MenuCutFolder});
    if (isRoot)
        grey({MenuCopyFolder});
    if (IsProtectedFolder(selected))
        grey({MenuRenameFolder, MenuDeleteFolder, MenuCutFolder});
    // Delete is greyed for the saved default and for any item showing the default image, even when
    // its path is not the saved one.
    if (SamePath(selected, m_paths.savedDefaultPath) || showsDefaultImage || isLaunchDefault)
        grey({MenuDeleteFolder});
    if (clipboardEmpty)
        grey({MenuPasteFolder, MenuClearClipboard});
    return greyed;
}

bool FolderCommands::AcceptName(const QString& name) {
    if (name.isEmpty()) {
        tell(g_uiMessages.MsgEnterTitle);
        return false;
    }
    // "." and ".." would name the folder itself or its parent, and a NUL cannot be carried in a
    // path handed to the C calls.
    bool forbidden = name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0));
    // Once one character matches, the || keeps the flag set for the rest of the loop.
    for (QChar c : kForbiddenChars)
        forbidden = forbidden || name.contains(c);
    if (forbidden) {
        tell(g_uiMessages.MsgInvalidTitlePrefix + kForbiddenList + g_uiMessages.MsgInvalidTitleChar);
        return false;
    }
    return true;
}

QString FolderCommands::NewFolder(const QString& parent) {
    const StoreAccess store(m_paths.rootPath, {parent}, m_waitForStore);
    if (!opened(store, QStringLiteral("New Folder Failed.")))
        return QString();
    const QString folder = NormalizePath(parent);
    // error starts at EEXIST so the loop runs at least once; it goes on only while the last mkdir
    // met an existing name, so any other error ends it at once.
    int error = EEXIST;
    QString path;
    // mkdir fails on an existing name, so two new folders never share one.
    for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
        // SetNameNumbers replaces the random source; for example, 123 gives "<parent>/New
        // Folder123".
        const int number = m_nameNumbers ? m_nameNumbers() : QRandomGenerator::global()->bounded(32768);
        path = join(folder, QStringLiteral("New Folder") + QString::number(number));
        // The length is checked before each mkdir, and the first path over the limit ends the
        // command with no folder made.
        if (path.size() > StorageLayout::kMaxPathLength) {
            tell(path + g_uiMessages.MsgPathTooLong);
            return QString();
        }
        if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
            return path;
        error = errno;
    }
    // Reached after kNameAttempts collisions or at the first other error; the box names the last
    // path tried with that errno.
    tell(QStringLiteral("New Folder Failed.\n") + errnoText(path, error));
    return QString();
}

FolderCommands::RenameResult FolderCommands::RenameFolder(const QString& oldPath, const QString& newName,
                                                          bool quietWhenTaken) {
    if (!AcceptName(newName))
        return RenameResult::Refused;
    const QString from = NormalizePath(oldPath);
    // The new name stays beside the old one, under the parent StorageLayout gives for from.
    const QString to = join(StorageLayout::GetParentPath(from), newName);
    // The lock is taken for both the old and the new path.
    const StoreAccess store(m_paths.rootPath, {from, to}, m_waitForStore);
    const QString failureText = QStringLiteral("Rename Folder Failed.");
    if (!opened(store, failureText))
        return RenameResult::Failed;
    // The .idx follows the folder and no other index may become the folder's, so its name must be free as
    // well. Looked at under the lock, after the store was opened.
    if (entryExists(to) || entryExists(IdxFile::SideFilePath(to))) {
        if (!quietWhenTaken)
            ShowMessage(g_uiMessages.MsgFolderExists);
        return RenameResult::NameTaken;
    }
    // A rename goes through transfer as a move titled "Rename", so its .idx goes along and the
    // default folder paths follow it.
    return transfer(from, to, true, QStringLiteral("Rename"), failureText, nullptr) ? RenameResult::Renamed
                                                                                    : RenameResult::Failed;
}

bool FolderCommands::DeleteFolder(const QString& path) {
    const QString folder = NormalizePath(path);
    // No is the default answer, and only Yes goes on.
    if (ShowMessage(g_uiMessages.MsgConfirmDelete, QString(), UiPrompt::YesNo, UiPrompt::Warning,
                    UiPrompt::SecondIsDefault) != UiPrompt::AnswerYes)
        return false;
    // The second question comes only when messages or indexes are found anywhere in the tree.
    if (StoreContent::HoldsMessages(PlatformPaths::ToFs(folder), StoreContent::Depth::Tree,
                                    StoreContent::Counted::MessagesAndIndexes) &&
        ShowMessage(g_uiMessages.MsgFolderNotEmpty, QString(), UiPrompt::YesNo, UiPrompt::Information,
                    UiPrompt::SecondIsDefault) != UiPrompt::AnswerYes)
        return false;
    const StoreAccess store(m_paths.rootPath, {folder}, m_waitForStore);
    // Answers true even though nothing was removed: true reports that the user agreed, not that
    // the folder is gone.
    if (!opened(store, QStringLiteral("Delete Folder Failed.")))
        return true;

    const QString kept = NormalizePath(m_paths.savedDefaultPath);
    // The warning is given only when the saved default lies at or below the folder being deleted
    // and still exists.
    const bool keepsDefault =
        !kept.isEmpty() && (kept == folder || IsBelow(kept, folder)) && entryExists(kept);
    if (keepsDefault)
        tell(g_uiMessages.MsgContainsDefaultFolder);
    // The default folder stays with its .idx (see FolderRemoval).
    const fs::path keptPath = kept.isEmpty() ? fs::path() : PlatformPaths::ToFs(kept);
    const FileOps::Result result =
        FolderRemoval(runner(QStringLiteral("File Delete...")))
            .remove(PlatformPaths::ToFs(folder),
                    [&keptPath](const fs::path& entry) { return !keptPath.empty() && entry == keptPath; });
    if (!result.ok)
        tellFailure(QStringLiteral("Delete Folder Failed."), result);
    return true;
}

bool FolderCommands::SetDefaultFolder(const QString& path) {
    if (SamePath(path, m_paths.rootPath)) {
        tell(g_uiMessages.MsgRootNotDefault);
        return false;
    }
    const QString folder = NormalizePath(path);
    // Without a saver the default changes only in memory; with one, a failed save leaves m_paths
    // unchanged.
    if (m_saveFolderPath && !m_saveFolderPath(folder)) {
        TellSaveFailure(folder);
        return false;
    }
    m_paths.savedDefaultPath = folder;
    return true;
}

bool FolderCommands::CopyOrMoveFolder(const QString& source, const QString& destination, bool move,
                                      bool renameOnCollision, QString* placed) {
    const QString from = NormalizePath(source);
    const QString to = NormalizePath(destination);
    if (move) {
        if (from == to) {
            tell(g_uiMessages.MsgCutSamePath);
            return false;
        }
        // The saved default and the protected folders may be copied but never moved.
        if (SamePath(from, m_paths.savedDefaultPath) || IsProtectedFolder(from)) {
            tell(g_uiMessages.MsgDefaultNotMovable);
            return false;
        }
    }
    // Into an existing real folder the source keeps its last component, so "/m/a" into folder
    // "/m/b" targets "/m/b/a"; a link or a missing path is taken as the target itself.
    const QString target = isRealFolder(to) ? join(to, from.mid(from.lastIndexOf(u'/') + 1)) : to;
    // Neither a folder into itself nor a cut folder back onto its own place.
    if (from == to || IsBelow(to, from) || IsBelow(target, from) || (move && target == from)) {
        tell(g_uiMessages.MsgCutSamePath);
        return false;
    }
    const QString failureText =
        move ? QStringLiteral("Move Folder Failed.") : QStringLiteral("Copy Folder Failed.");
    // The lock covers the source and the final target before any collision is checked.
    const StoreAccess store(m_paths.rootPath, {from, target}, m_waitForStore);
    if (!opened(store, failureText))
        return false;
    QString place = target;
    // A name counts as taken when either the folder name or its .idx side file exists.
    if (renameOnCollision && (entryExists(target) || entryExists(IdxFile::SideFilePath(target)))) {
        const std::optional<fs::path> free = FreeName::ForFolder(PlatformPaths::ToFs(target));
        if (!free) {
            // FreeName found no free name, and this is told as EEXIST on the original target.
            tell(failureText + u'\n' + errnoText(target, EEXIST));
            return false;
        }
        place = PlatformPaths::FromFs(*free);
    }
    return transfer(from, place, move, transferTitle(move), failureText, placed);
}

QString FolderCommands::StoreRootPath(const QString& userName) const {
    const QString root = NormalizePath(m_paths.rootPath);
    // With a user name the root in use is its last component, so the store root is its parent, for
    // example "/s/u" gives "/s".
    return userName.isEmpty() ? root : StorageLayout::GetParentPath(root);
}

std::optional<FolderCommands::Relocation> FolderCommands::RelocateStore(const QString& chosenPath, int mode,
                                                                        const QString& userName) {
    const QString chosen = NormalizePath(chosenPath);
    const QString source = NormalizePath(m_paths.rootPath);
    const QString base = StoreRootPath(userName);
    const auto canonical = [](const QString& path) {
        // canonicalFilePath resolves links and is empty for a path that does not exist; such a
        // path falls back to its lexical form.
        const QString real = QFileInfo(path).canonicalFilePath();
        return real.isEmpty() ? NormalizePath(path) : real;
    };
    const QString realChosen = canonical(chosen);
    const QString realSource = canonical(source);
    // Comparing resolved paths refuses a link that leads to the current store or into it, as well
    // as the place itself.
    if (realChosen == canonical(base) || realChosen == realSource || IsBelow(realChosen, realSource)) {
        tell(g_uiMessages.MsgSameAsCurrentFolder);
        return std::nullopt;
    }
    // The settings will name the chosen place, and the next start keeps the
    // store only where a store may be kept.
    if (const QString why = StoreRootRule::Refusal(chosen); !why.isEmpty()) {
        tell(QStringLiteral("The mail store cannot be kept in\n%1\n%2.").arg(chosen, why));
        return std::nullopt;
    }

    if (!removePendingOldStore(source))
        return std::nullopt;

    Relocation relocation;
    relocation.rootPath = chosen;
    const QString dft = NormalizePath(m_paths.savedDefaultPath);
    // For example, with base "/s", default "/s/u/in" and chosen "/n", the part after base and its
    // slash, "u/in", gives "/n/u/in"; a default outside base gives ".".
    relocation.folderPath = IsBelow(dft, base)
                                ? join(chosen, dft.mid(base.size() + (base.endsWith(u'/') ? 0 : 1)))
                                : QStringLiteral(".");

    if (mode == RelocateCopy || mode == RelocateMove) {
        const bool move = mode == RelocateMove;
        const QString failureText =
            move ? QStringLiteral("Move Folder Failed.") : QStringLiteral("Copy Folder Failed.");
        // With a user name the store goes into a folder of that name below the chosen place.
        const QString target = userName.isEmpty() ? chosen : join(chosen, userName);
        const StoreAccess store(source, {target}, m_waitForStore);
        if (!opened(store, failureText))
            return std::nullopt;
        if (entryExists(target)) {
            // An empty folder of the user's name may take the store; anything else stays untouched.
            FileOps::Result cleared;
            // cleared starts as an ENOTEMPTY failure and is replaced only for an empty real
            // folder, so any other existing entry ends the relocation untouched.
            cleared.error = ENOTEMPTY;
            cleared.path = PlatformPaths::ToFs(target);
            if (isRealFolder(target) &&
                QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
                cleared =
                    run(QString(), [&](FileOps& ops) { return ops.remove(PlatformPaths::ToFs(target)); });
            if (!cleared.ok) {
                tellFailure(failureText, cleared);
                return std::nullopt;
            }
        }
        // A store folder that is a link is relocated as the folder it leads to:
        // the settings name the new place, which must hold the messages.
        const bool linked = entryExists(source) && !isRealFolder(source);
        const QString content = linked ? realSource : source;
        // The journal entry carries the settings to be saved, so a cut-off relocation can be
        // completed from the note alone.
        const StoreJournal::Entry entry{move ? StoreJournal::What::RelocateMove
                                             : StoreJournal::What::RelocateCopy,
                                        PlatformPaths::ToFs(content),
                                        PlatformPaths::ToFs(target),
                                        StoreJournal::Step::Folder,
                                        relocation.rootPath.toStdString(),
                                        relocation.folderPath.toStdString()};
        // Begin only copies, even for a move, under a copy title; the old store stays until
        // FinishRelocation.
        const FolderTransfer::Outcome copied =
            StoreRelocation::Begin(entry, PlatformPaths::ToFs(source), runner(transferTitle(false)));
        for (const FileOps::Result& failure : copied.failures)
            tellFailure(failureText, failure);
        // Every failure is told, but only copied.done decides whether the relocation goes on.
        if (!copied.done)
            return std::nullopt;
        // FinishRelocation and AbandonRelocation work from these fields; create-only leaves
        // journal empty, so both then do nothing.
        relocation.journal = entry;
        relocation.oldRoot = source;
        relocation.oldLink = move && linked ? source : QString();
        // The caller saves both settings from the result, then finishes.
    }
    return relocation;
}

bool FolderCommands::removePendingOldStore(const QString& root) {
    const fs::path rootPath = PlatformPaths::ToFs(root);
    const std::optional<StoreJournal::Entry> pending = StoreRelocation::PendingRemoval(rootPath);
    if (!pending)
        return true;
    const QString oldPlace = PlatformPaths::FromFs(pending->from);
    const QString why =
        QStringLiteral("The store's earlier place %1 is still to be removed, and the store is relocated only "
                       "once that removal is over; the program's next start goes on with it.")
            .arg(oldPlace);
    {
        // Both the current root and the earlier place are locked for the removal.
        const StoreAccess stores(root, {oldPlace}, m_waitForStore);
        if (!stores.locked()) {
            if (!stores.cancelled())
                tell(why + u'\n' + stores.refusal());
            return false;
        }
        if (!StoreRelocation::PendingRemoval(rootPath))
            return true; // another program finished it meanwhile
        const FileOps::Result removed =
            StoreRelocation::RemoveOldStore(*pending, rootPath, runner(transferTitle(true)));
        TellOldStoreRemoval(*pending, removed);
        // A removal that is no longer pending counts as over, whatever the result reported.
        if (!StoreRelocation::PendingRemoval(rootPath))
            return true;
        // A cancel returns without the explanation box; any other outcome that leaves the removal
        // pending falls through to it.
        if (removed.cancelled)
            return false;
    }
    tell(why);
    return false;
}

void FolderCommands::FinishRelocation(const Relocation& relocation) {
    if (!relocation.journal)
        return;
    const StoreJournal::Entry& entry = *relocation.journal;
    const bool move = entry.what == StoreJournal::What::RelocateMove;
    const QString failureText =
        move ? QStringLiteral("Move Folder Failed.") : QStringLiteral("Copy Folder Failed.");
    const QString from = PlatformPaths::FromFs(entry.from);
    const QString to = PlatformPaths::FromFs(entry.to);
    {
        // Both stores stay locked while the old one goes; when either is busy, the next start finishes.
        const StoreAccess store(to, {relocation.oldRoot}, m_waitForStore);
        if (!store.locked()) {
            if (!store.cancelled())
                tell(failureText + u'\n' + store.refusal());
            return;
        }
        // Complete answers an errno; the box names the removal file inside the new store.
        if (const int error = StoreRelocation::Complete(entry); error != 0) {
            tell(failureText + u'\n' +
                 errnoText(to + u'/' + QString::fromLatin1(StoreJournal::kRemovalFileName), error));
            return;
        }
        // A copy keeps its old store, so the relocation ends here.
        if (!move)
            return;
        // Under a progress that can be cancelled: the removal then stays noted, and the next start goes on.
        const FileOps::Result removed =
            StoreRelocation::RemoveOldStore(entry, entry.to, runner(transferTitle(true)));
        if (!TellOldStoreRemoval(entry, removed))
            return;
    }
    // Reached only after a successful removal, once the block has closed: the link of a linked
    // move is unlinked only when the store it led to is gone, and a failing unlink is told.
    if (!relocation.oldLink.isEmpty() && !entryExists(from) &&
        ::unlink(QFile::encodeName(relocation.oldLink).constData()) != 0)
        tell(failureText + u'\n' + errnoText(relocation.oldLink, errno));
}

bool FolderCommands::TellOldStoreRemoval(const StoreJournal::Entry& entry, const FileOps::Result& removed) {
    const QString from = PlatformPaths::FromFs(entry.from);
    const QString to = PlatformPaths::FromFs(entry.to);
    // A cancel is told nothing and answers false, so FinishRelocation stops and the noted removal
    // waits for the next start.
    if (removed.cancelled)
        return false;
    if (!removed.ok) {
        tell(
            QStringLiteral("The store was moved to %1. Its old place %2 could not be removed whole, and what "
                           "is left there stays:\n")
                .arg(to, from) +
            QString::fromStdString(removed.message()));
        return false;
    }
    // Entries left beside a finished removal are told, but the removal still counts as done.
    if (!removed.leftAtSource.empty())
        tellLeftBehind(from, to, removed.leftAtSource);
    return true;
}

void FolderCommands::AbandonRelocation(const Relocation& relocation) {
    if (!relocation.journal)
        return;
    const FileOps::Result removed = StoreRelocation::Abandon(
        *relocation.journal, PlatformPaths::ToFs(relocation.oldRoot), runner(transferTitle(true)));
    if (!removed.ok)
        tellFailure(QStringLiteral("Move Folder Failed."), removed);
}

FolderTransfer::Runner FolderCommands::runner(const QString& title) const {
    // The lambda captures this, so a runner must not outlive the FolderCommands; the title is
    // copied in.
    return [this, title](const Operation& operation) { return run(title, operation); };
}

FileOps::Result FolderCommands::run(const QString& title, const Operation& operation) const {
    // A set m_runner takes over, for example under a progress dialog; otherwise the operation runs
    // at once.
    if (m_runner)
        return m_runner(title, operation);
    FileOps ops;
    return operation(ops);
}

bool FolderCommands::followDefaultFolder(const QString& from, const QString& to) {
    // A path at or below `from` takes its place below `to`; an empty path, or one PathAfterMove
    // gives nothing for, stays as it is.
    const auto follow = [&](QString& path) {
        const std::optional<fs::path> moved =
            path.isEmpty()
                ? std::nullopt
                : FolderTransfer::PathAfterMove(PlatformPaths::ToFs(path), PlatformPaths::ToFs(from),
                                                PlatformPaths::ToFs(to));
        if (moved)
            path = PlatformPaths::FromFs(*moved);
        return moved.has_value();
    };
    follow(m_paths.defaultFolderPath);
    // The launch default follows only in memory. The saved default is written only when it moved
    // and a saver exists, so true also means nothing needed saving.
    return !follow(m_paths.savedDefaultPath) || !m_saveFolderPath ||
           m_saveFolderPath(m_paths.savedDefaultPath);
}

bool FolderCommands::transfer(const QString& source, const QString& target, bool move, const QString& title,
                              const QString& failureText, QString* placed) {
    FolderTransfer transfer(PlatformPaths::ToFs(m_paths.rootPath), runner(title));
    // A moved folder that is not back at its source, with its index or without,
    // takes the default folder along, saved while the journal still notes the
    // move: a crash before the setting is saved finishes the move at the next
    // start, which saves it then.
    bool settingSaved = true;
    if (move)
        transfer.setAfterMove([&](const fs::path& newPlace) {
            settingSaved = followDefaultFolder(source, PlatformPaths::FromFs(newPlace));
        });
    const FolderTransfer::Outcome outcome =
        move ? transfer.move(PlatformPaths::ToFs(source), PlatformPaths::ToFs(target))
             : transfer.copy(PlatformPaths::ToFs(source), PlatformPaths::ToFs(target));
    const QString place = PlatformPaths::FromFs(outcome.placed);
    // The messages are at their new place now, whatever stayed behind: the .idx
    // and the settings follow them.
    if (!outcome.leftAtSource.empty())
        tellLeftBehind(source, place, outcome.leftAtSource);
    for (const FileOps::Result& failure : outcome.failures)
        tellFailure(failureText, failure);
    if (!settingSaved)
        TellSaveFailure(m_paths.savedDefaultPath);
    // *placed is written only when the transfer is done.
    if (outcome.done && placed)
        *placed = place;
    return outcome.done;
}
