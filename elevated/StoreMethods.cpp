#include "StoreMethods.h"

#include "AtomicFile.h"
#include "Base64Coding.h"
#include "FileOps.h"
#include "FolderRemoval.h"
#include "FreeName.h"
#include "IdxFile.h"
#include "MimeDecoder.h"
#include "PlatformPaths.h"
#include "RegUtil.h"
#include "RegistryHive.h"
#include "StagingName.h"
#include "StoreAccess.h"
#include "StoreRootRule.h"
#include "TextFileRead.h"
#include "TextFileWrite.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace StoreMethods {

namespace {

const QString kNotSet = QStringLiteral(".");
const QString kCancelled = QStringLiteral("UAC_CANCEL");
const QString kProgramFilesKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion");
constexpr int kPathLimit = 256;

bool lstatPath(const fs::path& path, struct stat& info) {
    return ::lstat(path.c_str(), &info) == 0;
}

// The path with its parent folder resolved and no trailing separator; the
// entry's own name is kept, so a link stays a link.
fs::path normalised(const fs::path& path) {
    std::error_code ignored;
    fs::path result = fs::absolute(path, ignored).lexically_normal();
    if (!result.has_filename() && result.has_parent_path())
        result = result.parent_path();
    const fs::path parent = fs::weakly_canonical(result.parent_path(), ignored);
    return parent.empty() ? result : parent / result.filename();
}

// A full path as the methods take it: absolute, without "." or ".." steps
// (which would make it name another folder than the caller sees), without NUL
// (where the file system would cut it short). Every method checks its paths
// with this before anything else, the store's lock and opening included: a
// refused call must not settle a store's journal either.
bool isFullPath(const QString& path) {
    if (!path.startsWith(u'/') || path.contains(QChar(u'\0')))
        return false;
    for (const QStringView part : QStringView(path).split(u'/')) {
        if (part == u"." || part == u"..")
            return false;
    }
    return true;
}

bool areFullPaths(std::initializer_list<QString> paths) {
    return std::all_of(paths.begin(), paths.end(), isFullPath);
}

// A folder itself, not a file or a link.
bool isFolder(const QString& path) {
    struct stat info {};
    return lstatPath(PlatformPaths::ToFs(path), info) && S_ISDIR(info.st_mode);
}

// The store paths the client saved (RootPath and FolderPath, in its settings
// files and in the registry), as they stand and with links resolved.
std::vector<fs::path> savedStorePaths() {
    QStringList values;
    for (const QString& ini :
         {PlatformPaths::SettingsFile(),
          PlatformPaths::Join(PlatformPaths::ConfigDir(), QStringLiteral("Brimvault.ini"))}) {
        for (const QString& name : {CRegUtil::kRootPathName, CRegUtil::kFolderPathName})
            values << CRegUtil::ReadIniString(ini, CRegUtil::kPathSection, name, QString());
    }
    for (const RegistryHive::Root root : {RegistryHive::CurrentUser, RegistryHive::LocalMachine}) {
        const RegistryHive hive(root);
        for (const QString& name : {CRegUtil::kRootPathName, CRegUtil::kFolderPathName})
            values << hive.ReadString(CRegUtil::kSettingsKey, name).value_or(QString());
    }
    std::vector<fs::path> paths;
    for (const QString& value : values) {
        if (!value.startsWith(u'/'))
            continue; // unset (".", "") or a value that names no place here
        std::error_code ignored;
        const fs::path path = FileOps::EntryPath(PlatformPaths::ToFs(value));
        paths.push_back(path);
        paths.push_back(fs::weakly_canonical(path, ignored));
    }
    return paths;
}

// Whether the entry holds a place the client's settings name (or is one):
// moved, the settings would name a place that is gone, and the client's next
// start would make it again, empty.
bool holdsSavedStorePath(const fs::path& entry) {
    const std::vector<fs::path> saved = savedStorePaths();
    return std::any_of(saved.begin(), saved.end(), [&entry](const fs::path& path) {
        return FolderTransfer::PathAfterMove(path, entry, entry).has_value();
    });
}

bool writeWhole(const QString& file, const QByteArray& bytes) {
    return AtomicFile::WriteWhole(PlatformPaths::ToFs(file),
                                  std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))) ==
           0;
}

bool writeUtf8Text(const fs::path& file, const QString& text, CTextFileWrite::Mode mode) {
    CTextFileWrite writer(file, TextEncoding::Utf8, mode);
    if (!writer.IsOpen())
        return false;
    writer << text;
    return writer.Close();
}

bool isMetaContentTypeLine(const QString& line) {
    const QString lower = line.toLower();
    const qsizetype meta = lower.indexOf(QLatin1String("<meta http-equiv"));
    return meta >= 0 && lower.indexOf(QLatin1String("content-type"), meta) >= 0;
}

bool isHeadEndLine(const QString& line) {
    const QString upper = line.toUpper();
    for (const char* marker : {"<BODY>", "</BODY>", "</HEAD>", "</HTML>"}) {
        if (upper.contains(QLatin1String(marker)))
            return true;
    }
    return false;
}

// A header field name (printable characters other than blank and colon) that ends in "-ReadCount".
bool isReadCountName(QByteArrayView name) {
    for (const char c : name) {
        if (c <= ' ' || c > '~')
            return false;
    }
    return name.toByteArray().toLower().endsWith("-readcount");
}

// True when both name one existing file (links resolved).
bool sameFile(const QString& a, const QString& b) {
    std::error_code error;
    return fs::equivalent(PlatformPaths::ToFs(a), PlatformPaths::ToFs(b), error) && !error;
}

// A change of the store succeeded only when all of it is at its new place,
// nothing stayed behind at its source and nothing failed on the way.
bool wholeChange(const FolderTransfer::Outcome& outcome) {
    return outcome.done && outcome.failures.empty() && outcome.leftAtSource.empty();
}

} // namespace

QString Text(int id) {
    switch (id) {
    case kTextModuleName:
        return QStringLiteral("XBrimvault UAC Module");
    case kTextContainsDefaultFolder:
        return QStringLiteral(
            "선택한 폴더에 기본 폴더가 포함되어 있습니다.\n삭제를 원하시면 다른 폴더를 기본 "
            "폴더로 지정해 주십시오.");
    case kTextPathTooLong:
        return QStringLiteral(
            "\r\n시스템이 허용하는 폴더 경로의 길이를 초과했습니다.\r\n폴더 생성을 취소합니다.");
    default:
        return QString();
    }
}

// ---- storage-path settings and registry values ----

// The settings store's registry mode: machine value once, then the user hive; writes reach the user hive.
constexpr int kRegistryMode = 0;

bool WriteDefaultRootPath(const QString& value) {
    // The client keeps its store only where the launch's root could be kept;
    // "." (not set) and "UAC_CANCEL" are the setting's own marks.
    if (value != kNotSet && value != kCancelled && !StoreRootRule::Refusal(value).isEmpty())
        return false;
    return CRegUtil().SaveRootPath(value, QString(), kRegistryMode);
}

bool WriteDefaultFolderPath(const QString& value) {
    return CRegUtil().SaveFolderPath(value, QString(), kRegistryMode);
}

QString ReadDefaultFolderPath(const QString& defaultValue) {
    // An empty machine value counts as missing, as in the program's own settings store.
    return CRegUtil().LoadFolderPath(defaultValue, QString(), kRegistryMode);
}

QString ReadDefaultRootPath() {
    // A user value that is empty stays empty, a missing one gives ".".
    return CRegUtil().LoadRootPath(QString(), kRegistryMode, kNotSet);
}

QString ReadRegString(const QString& key, const QString& valueName) {
    QString value;
    CRegUtil::QueryStringValue(RegistryHive::CurrentUser, key, valueName, kNotSet, value);
    return value;
}

QString GetPathFromReg() {
    const RegistryHive machine(RegistryHive::LocalMachine);
    if (!machine.Writable())
        return QString();
    return machine.ReadString(kProgramFilesKey, QStringLiteral("ProgramFilesDir")).value_or(QString());
}

// ---- folders and files ----

bool DeleteFolder(const QString& folder, const QString& defaultFolder, bool checkDefault, const Ui& ui,
                  const FolderTransfer::Runner& runner) {
    // The default folder is only compared, resolved whole (see below), so any spelling of it will do; a
    // relative one would be taken from the working folder, which means nothing to the caller.
    if (!isFullPath(folder) || (checkDefault && !defaultFolder.isEmpty() && !defaultFolder.startsWith(u'/')))
        return false;
    const StoreAccess guard = StoreAccess::Holding(folder);
    if (!guard.locked())
        return false;
    const fs::path top = normalised(PlatformPaths::ToFs(folder));
    // A file is not a folder and stays; a link is removed as a link.
    struct stat topInfo {};
    if (lstatPath(top, topInfo) && !S_ISDIR(topInfo.st_mode) && !S_ISLNK(topInfo.st_mode))
        return false;
    // The default folder is resolved whole: named through a link, it is still the folder the link leads to.
    std::error_code ignored;
    const fs::path spared =
        defaultFolder.isEmpty()
            ? fs::path()
            : fs::weakly_canonical(normalised(PlatformPaths::ToFs(defaultFolder)), ignored);
    bool sparedDefault = false;
    const FileOps::Result result = FolderRemoval(runner).remove(top, [&](const fs::path& entry) {
        // Only folders below the deleted one are compared; the folder itself is deleted even when it is the
        // default folder.
        if (!checkDefault || spared.empty())
            return false;
        const fs::path path = normalised(entry);
        if (path == top || path != spared)
            return false;
        struct stat info {};
        if (!lstatPath(entry, info) || !S_ISDIR(info.st_mode))
            return false;
        sparedDefault = true;
        return true;
    });
    if (sparedDefault && ui.showInfo)
        ui.showInfo(Text(kTextContainsDefaultFolder));
    return result.ok;
}

bool DeleteFile(const QString& file) {
    if (!isFullPath(file))
        return false;
    const StoreAccess guard = StoreAccess::Holding(file);
    if (!guard.locked())
        return false;
    const fs::path path = PlatformPaths::ToFs(file);
    struct stat info {};
    if (!lstatPath(path, info) || S_ISDIR(info.st_mode))
        return false;
    return ::unlink(path.c_str()) == 0;
}

bool MakeIdxFile(const QString& folder, const QString& data, bool remake) {
    // Only a folder has a side file: one beside a message would index nothing.
    if (!isFullPath(folder) || !isFolder(folder))
        return false;
    const StoreAccess guard = StoreAccess::Holding(folder);
    if (!guard.locked())
        return false;
    return IdxFile::WriteText(folder, data, remake);
}

bool CopyFile(const QString& source, const QString& target, bool failIfExists,
              const FolderTransfer::Runner& runner) {
    if (!areFullPaths({source, target}))
        return false;
    const StoreAccess guard = StoreAccess::Holding(target);
    if (!guard.locked())
        return false;
    const fs::path to = normalised(PlatformPaths::ToFs(target));
    struct stat info {};
    if (::stat(PlatformPaths::ToFs(source).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        sameFile(source, target))
        return false;
    // The copy holds the file's content: a source reached through a link is read through it, as a copied
    // link could lead nowhere from the target's folder.
    std::error_code error;
    const fs::path from = fs::canonical(PlatformPaths::ToFs(source), error);
    if (error)
        return false;
    const auto run = [&runner](const FolderTransfer::Operation& operation) {
        return FolderTransfer::Run(runner, operation);
    };
    if (failIfExists)
        return run([&](FileOps& ops) { return ops.copy(from, to); }).ok;
    // The finished copy replaces the target in one rename, so the target is
    // never seen half written. It is built under a staging name, which the
    // opening of the store sweeps when a killed call leaves it behind.
    const fs::path staging = to.parent_path() / StagingName::Make(to.filename().string());
    if (!run([&](FileOps& ops) { return ops.copy(from, staging); }).ok)
        return false;
    if (::rename(staging.c_str(), to.c_str()) != 0) {
        FileOps().remove(staging);
        return false;
    }
    return true;
}

bool SetFileStatus(const QString& path, long status) {
    if (!isFullPath(path))
        return false;
    const StoreAccess guard = StoreAccess::Holding(IdxFile::SideFilePath(path));
    if (!guard.locked())
        return false;
    struct stat info {};
    if (!lstatPath(PlatformPaths::ToFs(path), info))
        return false;
    const fs::path sideFile = IdxFile::SideFile(PlatformPaths::ToFs(path));
    struct stat side {};
    if (!lstatPath(sideFile, side))
        return true;
    if (!S_ISREG(side.st_mode))
        return false;
    const timespec times[2] = {info.st_atim, info.st_mtim};
    const mode_t mode =
        (status & 0x01) ? (side.st_mode & 07777 & ~mode_t(0222)) : ((side.st_mode & 07777) | S_IWUSR);
    return ::utimensat(AT_FDCWD, sideFile.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::chmod(sideFile.c_str(), mode) == 0;
}

bool PasteFolder(const QString& oldPath, const QString& newPath, bool move, bool renameOnCollision,
                 const FolderTransfer::Runner& runner) {
    if (!areFullPaths({oldPath, newPath}) || !isFolder(oldPath))
        return false;
    // Both stores at once, in the one order every change takes them.
    const StoreAccess sourceStore = StoreAccess::Holding({oldPath, newPath});
    if (!sourceStore.locked())
        return false;
    const fs::path from = normalised(PlatformPaths::ToFs(oldPath));
    if (move && holdsSavedStorePath(from))
        return false;
    // The place is picked before anything changes, so that the journal names it.
    std::optional<fs::path> target = normalised(PlatformPaths::ToFs(newPath));
    if (move && *target == from)
        return false; // a move onto itself has nothing to do
    if (renameOnCollision)
        target = FreeName::ForFolder(*target);
    if (!target)
        return false;
    const FolderTransfer transfer(PlatformPaths::ToFs(sourceStore.root()), runner);
    return wholeChange(move ? transfer.move(from, *target) : transfer.copy(from, *target));
}

bool Rename(const QString& oldPath, const QString& newPath, const FolderTransfer::Runner& runner) {
    if (!areFullPaths({oldPath, newPath}))
        return false;
    // Both stores at once, in the one order every change takes them.
    const StoreAccess sourceStore = StoreAccess::Holding({oldPath, newPath});
    if (!sourceStore.locked())
        return false;
    if (holdsSavedStorePath(normalised(PlatformPaths::ToFs(oldPath))))
        return false;
    const FolderTransfer transfer(PlatformPaths::ToFs(sourceStore.root()), runner);
    return wholeChange(transfer.move(PlatformPaths::ToFs(oldPath), PlatformPaths::ToFs(newPath)));
}

bool MakeFolder(const QString& folder, bool remake, const Ui& ui) {
    if (folder.size() >= kPathLimit) {
        if (ui.showInfo)
            ui.showInfo(Text(kTextPathTooLong));
        return false;
    }
    if (!isFullPath(folder))
        return false;
    const fs::path path = PlatformPaths::ToFs(folder);
    std::error_code error;
    // Only a folder (or a link to one) is already there; a file or a dangling link in its place is not.
    if (!remake && fs::is_directory(path, error))
        return true;
    const StoreAccess guard = StoreAccess::Holding(folder);
    if (!guard.locked())
        return false;
    fs::create_directories(path, error);
    return fs::is_directory(path, error);
}

bool DeleteAllIdx(const QString& folder) {
    const fs::path root = PlatformPaths::ToFs(folder);
    std::error_code error;
    if (!isFullPath(folder) || !fs::is_directory(fs::symlink_status(root, error)))
        return false;
    const StoreAccess guard = StoreAccess::Holding(folder);
    if (!guard.locked())
        return false;
    std::vector<fs::path> sideFiles;
    // Links are not followed: a linked folder's side files are not this folder's.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error) && !it->is_symlink(error) && it->path().extension() == ".idx")
            sideFiles.push_back(it->path());
    }
    if (error)
        return false;
    FileOps ops;
    bool allMoved = true;
    for (const fs::path& sideFile : sideFiles)
        allMoved = ops.trash(sideFile).ok && allMoved;
    return allMoved;
}

// ---- content of stored files ----

bool SetReadCount(QByteArray& bytes, bool read, bool& changed) {
    changed = false;
    const qsizetype start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    qsizetype headerEnd = bytes.indexOf("\r\n\r\n", start);
    const qsizetype lfEnd = bytes.indexOf("\n\n", start);
    if (headerEnd < 0 || (lfEnd >= 0 && lfEnd < headerEnd))
        headerEnd = lfEnd;
    if (headerEnd < 0)
        return false;

    const char digit = read ? '1' : '0';
    bool found = false;
    for (qsizetype lineStart = start; lineStart < headerEnd;) {
        qsizetype lineEnd = bytes.indexOf('\n', lineStart);
        if (lineEnd < 0 || lineEnd > headerEnd)
            lineEnd = headerEnd;
        qsizetype valueEnd = lineEnd;
        if (valueEnd > lineStart && bytes[valueEnd - 1] == '\r')
            --valueEnd;
        const qsizetype colon = bytes.indexOf(':', lineStart);
        // Only a field's own first line names it: a folded continuation line (it starts with a blank) is
        // part of another field's text.
        if (colon >= 0 && colon < valueEnd &&
            isReadCountName(QByteArrayView(bytes.constData() + lineStart, colon - lineStart))) {
            qsizetype valueStart = colon + 1;
            while (valueStart < valueEnd && (bytes[valueStart] == ' ' || bytes[valueStart] == '\t'))
                ++valueStart;
            found = true;
            if (valueEnd - valueStart != 1 || bytes[valueStart] != digit) {
                // The value becomes the one digit; the line's end moves with it.
                bytes.replace(valueStart, valueEnd - valueStart, QByteArray(1, digit));
                const qsizetype shift = 1 - (valueEnd - valueStart);
                headerEnd += shift;
                lineEnd += shift;
                changed = true;
            }
        }
        lineStart = lineEnd + 1;
    }
    return found;
}

bool ChangeReadStatus(const QString& file, int flag) {
    if (!isFullPath(file))
        return false;
    const StoreAccess guard = StoreAccess::Holding(file);
    if (!guard.locked())
        return false;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return false;
    in.close();
    bool changed = false;
    if (!SetReadCount(bytes, flag == 1, changed))
        return false;
    return !changed || writeWhole(file, bytes);
}

bool RemoveMetaTagFromFile(const QString& source, const QString& target) {
    if (!areFullPaths({source, target}))
        return false;
    const StoreAccess guard = StoreAccess::Holding(target);
    if (!guard.locked() || sameFile(source, target))
        return false;
    CTextFileRead reader(PlatformPaths::ToFs(source));
    if (!reader.IsOpen())
        return false;
    QString text;
    QString line;
    while (!reader.IsEof() && reader.ReadTextLine(line)) {
        if (!isMetaContentTypeLine(line))
            text += line + QStringLiteral("\r\n");
    }
    reader.Close();
    if (reader.LostBytes())
        return false;
    return writeUtf8Text(PlatformPaths::ToFs(target), text, CTextFileWrite::Mode::Replace);
}

bool RemoveMetaTagFromFile2(const QString& file) {
    if (!isFullPath(file))
        return false;
    const StoreAccess guard = StoreAccess::Holding(file);
    if (!guard.locked())
        return false;
    CTextFileRead reader(PlatformPaths::ToFs(file));
    if (!reader.IsOpen() || reader.IsEof())
        return false;
    QString head;
    QString line;
    while (reader.ReadTextLine(line)) {
        if (isHeadEndLine(line))
            return false;
        if (isMetaContentTypeLine(line)) {
            QString rest;
            if (!reader.ReadAllText(rest, QStringLiteral("\r\n")) || reader.LostBytes())
                return false;
            reader.Close();
            // The meta line leaves an empty line in its place.
            return writeUtf8Text(PlatformPaths::ToFs(file), head + QStringLiteral("\r\n") + rest,
                                 CTextFileWrite::Mode::Replace);
        }
        head += line + QStringLiteral("\r\n");
    }
    return false;
}

bool ReadFileAtOnce(const QString& file, QString& text) {
    text.clear();
    if (!isFullPath(file))
        return false;
    CTextFileRead reader(PlatformPaths::ToFs(file));
    if (reader.IsOpen() && reader.ReadAllText(text, QStringLiteral("\r\n")) && !reader.LostBytes())
        return true;
    text.clear();
    return false;
}

bool WriteTextFile(const QString& file, const QString& data) {
    if (!isFullPath(file))
        return false;
    const StoreAccess guard = StoreAccess::Holding(file);
    return guard.locked() && writeUtf8Text(PlatformPaths::ToFs(file), data, CTextFileWrite::Mode::Replace);
}

bool SaveFileB64(const QString& content, const QString& file) {
    if (!isFullPath(file))
        return false;
    const StoreAccess guard = StoreAccess::Holding(file);
    if (!guard.locked())
        return false;
    QByteArray bytes;
    const bool ended = CBase64Coding().Decode(content, bytes);
    // The decoder keeps the bytes of a text without its "=" end mark and
    // empties them for a text that is not Base64 at all.
    bool blank = true;
    for (const QChar c : content)
        blank = blank && (c.isSpace() || c == u'=');
    if (!ended && bytes.isEmpty() && !blank)
        return false;
    // The decoder stops at the end mark; more text after it would be lost without a word.
    if (ended) {
        for (const QChar c : QStringView(content).sliced(content.indexOf(u'='))) {
            if (!c.isSpace() && c != u'=')
                return false;
        }
    }
    return writeWhole(file, bytes);
}

bool WriteBinaryFile(const QString& file, const QString& content, bool utf8) {
    if (utf8)
        return WriteTextFile(file, content);
    if (!isFullPath(file))
        return false;
    QByteArray bytes;
    bytes.reserve(content.size());
    for (const QChar c : content) {
        if (c.unicode() > 0xFF)
            return false;
        bytes.append(static_cast<char>(c.unicode()));
    }
    const StoreAccess guard = StoreAccess::Holding(file);
    return guard.locked() && writeWhole(file, bytes);
}

bool ChangeSubject(const QString& file, const QString& subject) {
    if (!isFullPath(file))
        return false;
    const StoreAccess guard = StoreAccess::Holding(file);
    return guard.locked() && MimeDecoder::ChangeSubject(file, subject);
}

} // namespace StoreMethods
