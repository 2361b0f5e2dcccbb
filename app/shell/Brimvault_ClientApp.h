#pragma once

#include "AppLogFile.h"
#include "ProgramStarter.h"
#include "SingleInstance.h"

#include <QString>

#include <memory>

class CDownDlg;
class CHTTPServer;

// The application object: carries the process from the launch link to the
// closed main dialog. Created in main() once the QApplication exists (the
// dialog it owns is a Qt widget), then InitInstance and ExitInstance run once.
class CBrimvault_ClientApp {
public:
    CBrimvault_ClientApp();
    ~CBrimvault_ClientApp();
    CBrimvault_ClientApp(const CBrimvault_ClientApp&) = delete;
    CBrimvault_ClientApp& operator=(const CBrimvault_ClientApp&) = delete;

    // Runs start-up for the launch link (the program's first argument, as it
    // came) and then the main dialog. true after the dialog ran, false at every
    // early end.
    bool InitInstance(const QString& commandLine);
    // Releases what start-up took (libcurl, the bridge, the single-instance
    // lock); the process exit code.
    int ExitInstance();

    // A new application log "CBrimvault_ClientApp" with its "startup" line.
    void CreateAppLog();
    // This program's product version, "major.minor.patch.build".
    static QString GetProductVersionString();

private:
    void StartBridge();
    bool RaiseDialog();

    std::unique_ptr<AppLogFile> m_pAppLog;
    SingleInstance m_instance;
    std::unique_ptr<CDownDlg> m_dlg;
    std::unique_ptr<CHTTPServer> m_pHttpServer;
    SystemProgramStarter m_starter;
};
