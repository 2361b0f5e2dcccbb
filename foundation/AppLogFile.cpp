/*
 * Swaps the stream's buffer to a dated append-mode file on Open and stamps each line with the
 * local time from FormatNow.
 */
#include "AppLogFile.h"

#include "PlatformPaths.h"

#include <QFile>

#include <ctime>

AppLogFile::AppLogFile() = default;

AppLogFile::~AppLogFile() {
    flush();
    rdbuf(nullptr); // the buffer belongs to m_file, which goes first
}

bool AppLogFile::Open(const std::string& prefix) {
    // The date is added before the check, so the whole name must pass IsSafeComponent.
    const std::string name = prefix + FormatNow("%Y%m%d") + ".txt";
    if (prefix.empty() || !PlatformPaths::IsSafeComponent(name))
        return false;
    const QString folder = PlatformPaths::StateDir();
    if (!PlatformPaths::MakePath(folder))
        return false;
    const std::string path = PlatformPaths::Join(QFile::encodeName(folder).toStdString(), name);
    auto file = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::app | std::ios::binary);
    if (!file->is_open())
        return false;
    // Pending text is flushed before the buffer is swapped, so it reaches the old target.
    flush();
    rdbuf(file->rdbuf());
    // Clears error flags left by earlier failed writes.
    clear();
    m_file = std::move(file);
    m_path = path;
    return true;
}

void AppLogFile::WritePrefix() {
    *this << FormatNow("%Y%m%d-%H:%M:%S") << ": ";
}

std::string AppLogFile::FormatNow(const std::string& format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        return std::string();
    char buffer[256] = {};
    // strftime returns 0 when the text would not fit in 256 bytes, so an oversized result comes
    // back as an empty string.
    const size_t length = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
    return std::string(buffer, length);
}
