// Every picture the dialogs ask for by id is built into the program.

#include "ResourceImages.h"

#include <QtTest>

class ResourceImagesTest : public QObject {
    Q_OBJECT
private slots:
    void everyIdHasItsPicture() {
        // Each listed id must give a non-null 16 by 16 pixmap and a non-null icon; the id goes
        // into the failure message, so a missing picture is named.
        for (int id : {104, 106, 203, 205, 226, 227, 240, 241, 247, 248, 249}) {
            const QPixmap pixmap = ResourceImages::Pixmap(id);
            QVERIFY2(!pixmap.isNull(), qPrintable(QString::number(id)));
            QCOMPARE(pixmap.size(), QSize(16, 16));
            QVERIFY(!ResourceImages::Icon(id).isNull());
        }
        // An id outside the list gives a null pixmap and, as a cursor, falls back to the arrow
        // shape, while the drop cursor is built from a bitmap.
        QVERIFY(ResourceImages::Pixmap(1).isNull());
        QCOMPARE(ResourceImages::Cursor(1).shape(), Qt::ArrowCursor);
        QCOMPARE(ResourceImages::Cursor(ResourceImages::CursorDrop).shape(), Qt::BitmapCursor);
        QVERIFY(!ResourceImages::ProgramIcon().pixmap(32, 32).isNull());
    }
};

QTEST_MAIN(ResourceImagesTest)
#include "qt_resourceimages_test.moc"
