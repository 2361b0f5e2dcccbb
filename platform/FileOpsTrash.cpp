/*
 * Moves an entry to the user's trash folder under the generic data location, creating its files
 * and info folders when needed. A name is reserved by creating its .trashinfo record exclusively,
 * and then the entry is moved to the same name in files through move, so links are not followed
 * and an entry on another file system arrives as a verified copy. When the name in files is taken,
 * the record is removed and the next number is tried; any other failure removes the record and is
 * returned.
 */
#include "FileOps.h"

#include "FileOpsWalk.h"
#include "OwnedFd.h"
#include "PlatformPaths.h"

#include <QByteArray>
#include <QDateTime>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Attempts at a free name in the trash before giving up with EEXIST.
constexpr int kFreeNameAttempts = 1000;

} // namespace

FileOps::Result FileOps::trash(const fs::path& pathIn) {
    const fs::path path = EntryPath(pathIn);
    Walk walk{*this, {}, {}, false};
    struct stat info {};
    // lstat, so a missing entry fails before any trash folder is created.
    if (::lstat(path.c_str(), &info) != 0) {
        walk.fail(errno, Step::Read, path);
        return walk.failure;
    }
    const fs::path trash =
        PlatformPaths::ToFs(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)) / "Trash";
    std::error_code error;
    // A relative path means no usable data location; that case fails with ENOENT.
    if (trash.is_relative() || (fs::create_directories(trash / "files", error), error) ||
        (fs::create_directories(trash / "info", error), error)) {
        walk.fail(error ? error.value() : ENOENT, Step::MakeDir, trash);
        return walk.failure;
    }
    const QByteArray record =
        "[Trash Info]\nPath=" + QUrl::toPercentEncoding(PlatformPaths::FromFs(path), "/") +
        "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).left(19).toUtf8() + "\n";
    // The record is made first and exclusively: it reserves the name in "files" too.
    for (int number = 1; number <= kFreeNameAttempts; ++number) {
        // Number 1 uses the entry's own name; later tries append the number, for example
        // "notes.txt.2".
        const std::string name =
            path.filename().string() + (number > 1 ? "." + std::to_string(number) : std::string());
        const fs::path infoFile = trash / "info" / (name + ".trashinfo");
        if (const int injected = fault(Step::CreateFile, infoFile)) {
            walk.fail(injected, Step::CreateFile, infoFile);
            return walk.failure;
        }
        OwnedFd recordFile(
            ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (recordFile.get() < 0) {
            if (errno == EEXIST)
                continue;
            walk.fail(errno, Step::CreateFile, infoFile);
            return walk.failure;
        }
        const bool written =
            ::write(recordFile.get(), record.constData(), static_cast<size_t>(record.size())) ==
            static_cast<ssize_t>(record.size());
        const bool closed = recordFile.close();
        if (!written || !closed) {
            // A short write can leave errno at zero, so EIO stands in as the reason.
            const int reason = errno ? errno : EIO;
            ::unlink(infoFile.c_str());
            walk.fail(reason, Step::Write, infoFile);
            return walk.failure;
        }
        Result moved = move(path, trash / "files" / name);
        if (moved.ok)
            return moved;
        ::unlink(infoFile.c_str());
        // EEXIST from move means the name in files was taken, so the loop tries the next number.
        if (moved.error != EEXIST)
            return moved;
    }
    walk.fail(EEXIST, Step::Rename, trash / "files" / path.filename());
    return walk.failure;
}
