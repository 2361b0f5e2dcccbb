// The rename dialog of a name clash, driven offscreen with the keyboard and
// the mouse, against a real folder.
#include "RenameDlg.h"

#include "LanguageResources.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class RenameDlgTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { LanguageResources::refillUiTexts(); }

    void outcomes_data() {
        QTest::addColumn<QString>("typed");
        // How the test ends the dialog: a button by its object name, or Enter or Esc typed into
        // the name field.
        QTest::addColumn<QString>("action"); // "rename", "keep", "enter", "esc"
        QTest::addColumn<int>("result");     // -1: the dialog stays open
        QTest::addColumn<QString>("path");   // relative to the folder
        QTest::addColumn<QString>("box");    // "", "enter name", "characters"

        // NewName: the result path is the folder joined with the typed name.
        QTest::newRow("new name") << "fresh"
                                  << "rename" << int(CRenameDlg::NewName) << "fresh"
                                  << "";
        QTest::newRow("new name by Enter") << "fresh"
                                           << "enter" << int(CRenameDlg::NewName) << "fresh"
                                           << "";
        // KeepName ignores the typed text and returns the path of the clashing name itself.
        QTest::newRow("keep the proposed name") << "fresh"
                                                << "keep" << int(CRenameDlg::KeepName) << "clash"
                                                << "";
        QTest::newRow("Esc cancels") << "fresh"
                                     << "esc" << int(CRenameDlg::Cancelled) << ""
                                     << "";
        // An empty name is refused with a box and the dialog stays open, whether the button or
        // Enter is used.
        QTest::newRow("empty") << ""
                               << "rename" << -1 << ""
                               << "enter name";
        QTest::newRow("empty by Enter") << ""
                                        << "enter" << -1 << ""
                                        << "enter name";
        QTest::newRow("star") << "a*b"
                              << "rename" << -1 << ""
                              << "characters";
        QTest::newRow("backslash by Enter") << "a\\b"
                                            << "enter" << -1 << ""
                                            << "characters";
        // With the message-file flag, "taken" clashes with taken.eml already in the folder. The
        // dialog stays open without showing any box.
        QTest::newRow("message file exists") << "taken"
                                             << "rename" << -1 << ""
                                             << "";
        QTest::newRow("message file exists, Enter") << "taken"
                                                    << "enter" << -1 << ""
                                                    << "";
    }
    void outcomes() {
        QFETCH(QString, typed);
        QFETCH(QString, action);
        QFETCH(int, result);
        QFETCH(QString, path);
        QFETCH(QString, box);
        QTemporaryDir dir;
        QFile taken(dir.filePath("taken.eml"));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        RecordingUiPrompt prompt;
        ScopedUiPrompt scoped(prompt);

        CRenameDlg dlg;
        // Splits the source path into the globals g_strRenameFolder and g_strRenameName, checked
        // just below. The 1 is the flag under which a typed name is looked up as a message file.
        dlg.SetSourcePath(dir.filePath("clash"), 1);
        QCOMPARE(g_strRenameFolder, dir.path());
        QCOMPARE(g_strRenameName, QString("clash"));
        auto* edit = dlg.findChild<QLineEdit*>("name");
        bool stayed = false;
        QString selected, proposed;
        QTimer::singleShot(0, [&] {
            // Read first, before setText, to check that the dialog opens with the clashing name
            // proposed and selected.
            proposed = edit->selectedText();
            edit->setText(typed);
            if (action == "enter")
                QTest::keyClick(edit, Qt::Key_Return);
            else if (action == "esc")
                QTest::keyClick(edit, Qt::Key_Escape);
            else
                dlg.findChild<QPushButton*>(action)->click();
            stayed = dlg.isVisible();
            selected = edit->selectedText();
            // A refused name leaves the dialog open, so Cancel ends exec; that is why stayed rows
            // expect Cancelled.
            if (stayed)
                dlg.findChild<QPushButton*>("cancel")->click();
        });
        const int ended = dlg.exec();

        QCOMPARE(proposed, QString("clash"));
        if (result < 0) {
            QVERIFY(stayed);
            QCOMPARE(selected, typed); // the refused name is back, selected
            QCOMPARE(ended, int(CRenameDlg::Cancelled));
            QVERIFY(dlg.ResultPath().isEmpty());
        } else {
            QVERIFY(!stayed);
            QCOMPARE(ended, result);
            // An empty expected path, as in the Esc row, stands for an empty ResultPath rather
            // than the folder itself.
            QCOMPARE(dlg.ResultPath(), path.isEmpty() ? QString() : dir.path() + "/" + path);
        }
        if (box.isEmpty()) {
            QVERIFY(prompt.boxes.empty());
        } else {
            QCOMPARE(prompt.boxes.size(), size_t(1));
            QCOMPARE(prompt.boxes[0].caption, QString("Info"));
            QCOMPARE(prompt.boxes[0].icon, UiPrompt::Information);
            // The characters message is built from MsgBlank, the list of refused characters, and
            // MsgNotUsable.
            QCOMPARE(prompt.boxes[0].text,
                     box == "enter name"
                         ? g_uiMessages.MsgEnterName
                         : g_uiMessages.MsgBlank + "\" / ? : * < > | , : \"" + g_uiMessages.MsgNotUsable);
        }
    }

    // Without the message-file flag the typed name itself is looked up.
    void plainFileFlag() {
        QTemporaryDir dir;
        QFile taken(dir.filePath("taken.eml"));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        CRenameDlg dlg;
        // Flag 0: the typed name is checked as given, so "taken.eml" clashes while "taken" does
        // not.
        dlg.SetSourcePath(dir.filePath("clash.eml"), 0);
        QTimer::singleShot(0, [&] {
            auto* edit = dlg.findChild<QLineEdit*>("name");
            edit->setText("taken.eml");
            QTest::keyClick(edit, Qt::Key_Return);
            // Runs only if the first Enter was refused. If it had been accepted, the result would
            // be taken.eml and the comparison below would fail.
            if (dlg.isVisible()) {
                edit->setText("taken");
                QTest::keyClick(edit, Qt::Key_Return);
            }
        });
        QCOMPARE(dlg.exec(), int(CRenameDlg::NewName));
        QCOMPARE(dlg.ResultPath(), dir.path() + "/taken");
    }
};

QTEST_MAIN(RenameDlgTest)
#include "qt_renamedlg_test.moc"
