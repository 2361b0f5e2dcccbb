/*
 * Defines the date pattern and delete mode the dialog shares with each download run.
 */
#include "DownDlgGlobals.h"

QString g_strDatePattern;
// Starts at -1, so the delete box stays hidden until set.
int g_nDeleteMode = -1;
