/*
 * Passes start-up's program launches to ProcessLauncher, and browser lookup and address opening to
 * a DSLibrary made for each call.
 */
#include "ProgramStarter.h"

#include "DSLibrary.h"
#include "ProcessLauncher.h"

ProgramStarter::~ProgramStarter() = default;

bool SystemProgramStarter::StartProgram(const QString& program, const QStringList& arguments) {
    return ProcessLauncher::Start(program, arguments, QString(), false).started;
}

QString SystemProgramStarter::BrowserPath(const QString& browser) {
    return DSLibrary().GetBrowserPath(browser);
}

bool SystemProgramStarter::OpenAddress(const QString& browserPath, const QString& address) {
    const DSLibrary library;
    // With no browser path, the address itself is given to ExecuteFile as the file.
    if (browserPath.isEmpty())
        return library.ExecuteFile(address, QString(), QString(), false);
    return library.ExecuteFile(browserPath, QString(), address, false);
}
