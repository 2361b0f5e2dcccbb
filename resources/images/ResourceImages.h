#pragma once

#include <QCursor>
#include <QIcon>
#include <QPixmap>

// The program's own pictures under the resource ids the dialogs use: the
// command buttons' icons, the folder tree's images, the cursors of a folder
// drag, and the program icon. All are drawn for this program (XPM text in
// resources/images) and built into it.
class ResourceImages {
public:
    enum Id {
        CursorDrop = 104,
        CursorNoDrop = 106,
        TreeDefaultSelected = 203, // tree image 2
        TreeTop = 205,             // tree image 1
        TreeTopSelected = 226,     // tree image 0
        TreeDefault = 227,         // tree image 3
        TreeFolder = 240,          // tree image 5
        TreeFolderSelected = 241,  // tree image 4
        IconClose = 247,
        IconDownload = 248,
        IconChangeFolder = 249,
    };

    // Needs the QGuiApplication. Null for an id that names no picture.
    static QPixmap Pixmap(int id);
    static QIcon Icon(int id);
    // The arrow cursor for an id that names no cursor.
    static QCursor Cursor(int id);
    static QIcon ProgramIcon();
};
