#pragma once
// Runs outside programs from end-to-end tests: bounded waits, the output kept,
// and an environment of the test's own (temporary user folders, a display).

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

#include <signal.h>
#include <unistd.h>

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

// A program started as the leader of a process group of its own, so that
// whatever it starts (and whatever those start) can be ended with it: the
// group is ended on every path out of the test, a failed assertion included.
class GroupProcess {
public:
    explicit GroupProcess(const QProcessEnvironment& environment) {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
    }
    GroupProcess(const GroupProcess&) = delete;
    GroupProcess& operator=(const GroupProcess&) = delete;
    ~GroupProcess() { EndGroup(); }

    bool Start(const QString& program, const QStringList& arguments, int timeoutMs) {
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(timeoutMs))
            return false;
        m_group = pid_t(m_process.processId());
        return m_group > 0;
    }
    bool WaitForFinished(int timeoutMs) { return m_process.waitForFinished(timeoutMs); }
    // Sends signal to the program alone (not to its group).
    void Signal(int signal) {
        if (m_process.state() == QProcess::Running)
            ::kill(pid_t(m_process.processId()), signal);
    }
    // True while any process of the group is alive (the program itself or
    // anything it left behind).
    bool GroupAlive() const { return m_group > 0 && ::kill(-m_group, 0) == 0; }
    // SIGTERM to the whole group, a grace for the program's own clean-up, then
    // SIGKILL to whatever is left.
    void EndGroup() {
        if (m_group <= 0) // 0 or less would signal the test's own group
            return;
        if (GroupAlive()) {
            ::kill(-m_group, SIGTERM);
            m_process.waitForFinished(20000);
            WaitUntil([this] { return !GroupAlive(); }, 100, 100);
            ::kill(-m_group, SIGKILL);
        }
        m_process.waitForFinished(5000);
    }
    int ExitCode() const { return m_process.exitCode(); }
    QString ReadOutput() { return QString::fromLocal8Bit(m_process.readAll()); }
    QProcess& Process() { return m_process; }

private:
    QProcess m_process;
    pid_t m_group = 0;
};
