#include "DownDlgGlobals.h"

QString g_strDatePattern;
QString g_strRenameResult;
int g_nDeleteMode = -1;
