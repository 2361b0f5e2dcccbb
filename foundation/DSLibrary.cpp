/*
 * Wraps ProcessLauncher, PlatformPaths and std::filesystem to start programs or open web
 * addresses, find browsers on PATH, report free space and trim path endings. ExecuteFile checks
 * its inputs before launching and turns an errno-style failure into a message box. The other
 * methods return an empty string or 0 instead of reporting an error. The only state is the start
 * delay fixed at construction.
 */
#include "DSLibrary.h"

#include "PlatformPaths.h"
#include "ProcessLauncher.h"
#include "UiPrompt.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

// Covers the codes ExecuteFile sets itself as well as those from ProcessLauncher; any other code
// falls back to the C library's strerror text in the local 8-bit encoding.
QString startFailureText(int error) {
    switch (error) {
    case ENOENT:
        return QStringLiteral("File not found.");
    case ENOTDIR:
        return QStringLiteral("Path not found.");
    case EACCES:
    case EPERM:
        return QStringLiteral("Access denied.");
    case ENOMEM:
        return QStringLiteral("Out of memory.");
    case ETXTBSY:
        return QStringLiteral("Cannot share an open file.");
    case ENOEXEC:
        return QStringLiteral("File association information not complete.");
    case EINVAL:
        return QStringLiteral("File association not available.");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

bool looksLikeAddress(const QString& file) {
    return file.contains(QLatin1String("://"));
}

// The program names a browser goes by on Linux, most common first.
QStringList browserPrograms(const QString& browser) {
    const QString name = browser.toLower();
    if (name == QLatin1String("chrome"))
        return {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"};
    if (name == QLatin1String("firefox"))
        return {"firefox", "firefox-esr"};
    if (name == QLatin1String("opera"))
        return {"opera"};
    if (name == QLatin1String("edge"))
        return {"microsoft-edge", "microsoft-edge-stable"};
    return {}; // "ie" has no Linux build
}

} // namespace

DSLibrary::DSLibrary(std::chrono::milliseconds startDelay) : m_startDelay(startDelay) {}

DSLibrary::~DSLibrary() = default;

bool DSLibrary::ExecuteFile(const QString& file, const QString& directory, const QString& parameters,
                            bool wait) const {
    // The delay blocks the calling thread before every attempt, including attempts the checks
    // below then refuse.
    std::this_thread::sleep_for(m_startDelay);
    ProcessLauncher::Result result;
    if (looksLikeAddress(file)) {
        result = ProcessLauncher::OpenUrl(file, wait);
    } else if (!parameters.isEmpty() && !ProcessLauncher::IsOpenableUrl(parameters)) {
        result.error = EINVAL;
    } else if (!directory.isEmpty() && !QFileInfo(directory).isDir()) {
        result.error = ENOTDIR;
    } else {
        // The whole parameters string becomes one argument and is never split on spaces.
        const QStringList arguments = parameters.isEmpty() ? QStringList() : QStringList{parameters};
        result = ProcessLauncher::Start(file, arguments, directory, wait);
    }
    if (!result.started) {
        ShowMessage(startFailureText(result.error), QStringLiteral("ERROR"), UiPrompt::Ok,
                    UiPrompt::Critical);
        return false;
    }
    return true;
}

QString DSLibrary::GetBrowserPath(const QString& browser) const {
    for (const QString& program : browserPrograms(browser)) {
        const QString path = ProcessLauncher::FindOnPath(program);
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

quint64 DSLibrary::GetFreeDiskSpace(const QString& path) const {
    if (path.isEmpty())
        return 0;
    std::error_code error;
    std::filesystem::path existing = PlatformPaths::ToFs(path);
    // Walks up to an existing folder, e.g. /home/u/new/sub, then /home/u/new, then /home/u. A
    // relative path whose folders all fail to exist ends at an empty path with no relative part
    // and gives 0; an exists() error counts as not existing.
    while (!std::filesystem::exists(existing, error)) {
        if (!existing.has_relative_path())
            return 0;
        existing = existing.parent_path();
    }
    const std::filesystem::space_info space = std::filesystem::space(existing, error);
    return error ? 0 : space.available;
}

QString DSLibrary::GetTempFolder() const {
    return PlatformPaths::Join(PlatformPaths::TempDir(), "/");
}

QString DSLibrary::StripPathSuffix(const QString& path, const QString& name) const {
    if (path.isEmpty() || name.isEmpty() || !path.endsWith(name, Qt::CaseInsensitive))
        return path;
    // Example: "C:/data/Brim" with "brim" gives "C:/data"; when path equals name, max keeps the
    // count at 0 and the result is empty.
    return path.left(std::max<qsizetype>(0, path.size() - name.size() - 1));
}
