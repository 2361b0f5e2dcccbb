#pragma once

#include <QString>

#include <chrono>

// Small operations on processes, disks and paths used by the application
// shell, the storage layout and the download run.
class DSLibrary {
public:
    // startDelay: how long ExecuteFile waits before it starts anything.
    explicit DSLibrary(std::chrono::milliseconds startDelay = std::chrono::seconds(1));
    virtual ~DSLibrary();

    // Starts a program, or opens a web address in the user's browser. file is
    // an http(s) address, or a program (absolute path or a name on PATH) whose
    // parameters, when given, must be one http(s) address, passed as one
    // argument. Nothing goes through a shell. With wait, blocks until the
    // program ends. A failure shows an "ERROR" box and gives FALSE.
    bool ExecuteFile(const QString& file, const QString& directory, const QString& parameters,
                     bool wait) const;

    // The program of a browser named "ie", "chrome", "firefox", "opera" or
    // "edge" (any letter case) as found on PATH; empty when it is not there.
    QString GetBrowserPath(const QString& browser) const;

    // Bytes the user may still write on the volume of the path (or of its
    // nearest existing parent folder); 0 when that cannot be told.
    quint64 GetFreeDiskSpace(const QString& path) const;

    // The user's temporary folder, ending with "/".
    QString GetTempFolder() const;

    // When the path ends with name (any letter case), the path without name
    // and the one character before it; otherwise the path unchanged.
    QString StripPathSuffix(const QString& path, const QString& name) const;

private:
    std::chrono::milliseconds m_startDelay;
};
