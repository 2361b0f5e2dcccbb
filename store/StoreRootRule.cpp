#include "StoreRootRule.h"

#include "PlatformPaths.h"

#include <QDir>

#include <filesystem>
#include <system_error>

namespace {

// Folders of the system itself: a store there would mix mail with what the
// system keeps (or, in /proc, /sys and /run, with what the kernel shows or
// forgets at the next start). /var is left out: service accounts and build
// machines keep their homes there.
const char* const kSystemFolders[] = {"/bin",    "/boot", "/dev", "/etc",  "/lib", "/lib32", "/lib64",
                                      "/libx32", "/proc", "/run", "/sbin", "/sys", "/usr"};

// Why a store cannot live in path ("/" or a system folder), or an empty text.
// The user's own home folder is theirs wherever the system put it (a build
// machine's may lie below /usr).
QString systemPlaceOf(const QString& path, const QString& home) {
    if (QDir::cleanPath(path) == QLatin1String("/"))
        return QStringLiteral("it is the root of the file system");
    if (QDir::cleanPath(home) != QLatin1String("/") && PlatformPaths::IsSameOrInside(path, home))
        return QString();
    for (const char* folder : kSystemFolders)
        if (PlatformPaths::IsSameOrInside(path, QLatin1String(folder)))
            return QStringLiteral("it lies in the system's folder %1").arg(QLatin1String(folder));
    return QString();
}

// The path with the links of its existing part resolved; the part that does
// not exist yet follows as it is written.
QString realPathOf(const QString& path) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::weakly_canonical(PlatformPaths::ToFs(path), error);
    return error ? QDir::cleanPath(path) : PlatformPaths::FromFs(real);
}

// True when the nearest part of the path that exists (the path itself, or the
// parent folder its missing part would be made in) is a folder; a link that
// leads nowhere is none.
bool endsInFolder(const std::filesystem::path& path) {
    for (std::filesystem::path at = path;; at = at.parent_path()) {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(at, error);
        if (status.type() != std::filesystem::file_type::not_found)
            return std::filesystem::is_directory(at, error);
        if (at == at.root_path() || !at.has_relative_path())
            return false;
    }
}

} // namespace

bool StoreRootRule::IsUsablePath(const QString& path) {
    if (!path.startsWith(QLatin1Char('/')) || PlatformPaths::HasControlCharacter(path))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

QString StoreRootRule::PlaceRefusal(const QString& path) {
    const QString real = realPathOf(path);
    if (QString why = systemPlaceOf(path, QDir::homePath()); !why.isEmpty())
        return why;
    if (QString why = systemPlaceOf(real, realPathOf(QDir::homePath())); !why.isEmpty())
        return why + QStringLiteral(" (%1)").arg(real);
    if (!endsInFolder(PlatformPaths::ToFs(real)))
        return QStringLiteral("it is not a folder");
    return QString();
}

QString StoreRootRule::Refusal(const QString& path) {
    if (!IsUsablePath(path))
        return QStringLiteral("it is not an absolute path without \"..\" steps and control characters");
    return PlaceRefusal(path);
}
