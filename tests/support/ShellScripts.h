#pragma once
// Helpers for tests that start programs: small shell scripts written on the
// spot, and a PATH that points at them for the lifetime of a scope.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

// Sets PATH for the lifetime of a scope.
class ScopedPath {
public:
    explicit ScopedPath(const QByteArray& path) : m_saved(qgetenv("PATH")) { qputenv("PATH", path); }
    ~ScopedPath() { qputenv("PATH", m_saved); }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    QByteArray m_saved;
};

// Writes "#!/bin/sh" and body to path, executable by its owner unless told otherwise.
inline QString WriteShellScript(const QString& path, const QByteArray& body, bool executable = true) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                   : QFile::ReadOwner | QFile::WriteOwner);
    return path;
}
