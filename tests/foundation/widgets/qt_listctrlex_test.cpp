// The progress list: progress texts in the C locale, and the cells drawn by its
// delegate (bar width and colours, clamping to the cell, tinted even rows).
#include "ListCtrlEx.h"

#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTest>

#include <clocale>
#include <limits>

namespace {

// Any pixel outside the cell that no longer has this colour shows that the delegate drew out of
// bounds.
const QColor kOutside(0xFF, 0x00, 0xFF);
const QRect kCell(20, 10, 104, 40);                // where a cell is drawn in the image
// The inset is 3 pixels left and right and 2 top and bottom, giving 98 by 36 pixels starting at
// (23, 12).
const QRect kInner = kCell.adjusted(3, 2, -3, -2); // inside the bar's frame

} // namespace

// QtTest runs init before and cleanup after each private slot, so every test gets a new list with
// four columns and three rows.
class ListCtrlExTest : public QObject {
    Q_OBJECT

private:
    CListCtrlEx* m_list = nullptr;

    void fillRows(int rows) {
        // Column 3 starts at "0 %", the text that the progress calls overwrite.
        m_list->clear();
        for (int row = 0; row < rows; ++row)
            m_list->addTopLevelItem(new QTreeWidgetItem(QStringList{"", "title", "", "0 %"}));
    }

    // Draws one cell through the list's delegate into an image whose other
    // pixels keep the given colour.
    QImage drawCell(int row, int column, const QString& text, bool selected,
                    const QColor& around = kOutside) {
        // The text goes into the item first, because the delegate reads it through the model
        // index.
        m_list->topLevelItem(row)->setText(column, text);
        // The image is larger than the cell, so the margin around the cell can be checked.
        QImage image(160, 60, QImage::Format_ARGB32);
        image.fill(around);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        // initFrom takes the palette, font and direction from the list as a real paint would, and
        // the rect and state set next override its values.
        option.initFrom(m_list);
        option.rect = kCell;
        option.widget = m_list;
        option.state = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
        const QModelIndex index = m_list->model()->index(row, column);
        // The delegate paints straight into the image, without the widget being shown.
        m_list->itemDelegate()->paint(&painter, option, index);
        return image;
    }

    static int countColour(const QImage& image, int y, const QColor& colour) {
        // Only one line y is scanned, and only across the inner width of the bar.
        int count = 0;
        for (int x = kInner.left(); x <= kInner.right(); ++x)
            count += image.pixelColor(x, y) == colour ? 1 : 0;
        return count;
    }

    static bool outsideUntouched(const QImage& image) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (!kCell.contains(x, y) && image.pixelColor(x, y) != kOutside)
                    return false;
            }
        }
        return true;
    }

private slots:
    void init() {
        m_list = new CListCtrlEx;
        m_list->setColumnCount(4);
        fillRows(3);
    }

    void cleanup() {
        delete m_list;
        m_list = nullptr;
    }

    void progressTextsUseTheCLocale_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("percentText");
        // 1536 bytes is 1.536 KB of 1000 bytes, shown as 1.54 with a leading blank, while 150 % is
        // shown as 100 %.
        QTest::newRow("1536 bytes, 150%") << qint64(1536) << 150 << " 1.54 KB"
                                          << "100 %";
        QTest::newRow("nothing") << qint64(0) << 0 << " 0.00 KB"
                                 << "0 %";
        // The wide number 123456.79 gets no leading blank.
        QTest::newRow("large") << qint64(123456789) << 42 << "123456.79 KB"
                               << "42 %";
        // A negative percent is shown as it is, with no clamping at zero.
        QTest::newRow("negative percent") << qint64(999) << -5 << " 1.00 KB"
                                          << "-5 %";
    }

    void progressTextsUseTheCLocale() {
        QFETCH(qint64, bytes);
        QFETCH(int, percent);
        QFETCH(QString, size);
        QFETCH(QString, percentText);
        // A Hungarian desktop writes "1,54"; the list must not.
        QLocale::setDefault(QLocale(QLocale::Hungarian, QLocale::Hungary));
        // The C runtime locale is taken from the environment, so formatting that goes through it
        // could differ too.
        std::setlocale(LC_ALL, "");

        m_list->SetProgress(bytes, percent, 1);
        QCOMPARE(m_list->topLevelItem(1)->text(2), size);
        QCOMPARE(m_list->topLevelItem(1)->text(3), percentText);

        // SetProgressText puts the state text in column 2 in place of a size and formats the
        // percent the same way.
        m_list->SetProgressText("state", percent, 2);
        QCOMPARE(m_list->topLevelItem(2)->text(2), QString("state"));
        QCOMPARE(m_list->topLevelItem(2)->text(3), percentText);
        QLocale::setDefault(QLocale::c());
    }

    void progressOnMissingRowChangesNothing() {
        // Neither row 3 nor row -1 exists among rows 0 to 2.
        m_list->SetProgress(10, 10, 3);
        m_list->SetProgressText("x", 10, -1);
        QCOMPARE(m_list->topLevelItemCount(), 3);
        QRect rect(1, 2, 3, 4);
        QVERIFY(!m_list->GetCellRect(3, 0, &rect));
        QVERIFY(!m_list->GetCellRect(0, 4, &rect));
        // A failed GetCellRect leaves the rectangle untouched.
        QCOMPARE(rect, QRect(1, 2, 3, 4));
    }

    void leadingNumberReadsLikeAtoi_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::newRow("percent") << "50 %" << 50;
        QTest::newRow("negative") << " -5 %" << -5;
        QTest::newRow("plus") << "+7%" << 7;
        QTest::newRow("no number") << "abc %" << 0;
        QTest::newRow("empty") << "" << 0;
        // Values beyond the range of int are clamped to its limits rather than wrapped.
        QTest::newRow("too large") << "99999999999 %" << std::numeric_limits<int>::max();
        QTest::newRow("too small") << "-99999999999 %" << std::numeric_limits<int>::min();
    }

    void leadingNumberReadsLikeAtoi() {
        QFETCH(QString, text);
        QFETCH(int, number);
        QCOMPARE(CListCtrlEx::LeadingNumber(text), number);
    }

    void barIsClampedToTheCell_data() {
        const int width = kInner.width();
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("filled");
        QTest::newRow("0") << "0 %" << 0;
        // With the inner width of 98, 50 % rounds to (4900 + 50) / 100 = 49 pixels.
        QTest::newRow("50") << "50 %" << (50 * width + 50) / 100;
        QTest::newRow("100") << "100 %" << width;
        QTest::newRow("-5") << "-5 %" << 0;
        QTest::newRow("150") << "150 %" << width;
        // Percentages above 100, however large, fill the whole bar, while negative ones and a
        // missing number fill nothing.
        QTest::newRow("huge") << "99999999999 %" << width;
        QTest::newRow("no number") << "%" << 0;
    }

    void barIsClampedToTheCell() {
        QFETCH(QString, text);
        QFETCH(int, filled);
        const CListCtrlEx::Colours& colours = m_list->colours();
        const int y = kInner.top() + 1; // above the centred text

        const QImage plain = drawCell(1, 3, text, false);
        QCOMPARE(countColour(plain, y, colours.bar), filled);
        // The rest of the inner line shows the bar's background colour.
        QCOMPARE(countColour(plain, y, colours.barBack), kInner.width() - filled);
        QVERIFY(outsideUntouched(plain));

        // A selected row shows the filled part in the bar's background colour.
        const QImage selected = drawCell(1, 3, text, true);
        QCOMPARE(countColour(selected, y, colours.barBack), filled);
        // The unfilled part of a selected row shows the list's background colour.
        QCOMPARE(countColour(selected, y, colours.back), kInner.width() - filled);
        QVERIFY(outsideUntouched(selected));
    }

    void onlyPercentagesInColumnThreeGetABar_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::newRow("state text") << 3 << "done";
        // Text whose percent sign is followed by more words gets no bar.
        QTest::newRow("percent sign inside") << 3 << "50 % left";
        // Column 2 never gets a bar, even when it holds a percentage.
        QTest::newRow("other column") << 2 << "50 %";
    }

    void onlyPercentagesInColumnThreeGetABar() {
        QFETCH(int, column);
        QFETCH(QString, text);
        const QImage image = drawCell(1, column, text, false);
        const int y = kInner.top() + 1;
        QCOMPARE(countColour(image, y, m_list->colours().bar), 0);
        QCOMPARE(countColour(image, y, m_list->colours().barBack), 0);
    }

    void evenRowsAreTinted() {
        const QColor base = m_list->colours().back;
        const QPoint probe = kCell.center();
        // Rows 0 and 2, the even ones counting from zero, show kEvenRowTint at the cell centre,
        // while row 1 keeps the plain background.
        QCOMPARE(drawCell(0, 1, "", false, base).pixelColor(probe), CListCtrlEx::kEvenRowTint);
        QCOMPARE(drawCell(1, 1, "", false, base).pixelColor(probe), base);
        QCOMPARE(drawCell(2, 1, "", false, base).pixelColor(probe), CListCtrlEx::kEvenRowTint);
    }

    void shownListDrawsTheBarInItsCell() {
        m_list->resize(500, 200);
        for (int column = 0; column < 4; ++column)
            m_list->setColumnWidth(column, 100);
        m_list->show();
        // Waits until the window is exposed, so the viewport has been painted before it is
        // grabbed.
        QVERIFY(QTest::qWaitForWindowExposed(m_list));
        // Setting 100 % on row 1 fills its bar completely.
        m_list->SetProgress(2000, 100, 1);

        QRect cell;
        QVERIFY(m_list->GetCellRect(1, 3, &cell));
        QCOMPARE(cell.width(), 100);
        const QImage image = m_list->viewport()->grab().toImage();
        // A point 10 pixels in and 3 down falls inside the bar's frame of the real cell.
        QCOMPARE(image.pixelColor(cell.left() + 10, cell.top() + 3), m_list->colours().bar);
    }
};

// QTEST_MAIN provides main and the application object, and the moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_MAIN(ListCtrlExTest)
#include "qt_listctrlex_test.moc"
