/*
 * Starts external programs with posix_spawn and opens web addresses through xdg-open. Start
 * resolves a bare name through FindOnPath and builds argv from bytes. SpawnSetup sets the working
 * folder, descriptor closing and signal state. Start then either waits for the exit status or
 * hands the wait to a detached thread so the child is still reaped. OpenUrl only passes on an
 * address that IsOpenableUrl accepts: http or https with a host.
 */
#include "ProcessLauncher.h"

#include "PlatformPaths.h"

#include <QFile>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// X_OK alone would also accept a folder, so the regular-file check keeps a folder of that name
// from matching.
bool isExecutableFile(const QByteArray& path) {
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.constData(), X_OK) == 0;
}

// Owns the posix_spawn settings for one start.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Returns 0, or the error number of the first setting that fails; an empty directory leaves
    // the child in the parent's current folder.
    int Prepare(const QByteArray& directory, bool ownSession) {
        if (!directory.isEmpty()) {
            if (int error = ::posix_spawn_file_actions_addchdir_np(&actions, directory.constData()))
                return error;
        }
        // Only descriptors 0, 1 and 2 reach the child.
        if (int error = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3))
            return error;
        // The child starts with nothing blocked and SIGPIPE at its default action, whatever the
        // parent blocked or ignored.
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        ::posix_spawnattr_setsigdefault(&attributes, &defaults);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        // A child that is not waited for gets its own session, apart from the launcher's terminal
        // session.
        if (ownSession)
            flags |= POSIX_SPAWN_SETSID;
        return ::posix_spawnattr_setflags(&attributes, flags);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

int waitForExit(pid_t pid) {
    int status = 0;
    // Retries after EINTR; any other failure, or a child ended by a signal, gives -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

QString ProcessLauncher::FindOnPath(const QString& name) {
    if (!PlatformPaths::IsSafeComponent(name))
        return QString();
    const QStringList folders = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& folder : folders) {
        if (!folder.startsWith(QLatin1Char('/')))
            continue; // a relative entry would depend on the current folder
        const QString candidate = PlatformPaths::Join(folder, name);
        if (isExecutableFile(QFile::encodeName(candidate)))
            return candidate;
    }
    return QString();
}

ProcessLauncher::Result ProcessLauncher::Start(const QString& program, const QStringList& arguments,
                                               const QString& workingDirectory, bool wait) {
    Result result;
    // A name with a slash is used as given, so "./tool" is refused below with ENOENT, as is a name
    // not found on PATH.
    const QString path = program.contains(QLatin1Char('/')) ? program : FindOnPath(program);
    if (!path.startsWith(QLatin1Char('/'))) {
        result.error = ENOENT;
        return result;
    }
    const QByteArray file = QFile::encodeName(path);
    // texts owns the bytes argv points into, so it must outlive posix_spawn; argv[0] is the
    // resolved path.
    std::vector<QByteArray> texts{file};
    for (const QString& argument : arguments)
        texts.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    pid_t pid = 0;
    // Setup and spawn errors both land in result.error as errno values, leaving started false.
    result.error = setup.Prepare(QFile::encodeName(workingDirectory), !wait);
    if (result.error == 0)
        result.error =
            ::posix_spawn(&pid, file.constData(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (result.error != 0)
        return result;
    result.started = true;
    if (wait)
        result.exitStatus = waitForExit(pid);
    else
        std::thread([pid] { waitForExit(pid); }).detach();
    return result;
}

bool ProcessLauncher::IsOpenableUrl(const QString& url) {
    // A leading "-" could be read by the opener as an option; a blank, control character or DEL
    // anywhere is refused before parsing.
    if (url.isEmpty() || url.startsWith(QLatin1Char('-')))
        return false;
    for (QChar c : url) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f)
            return false;
    }
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // A file or mailto address fails on the scheme, and "http:/x" fails on its empty host.
    return parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !parsed.host().isEmpty();
}

ProcessLauncher::Result ProcessLauncher::OpenUrl(const QString& url, bool wait) {
    if (!IsOpenableUrl(url)) {
        Result refused;
        refused.error = EINVAL;
        return refused;
    }
    // ENOENT here against EINVAL above lets a caller tell a missing opener from a refused address.
    const QString opener = FindOnPath(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        Result missing;
        missing.error = ENOENT;
        return missing;
    }
    return Start(opener, QStringList{url}, QString(), wait);
}
