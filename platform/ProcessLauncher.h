#pragma once

#include <QString>
#include <QStringList>

// Starts programs the safe way: always with an argument list, never through a
// shell, with no file descriptors of ours beyond stdin, stdout and stderr.
// Web addresses are handed to the desktop's URL opener (xdg-open), and only
// when they are plain http or https addresses.
class ProcessLauncher {
public:
    struct Result {
        bool started = false;
        int error = 0;       // errno of a failed start
        int exitStatus = -1; // when waited for: the exit code, -1 for a signal
    };

    // program is an absolute path, or a bare name looked up on PATH. With
    // wait, blocks until the program ends; otherwise it runs in a session of
    // its own and is reaped in the background.
    static Result Start(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                        bool wait);

    // Opens the address in the user's browser; refused (EINVAL) unless
    // IsOpenableUrl, and ENOENT when there is no URL opener on PATH.
    static Result OpenUrl(const QString& url, bool wait = false);

    // An absolute http or https address with a host, without blanks or control
    // characters, that cannot be taken for a command-line option.
    static bool IsOpenableUrl(const QString& url);

    // The absolute path of the first executable regular file of that name in
    // the absolute folders of PATH; empty when there is none.
    static QString FindOnPath(const QString& name);
};
