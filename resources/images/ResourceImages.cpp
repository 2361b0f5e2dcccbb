/*
 * Maps resource ids to XPM paths in the Qt resource system and builds pixmaps, icons and cursors
 * from them. Icon and Cursor both go through Pixmap. An id with no path gives a null pixmap and an
 * empty icon, and any id other than the two drag ids gives the arrow cursor.
 */
#include "ResourceImages.h"

namespace {

QString pathOf(int id) {
    switch (id) {
    case ResourceImages::CursorDrop:
        return QStringLiteral(":/images/cursor_drop.xpm");
    case ResourceImages::CursorNoDrop:
        return QStringLiteral(":/images/cursor_no_drop.xpm");
    case ResourceImages::TreeDefaultSelected:
        return QStringLiteral(":/images/tree_default_selected.xpm");
    case ResourceImages::TreeTop:
        return QStringLiteral(":/images/tree_top.xpm");
    case ResourceImages::TreeTopSelected:
        return QStringLiteral(":/images/tree_top_selected.xpm");
    case ResourceImages::TreeDefault:
        return QStringLiteral(":/images/tree_default.xpm");
    case ResourceImages::TreeFolder:
        return QStringLiteral(":/images/tree_folder.xpm");
    case ResourceImages::TreeFolderSelected:
        return QStringLiteral(":/images/tree_folder_selected.xpm");
    case ResourceImages::IconClose:
        return QStringLiteral(":/images/button_close.xpm");
    case ResourceImages::IconDownload:
        return QStringLiteral(":/images/button_download.xpm");
    case ResourceImages::IconChangeFolder:
        return QStringLiteral(":/images/button_change_folder.xpm");
    // An empty path is how Pixmap recognizes an unknown id.
    default:
        return QString();
    }
}

} // namespace

QPixmap ResourceImages::Pixmap(int id) {
    const QString path = pathOf(id);
    return path.isEmpty() ? QPixmap() : QPixmap(path);
}

QIcon ResourceImages::Icon(int id) {
    const QPixmap pixmap = Pixmap(id);
    // A null pixmap gives an empty QIcon rather than an icon that wraps it.
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

QCursor ResourceImages::Cursor(int id) {
    // Only the two drag ids become cursors, so TreeFolder (240) still gives the arrow.
    if (id != CursorDrop && id != CursorNoDrop)
        return QCursor(Qt::ArrowCursor);
    // The hot spot is the image's top-left corner.
    return QCursor(Pixmap(id), 0, 0);
}

QIcon ResourceImages::ProgramIcon() {
    // Loaded by path rather than by id, so Pixmap and Icon never return it.
    return QIcon(QStringLiteral(":/images/brimvault-client.xpm"));
}
