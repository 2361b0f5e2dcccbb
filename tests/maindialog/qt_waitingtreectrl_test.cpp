// The lazily filled tree: when items are filled, what an empty fill does to
// the expand button, and the keyboard's expansion.
#include "WaitingTreeCtrl.h"

#include <QTest>

namespace {

// Fills every item with the scripted number of children and result.
class ScriptedTree : public CWaitingTreeCtrl {
public:
    int children = 2;
    bool result = true;
    int fills = 0;
    bool repaintedWhileFilling = true;

    QTreeWidgetItem* addTop(const QString& label) {
        auto* item = new QTreeWidgetItem(this, {label});
        SetMayHaveChildren(item, true);
        return item;
    }

protected:
    bool FillChildren(QTreeWidgetItem* item) override {
        ++fills;
        repaintedWhileFilling = updatesEnabled();
        for (int i = 0; i < children; ++i)
            new QTreeWidgetItem(item, {QStringLiteral("child %1").arg(i)});
        return result;
    }
};

} // namespace

class WaitingTreeCtrlTest : public QObject {
    Q_OBJECT

private slots:
    // An item is filled on its first expansion only, with repainting off.
    void fillsOnceOnFirstExpansion() {
        ScriptedTree tree;
        QTreeWidgetItem* item = tree.addTop("top");
        QCOMPARE(tree.fills, 0);
        item->setExpanded(true);
        QCOMPARE(tree.fills, 1);
        QVERIFY(!tree.repaintedWhileFilling);
        QVERIFY(tree.updatesEnabled());
        QCOMPARE(item->childCount(), 2);
        item->setExpanded(false);
        item->setExpanded(true);
        QCOMPARE(tree.fills, 1);
        QCOMPARE(item->childCount(), 2);
    }

    // A fill that finds nothing takes the button away; one that returns false
    // leaves the item collapsed with its button, and the next expansion tries again.
    void emptyFill_data() {
        QTest::addColumn<bool>("result");
        QTest::newRow("nothing there") << true;
        QTest::newRow("not ready") << false;
    }
    void emptyFill() {
        QFETCH(bool, result);
        ScriptedTree tree;
        tree.children = 0;
        tree.result = result;
        QTreeWidgetItem* item = tree.addTop("top");
        item->setExpanded(true);
        QCOMPARE(item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator, !result);
        QCOMPARE(item->isExpanded(), result);
        if (!result) {
            tree.children = 1;
            item->setExpanded(true);
            QCOMPARE(tree.fills, 2);
            QCOMPARE(item->childCount(), 1);
        }
    }

    // The keyboard expands and fills an item as the mouse does.
    void keyboardExpansionFills() {
        ScriptedTree tree;
        QTreeWidgetItem* item = tree.addTop("top");
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        tree.setCurrentItem(item);
        QTest::keyClick(&tree, Qt::Key_Right);
        QCOMPARE(tree.fills, 1);
        QVERIFY(item->isExpanded());
        QTest::keyClick(&tree, Qt::Key_Down);
        QCOMPARE(tree.currentItem(), item->child(0));
    }
};

QTEST_MAIN(WaitingTreeCtrlTest)
#include "qt_waitingtreectrl_test.moc"
