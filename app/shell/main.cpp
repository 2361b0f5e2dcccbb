// Brimvault_Client: started by the desktop for an xbrimvault:// link, which
// arrives as the first argument.

#include "Brimvault_ClientApp.h"
#include "QtUiPrompt.h"
#include "ResourceImages.h"
#include "UiPrompt.h"

#include <QApplication>

int main(int argc, char** argv) {
    // The link is taken as it came; Qt sees no argument at all, so nothing a
    // web page puts into a link can act as one of Qt's own options.
    const QString commandLine = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    QApplication::setWindowIcon(ResourceImages::ProgramIcon());
    QtUiPrompt prompt;
    const ScopedUiPrompt scopedPrompt(prompt);

    CBrimvault_ClientApp theApp;
    theApp.InitInstance(commandLine);
    return theApp.ExitInstance();
}
