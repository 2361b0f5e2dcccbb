#pragma once
// Runs outside programs from end-to-end tests: bounded waits, the output kept,
// and an environment of the test's own (temporary user folders, a display).

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

struct ProgramRun {
    int exitCode = -1;
    bool finished = false;
    QString output; // standard output and standard error
};

// The test's environment for programs that show windows on X: the X
// libraries under Qt read strings past their ends in ways the sanitizer's
// strict string checks report, so those checks are off for such programs.
inline QProcessEnvironment XProgramEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("strict_string_checks=0"));
    return environment;
}

// Starts program and waits up to timeoutMs for its end; a program that does not
// end in time is killed and reported as not finished.
inline ProgramRun RunProgram(const QString& program, const QStringList& arguments,
                             const QProcessEnvironment& environment, int timeoutMs) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ProgramRun run;
    run.finished = process.waitForStarted(timeoutMs) && process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromLocal8Bit(process.readAll());
    return run;
}

// Asks until the answer holds or the bound is reached; polling, not timing.
inline bool WaitUntil(const std::function<bool()>& done, int tries = 300, int pauseMs = 200) {
    for (int i = 0; i < tries; ++i) {
        if (done())
            return true;
        QThread::msleep(pauseMs);
    }
    return done();
}
