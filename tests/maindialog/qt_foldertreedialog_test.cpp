// The folder picker over a real folder tree (the home folder is pointed at a
// temporary one), chosen with the keyboard only and with the mouse.
#include "FolderTreeDialog.h"
#include "ShellTreeCtrl.h"

#include "LanguageResources.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"

#include <QDir>
#include <QFile>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// A home folder "home" (reached through the symbolic link "link") holding
// a/b, a/c, B (case-insensitive order: a, B), empty, and the hidden .h/x.
struct Home {
    QTemporaryDir dir;
    QString real, link;
    QByteArray oldHome = qgetenv("HOME");

    Home() {
        real = dir.filePath("home");
        link = dir.filePath("link");
        for (const char* path : {"a/b", "a/c", "B", "empty", ".h/x"})
            QDir().mkpath(real + "/" + path);
        QFile(real + "/file.txt").open(QIODevice::WriteOnly);
        QFile::link(real, link);
        qputenv("HOME", link.toUtf8());
    }
    ~Home() { qputenv("HOME", oldHome); }
};

QStringList labels(QTreeWidgetItem* parent) {
    QStringList result;
    for (int i = 0; i < parent->childCount(); ++i)
        result << parent->child(i)->text(0);
    return result;
}

} // namespace

class FolderTreeDialogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { LanguageResources::refillUiTexts(); }

    // Folders only, no hidden ones, sorted without regard to case; an expand
    // button only where a sub-folder exists; a folder gone before its
    // expansion keeps its button, folded.
    void shellTreeListsFolders() {
        Home home;
        CShellTreeCtrl tree;
        tree.FillFromRoot();
        QCOMPARE(tree.topLevelItemCount(), 2);
        QTreeWidgetItem* top = tree.topLevelItem(0);
        QCOMPARE(CShellTreeCtrl::ItemPath(top), home.link);
        QCOMPARE(CShellTreeCtrl::ItemPath(tree.topLevelItem(1)), QString("/"));
        top->setExpanded(true);
        QCOMPARE(labels(top), QStringList({"a", "B", "empty"}));
        QTreeWidgetItem* a = top->child(0);
        QTreeWidgetItem* b = top->child(1);
        QCOMPARE(a->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
        QCOMPARE(b->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
        a->setExpanded(true);
        QCOMPARE(labels(a), QStringList({"b", "c"}));

        QVERIFY(QDir(home.real + "/a/b").removeRecursively());
        QDir().mkpath(home.real + "/a/c/d");
        QVERIFY(QDir(home.real + "/a/c").removeRecursively());
        QTreeWidgetItem* gone = a->child(1);
        CWaitingTreeCtrl::SetMayHaveChildren(gone, true);
        gone->setExpanded(true);
        QVERIFY(!gone->isExpanded());
        QCOMPARE(gone->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    }

    // The radio of each mode, and the mode a click on a radio sets.
    void modeRadios_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("radio");
        QTest::newRow("create only") << 0 << "createOnly";
        QTest::newRow("copy") << 1 << "copy";
        QTest::newRow("move") << 2 << "move";
    }
    void modeRadios() {
        QFETCH(int, mode);
        QFETCH(QString, radio);
        Home home;
        CFolderTreeDialog dlg;
        dlg.m_nMode = mode;
        bool checked = false;
        QTimer::singleShot(0, [&] {
            checked = dlg.findChild<QRadioButton*>(radio)->isChecked();
            dlg.findChild<QRadioButton*>(mode == 2 ? "copy" : "move")->click();
            dlg.reject();
        });
        QCOMPARE(dlg.exec(), int(QDialog::Rejected));
        QVERIFY(checked);
        QCOMPARE(dlg.m_nMode, mode == 2 ? 1 : 2);
    }

    // A keyboard-only choice: arrows to move and unfold, Enter for OK. The
    // choice follows the selection and is the canonical path.
    void keyboardOnlyChoice() {
        Home home;
        CFolderTreeDialog dlg;
        dlg.m_strCurrentPath = home.real;
        QTimer::singleShot(0, [&] {
            QWidget* tree = dlg.findChild<CShellTreeCtrl*>("shellTree");
            QTest::keyClick(tree, Qt::Key_Down);  // a
            QTest::keyClick(tree, Qt::Key_Right); // unfold a
            QTest::keyClick(tree, Qt::Key_Down);  // a/b
            QTest::keyClick(tree, Qt::Key_Return);
            if (dlg.isVisible())
                dlg.reject();
        });
        QCOMPARE(dlg.exec(), int(QDialog::Accepted));
        QCOMPARE(dlg.m_strChosenPath, home.real + "/a/b");
    }

    // OK is refused while nothing is selected and for the current folder,
    // also when the current path names it through a link or with "..".
    void refusesNoChoiceAndTheCurrentFolder_data() {
        QTest::addColumn<QString>("current");
        QTest::newRow("through the link") << "link/a";
        QTest::newRow("with dots") << "home/B/../a/";
    }
    void refusesNoChoiceAndTheCurrentFolder() {
        QFETCH(QString, current);
        Home home;
        RecordingUiPrompt prompt;
        ScopedUiPrompt scoped(prompt);
        CFolderTreeDialog dlg;
        dlg.m_strCurrentPath = home.dir.filePath(current);
        bool stayedWithoutChoice = false, stayedOnCurrent = false;
        QTimer::singleShot(0, [&] {
            auto* tree = dlg.findChild<CShellTreeCtrl*>("shellTree");
            dlg.accept();
            stayedWithoutChoice = dlg.isVisible();
            tree->setCurrentItem(tree->topLevelItem(0)->child(0)); // a
            dlg.accept();
            stayedOnCurrent = dlg.isVisible();
            tree->setCurrentItem(tree->topLevelItem(0)->child(1)); // B
            dlg.accept();
            if (dlg.isVisible())
                dlg.reject();
        });
        QCOMPARE(dlg.exec(), int(QDialog::Accepted));
        QVERIFY(stayedWithoutChoice);
        QVERIFY(stayedOnCurrent);
        QCOMPARE(dlg.m_strChosenPath, home.real + "/B");
        QCOMPARE(prompt.boxes.size(), size_t(2));
        QCOMPARE(prompt.boxes[0].text, g_uiMessages.MsgSelectFolder);
        QCOMPARE(prompt.boxes[1].text, g_uiMessages.MsgSameAsCurrentFolder);
        QCOMPARE(prompt.boxes[1].caption, QString("Info"));
    }
};

QTEST_MAIN(FolderTreeDialogTest)
#include "qt_foldertreedialog_test.moc"
