// The splitter bar between the folder tree and the document list, dragged with
// the mouse on the offscreen platform.
#include "SplitterWndEx.h"

#include <QSignalSpy>
#include <QSplitterHandle>
#include <QTest>

class SplitterWndExTest : public QObject {
    Q_OBJECT

private:
    // Minimum width given to each pane; the drag limits in the data rows are derived from it.
    static constexpr int kPaneMinimum = 30;

    struct Fixture {
        QWidget window;
        CSplitterWndEx* splitter = nullptr;
        QWidget* left = nullptr;
        QWidget* right = nullptr;

        explicit Fixture(int width) {
            // 242 is the id the splitter reports as the second argument of SplitterMoved.
            splitter = new CSplitterWndEx(242, &window);
            left = new QWidget;
            right = new QWidget;
            left->setMinimumWidth(kPaneMinimum);
            right->setMinimumWidth(kPaneMinimum);
            splitter->SetPanes(left, right);
            splitter->setGeometry(0, 0, width, 200);
            window.resize(width, 200);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }

        // Handle 1 is the bar between the two panes; handle 0 of a QSplitter is never shown.
        QSplitterHandle* bar() const { return splitter->handle(1); }
        QPoint barCentre() const { return bar()->rect().center(); }
    };

private slots:
    // The bar moves on release by the distance dragged, the panes follow it,
    // and the owner hears the distance with the bar's id.
    void dragMovesBarAndPanesOnRelease_data() {
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("moved");
        QTest::newRow("right") << 50 << 50;
        QTest::newRow("left") << -40 << -40;
        // Total 400 with a 4-pixel bar: the bar's left edge can go no further than 400 − 4 − 30 =
        // 366. From 198 that is a move of 168.
        QTest::newRow("past the right pane's outer edge") << 1000 << 400 - 4 - kPaneMinimum - 198;
        // The left pane keeps 30, so the bar can reach 30 at most. 30 − 198 = −168.
        QTest::newRow("past the left pane's outer edge") << -1000 << kPaneMinimum - 198;
    }
    void dragMovesBarAndPanesOnRelease() {
        QFETCH(int, dx);
        QFETCH(int, moved);
        Fixture f(400);
        // 198 + 198 + the 4-pixel bar fill the 400-pixel width, placing the bar at x = 198.
        f.splitter->setSizes({198, 198});
        QCOMPARE(f.bar()->geometry().left(), 198);
        QSignalSpy spy(f.splitter, &CSplitterWndEx::SplitterMoved);

        const QPoint start = f.barCentre();
        QTest::mousePress(f.bar(), Qt::LeftButton, {}, start);
        QTest::mouseMove(f.bar(), start + QPoint(dx, 0));
        // During the drag only an outline band follows the mouse; the panes keep their widths
        // until release.
        QCOMPARE(f.left->width(), 198); // only the band moves while dragging
        QTest::mouseRelease(f.bar(), Qt::LeftButton, {}, start + QPoint(dx, 0));

        QCOMPARE(spy.count(), 1);
        // The first signal argument is the distance actually moved after clamping, not the
        // distance dragged.
        QCOMPARE(spy.at(0).at(0).toInt(), moved);
        QCOMPARE(spy.at(0).at(1).toInt(), 242);
        QCOMPARE(f.bar()->geometry().left(), 198 + moved);
        QCOMPARE(f.bar()->width(), CSplitterWndEx::kBarWidth);
        QCOMPARE(f.bar()->height(), f.left->height());
        QCOMPARE(f.left->geometry().right() + 1, f.bar()->geometry().left());
        QCOMPARE(f.right->geometry().left(), f.bar()->geometry().right() + 1);
    }

    // Esc and a right-button press end the drag where it is; later moves and
    // the release change nothing.
    void escapeAndRightButtonEndTheDragInPlace_data() {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("Esc") << true;
        QTest::newRow("right button") << false;
    }
    void escapeAndRightButtonEndTheDragInPlace() {
        QFETCH(bool, byEscape);
        Fixture f(400);
        f.splitter->setSizes({198, 198});
        QSignalSpy spy(f.splitter, &CSplitterWndEx::SplitterMoved);

        const QPoint start = f.barCentre();
        QTest::mousePress(f.bar(), Qt::LeftButton, {}, start);
        QTest::mouseMove(f.bar(), start + QPoint(60, 0));
        if (byEscape)
            QTest::keyClick(f.bar(), Qt::Key_Escape);
        else
            QTest::mousePress(f.bar(), Qt::RightButton, {}, start + QPoint(60, 0));
        QTest::mouseMove(f.bar(), start + QPoint(-80, 0));
        QTest::mouseRelease(f.bar(), Qt::LeftButton, {}, start + QPoint(-80, 0));

        // The single signal comes from ending the drag at +60. Later moves and the release emit
        // nothing more, so the bar stays at 198 + 60 = 258.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 60);
        QCOMPARE(f.bar()->geometry().left(), 258);
    }

    // Panes that leave the bar no room: a drag does not move it.
    void noRoomLeavesTheBarWhereItIs() {
        // The width is exactly two minimum panes plus the bar, so neither pane can give up a
        // pixel.
        Fixture f(2 * kPaneMinimum + CSplitterWndEx::kBarWidth);
        const int before = f.bar()->geometry().left();
        QSignalSpy spy(f.splitter, &CSplitterWndEx::SplitterMoved);
        const QPoint start = f.barCentre();
        QTest::mousePress(f.bar(), Qt::LeftButton, {}, start);
        QTest::mouseMove(f.bar(), start + QPoint(20, 0));
        QTest::mouseRelease(f.bar(), Qt::LeftButton, {}, start + QPoint(20, 0));
        QCOMPARE(f.bar()->geometry().left(), before);
        // A signal still comes on release, carrying a distance of 0.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 0);
    }
};

QTEST_MAIN(SplitterWndExTest)
#include "qt_splitterwndex_test.moc"
