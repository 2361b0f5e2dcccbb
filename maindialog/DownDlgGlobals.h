#pragma once

#include <QString>

// Process-wide values the main dialog shares with the download run. UI thread
// only.
extern QString g_strDatePattern; // date pattern of the page converter, set when the dialog opens
extern int g_nDeleteMode;        // launch DMODE: -1 box hidden, 0 shown unticked, 1 shown ticked
