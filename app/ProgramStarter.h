#pragma once

#include <QString>
#include <QStringList>

// The programs start-up may start: the viewer for viewing requests and the
// browser for the update page. The application uses SystemProgramStarter;
// tests put a recorder in its place.
class ProgramStarter {
public:
    virtual ~ProgramStarter();

    // Starts program (an absolute path) with the arguments, without a shell and
    // without waiting; false when it could not be started.
    virtual bool StartProgram(const QString& program, const QStringList& arguments) = 0;
    // The program of a browser named "chrome", "firefox", ... when installed; else empty.
    virtual QString BrowserPath(const QString& browser) = 0;
    // Opens an http or https address: in browserPath when given, else with the
    // desktop's URL opener. A failure is shown to the user; false then.
    virtual bool OpenAddress(const QString& browserPath, const QString& address) = 0;
};

// Starts programs through ProcessLauncher and DSLibrary.
class SystemProgramStarter : public ProgramStarter {
public:
    bool StartProgram(const QString& program, const QStringList& arguments) override;
    QString BrowserPath(const QString& browser) override;
    bool OpenAddress(const QString& browserPath, const QString& address) override;
};
