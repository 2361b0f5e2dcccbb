// The folder tree's and the document list's context menus of the main dialog,
// driven offscreen: what each menu greys, the label edits behind them (Enter
// and Esc stay inside the editor), paste by keyboard, a folder dragged onto
// another, and nothing at all while a download run is busy.

#include "AtomicFile.h"
#include "DownDlg.h"
#include "FolderTreeDialog.h"
#include "LanguageResources.h"
#include "ListCtrlEx.h"
#include "PlatformPaths.h"
#include "ProfileIni.h"
#include "StoreHeldElsewhere.h"
#include "StoreJournal.h"
#include "StoreLock.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"
#include "UiTextTable.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

namespace {

// Makes the parent folder from everything before the last '/', then writes the content, one byte
// "x" unless given. A failed open records a test failure and returns from Write only, so the
// calling test keeps running.
void Write(const QString& path, const QByteArray& content = "x") {
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// What a context menu showed: each item's id and whether it was enabled.
struct MenuSeen {
    // Set only when the timer callback found an open popup menu; stays false when the right-click
    // opened nothing.
    bool shown = false;
    // Keyed by each action's data converted to int, so ids come out in ascending order. Separators
    // are skipped, and two actions with the same id leave one entry, the later one's state.
    std::map<int, bool> enabled;
};

// Right-clicks the view at pos; when a menu opens, notes its items and
// chooses the item `choose` (0: closes the menu).
MenuSeen RightClick(QAbstractItemView* view, const QPoint& pos, int choose = 0) {
    // Shared so the callback, which runs later, fills the same object that is returned. The
    // zero-delay timer fires inside the menu's own event loop while the menu is the active popup.
    // If no menu opens, it fires during processEvents below, finds no popup and leaves shown
    // false.
    auto seen = std::make_shared<MenuSeen>();
    QTimer::singleShot(0, [seen, choose] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        seen->shown = true;
        QAction* pick = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            seen->enabled[action->data().toInt()] = action->isEnabled();
            if (action->data().toInt() == choose)
                pick = action;
        }
        if (pick) {
            // Making the item active and pressing Return triggers it as a user would. This closes
            // the menu and ends its loop, so sendEvent below can return.
            menu->setActiveAction(pick);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            // Closing ends the menu's nested loop; without it sendEvent would not return.
            menu->close();
        }
    });
    // The event carries the position in viewport coordinates and its global counterpart. It is
    // sent to the viewport because that is the widget the item view takes context-menu events on.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, view->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(view->viewport(), &event);
    // Runs the pending timer when no menu opened, plus any work queued by the chosen command,
    // before the result is read.
    QCoreApplication::processEvents();
    return *seen;
}

// visualItemRect is in viewport coordinates, which is what RightClick and the QTest mouse calls on
// the viewport expect.
QPoint Center(QTreeWidget* view, QTreeWidgetItem* item) {
    return view->visualItemRect(item).center();
}

// Item-view editors are children of the viewport; this returns null when no label edit is open.
QLineEdit* Editor(QAbstractItemView* view) {
    return view->viewport()->findChild<QLineEdit*>();
}

// Builds a temporary platform root, installs the recording prompt and opens the dialog on a store.
// The store holds Work with w.eml and a 10-byte Work.idx, Other with o.eml, and Inbox/Deep with
// d.eml, plus one document row titled "Minutes". Member order matters: m_dir is built before
// m_platform, which uses its path, and prompt before m_scopedPrompt, which installs it.
class Scene {
public:
    // storedRoot: the RootPath saved before the dialog starts (none when null);
    // prepare, when given, changes the store (its root) before the dialog opens it.
    explicit Scene(const QString& storedRoot = QString(),
                   const std::function<void(const QString&)>& prepare = {})
        : m_platform(m_dir.path() + "/platform"), m_scopedPrompt(prompt) {
        // Fills the UI text tables before any dialog or message is built.
        LanguageResources::refillUiTexts();
        // A null storedRoot writes no settings file at all. An empty but non-null one, as in the
        // relocation test's "" form, writes a RootPath with no value.
        if (!storedRoot.isNull()) {
            QDir().mkpath(StorageLayout::SettingsFolder());
            Write(StorageLayout::NewModeIniPath(),
                  "[PATH]\nRootPath=" + storedRoot.toUtf8() + "\nFolderPath=.\n");
        }
        // The dialog is built before the store files exist; the files below are written into
        // whatever root it settles on.
        dialog = std::make_unique<CDownDlg>();
        DownDlgData::LaunchValues values;
        values.userName = "kim";
        values.separator = "|";
        values.defaultFolder = "Inbox";
        values.rootPath = Dir() + "/store";
        values.subFolders = "Sent";
        // If the launch values are refused, the scene stops here with an empty root, and the
        // tests' visibility checks fail.
        if (!dialog->SetLaunchParams(values))
            return;
        // Read back rather than built from rootPath, because the dialog decides the root. After a
        // relocation it is the chosen folder plus the user name, and a stored RootPath can name
        // another place.
        m_root = dialog->m_strRootPath;
        Write(Root() + "/Work/w.eml");
        // Ten bytes; the paste and crash-recovery tests check this size to see that the index went
        // along with its folder.
        Write(Root() + "/Work.idx", "work index");
        Write(Root() + "/Other/o.eml");
        Write(Root() + "/Inbox/Deep/d.eml");
        dialog->m_bAllowResetDefault = true;
        // Document index 0 maps to unid A1 with title "Minutes"; listTitleEdit reads that title
        // from the row's column 1.
        dialog->m_mapIndexUnid[0] = "A1";
        dialog->m_mapUnidTitle["A1"] = "Minutes";
        dialog->m_nDocCount = 1;
        // Runs before show, so the dialog opens a store that has already been changed, for
        // instance one holding a journal left by a crash.
        if (prepare)
            prepare(m_root);
        dialog->show();
        // Enter that reached the dialog would press its default button.
        QObject::disconnect(dialog->m_btnDownload, &QPushButton::clicked, dialog.get(),
                            &CDownDlg::OnDownload);
        // With the download button as the default, any Enter that leaks out of an editor would
        // click it. The QSignalSpy on clicked still counts such a click even though OnDownload is
        // disconnected.
        dialog->m_btnDownload->setDefault(true);
    }

    QString Dir() const { return m_dir.path(); }
    QString Root() const { return m_root; }
    // An empty relative path gives the top item itself. The result is null when no item has that
    // path, for example after the folder moved.
    QTreeWidgetItem* Item(const QString& relative) const {
        return dialog->FindTreeItemByPath(Root() + relative, dialog->m_tree->topLevelItem(0));
    }
    MenuSeen TreeMenu(const QString& relative, int choose = 0) const {
        return RightClick(dialog->m_tree, Center(dialog->m_tree, Item(relative)), choose);
    }

    // Records every box shown; answers, when set, are given to the boxes in order.
    RecordingUiPrompt prompt;
    std::unique_ptr<CDownDlg> dialog;

private:
    QTemporaryDir m_dir;
    ScopedPlatformRoot m_platform;
    ScopedUiPrompt m_scopedPrompt;
    QString m_root;
};

// Notes at each box whether any of the journals is on disk.
class JournalWatchingPrompt : public RecordingUiPrompt {
public:
    explicit JournalWatchingPrompt(QStringList journals) : m_journals(std::move(journals)) {}
    // Records the journals' presence before delegating, so the check sees the disk as it is at the
    // moment the box appears.
    Answer ask(const QString& text, const QString& caption, Buttons buttons, Icon icon,
               DefaultButton defaultButton) override {
        journalAtBox.push_back(std::any_of(m_journals.begin(), m_journals.end(),
                                           [](const QString& journal) { return QFile::exists(journal); }));
        return RecordingUiPrompt::ask(text, caption, buttons, icon, defaultButton);
    }
    std::vector<bool> journalAtBox;

private:
    QStringList m_journals;
};

// Presses the relocation button and, in the folder picker, chooses `chosen`
// with the mode's radio button (objectName "createOnly", "copy" or "move").
void Relocate(CDownDlg& dialog, const QString& chosen, const char* mode) {
    // The folder picker runs modally with its own loop; this zero-delay timer fires inside that
    // loop. It sets the chosen path directly and accepts as if the user had confirmed.
    QTimer::singleShot(0, [chosen, mode] {
        auto* picker = qobject_cast<CFolderTreeDialog*>(QApplication::activeModalWidget());
        QVERIFY(picker);
        picker->findChild<QRadioButton*>(mode)->click();
        picker->m_strChosenPath = chosen;
        picker->accept();
    });
    dialog.m_btnChangeFolder->click();
}

QString StoredSetting(const char* key) {
    return ProfileIni(StorageLayout::NewModeIniPath()).Read("PATH", key).value_or("<none>");
}

} // namespace

class FolderCommandsDialogTest : public QObject {
    Q_OBJECT

private slots:
    void treeMenuGreysByFolderRole();
    void renameByLabelEditKeepsEnterAndEscInTheEditor();
    void labelEditEndedByAClickElsewhereRenamesTheEditedFolder();
    void newFolderKeepingItsNameIsSilent();
    void newFolderInAFolderNotReadYetJoinsItsSiblings();
    void deleteFromTheMenu();
    void listTitleEdit();
    void cutAndPasteByKeyboard();
    void dragMovesAFolderIntoAnother();
    void pasteDuringADragEndsTheDrag();
    void nothingWhileARunIsBusy();
    void nothingElseWhileAFolderCommandRuns();
    void aCommandWaitsForABusyStoreWithoutFreezingTheWindow();
    void relocationMovesTheStoreWhateverFormTheRootIsStoredIn();
    void relocationCopiesOrOnlyRepoints();
    void relocationThatCannotBeSavedKeepsTheStoreInUse();
    void openingTheStoreSettlesAMoveThatACrashCutOff();
};

void FolderCommandsDialogTest::treeMenuGreysByFolderRole() {
    Scene scene;
    CDownDlg& dialog = *scene.dialog;
    QVERIFY(dialog.isVisible());
    // A point near the bottom-left of the viewport, below the items, must open no menu.
    QVERIFY(!RightClick(dialog.m_tree, QPoint(5, dialog.m_tree->viewport()->height() - 5)).shown);

    using Ids = std::vector<int>;
    // Ids come out in ascending order because MenuSeen::enabled is a std::map, so they can be
    // compared with sorted lists.
    const auto greyed = [](const MenuSeen& seen) {
        Ids ids;
        for (const auto& [id, enabled] : seen.enabled)
            if (!enabled)
                ids.push_back(id);
        return ids;
    };
    const MenuSeen root = scene.TreeMenu("");
    QVERIFY(root.shown);
    QCOMPARE(root.enabled.size(), size_t(9));
    // On the top item six of the nine items are greyed.
    QCOMPARE(greyed(root), (Ids{4000, 4002, 4004, 4005, 4006, 4007}));
    // The right-click also selects the clicked folder.
    QCOMPARE(dialog.m_strSelectedFolderPath, scene.Root());
    QCOMPARE(greyed(scene.TreeMenu("/Inbox")), (Ids{4000, 4002, 4005, 4006, 4007}));
    QCOMPARE(greyed(scene.TreeMenu("/Sent")), (Ids{4000, 4002, 4005, 4006, 4007}));
    // The greyed list is taken before the choice; choosing 4004 then puts Work's path in the
    // folder clipboard.
    QCOMPARE(greyed(scene.TreeMenu("/Work", 4004)), (Ids{4006, 4007})); // copies Work
    QCOMPARE(dialog.m_strFolderClipboard, scene.Root() + "/Work");
    QCOMPARE(greyed(scene.TreeMenu("/Inbox/Deep")), Ids{});
    // Compared with the top item's first menu, 4006 and 4007 are now enabled once the clipboard
    // holds Work.
    QCOMPARE(greyed(scene.TreeMenu("")), (Ids{4000, 4002, 4004, 4005}));

    // Set default on the root is refused; on Other it moves the default image there.
    scene.TreeMenu("", 4009);
    QCOMPARE(scene.prompt.boxes.back().text, g_uiMessages.MsgRootNotDefault);
    scene.TreeMenu("/Other", 4009);
    QCOMPARE(dialog.m_strSelectedDftFolderPath, scene.Root() + "/Other");
    QCOMPARE(StoredSetting("FolderPath"), scene.Root() + "/Other");
    QVERIFY(CDownDlg::IsDefaultFolderItem(scene.Item("/Other")));
    // On the new default folder only 4002 is greyed, whereas Inbox as the launch default also
    // greyed 4000 and the others.
    QCOMPARE(greyed(scene.TreeMenu("/Other")), Ids{4002});
}

void FolderCommandsDialogTest::renameByLabelEditKeepsEnterAndEscInTheEditor() {
    Scene scene;
    CDownDlg& dialog = *scene.dialog;
    QSignalSpy pressed(dialog.m_btnDownload, &QPushButton::clicked);
    scene.TreeMenu("/Work", 4009); // the default folder's rename is saved at once

    // Escape cancels the edit: the dialog stays open, and both the folder on disk and its label
    // keep the name Work.
    scene.TreeMenu("/Work", 4000);
    QLineEdit* editor = Editor(dialog.m_tree);
    QVERIFY(editor);
    editor->setText("Gone");
    QTest::keyClick(editor, Qt::Key_Escape);
    QCoreApplication::processEvents();
    QVERIFY(dialog.isVisible());
    QVERIFY(QFileInfo(scene.Root() + "/Work").isDir());
    QCOMPARE(scene.Item("/Work")->text(0), QString("Work"));

    scene.TreeMenu("/Work", 4000);
    editor = Editor(dialog.m_tree);
    QVERIFY(editor);
    editor->setText("Projects");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    // No click on the default button shows that Return stayed in the editor.
    QCOMPARE(pressed.count(), 0);
    QVERIFY(dialog.isVisible());
    QVERIFY(QFileInfo(scene.Root() + "/Projects/w.eml").isFile());
    // The index file is renamed along with its folder.
    QVERIFY(QFileInfo(scene.Root() + "/Projects.idx").isFile());
    QCOMPARE(dialog.m_strSelectedFolderPath, scene.Root() + "/Projects");
    QCOMPARE(dialog.m_tree->currentItem()->text(0), QString("Projects"));
    // A committed edit disarms the label edit. Because Work was the default folder, the default
    // and the stored FolderPath follow the new name.
    QCOMPARE(dialog.m_bTreeEditArmed, 0);
    QCOMPARE(dialog.m_strSelectedDftFolderPath, scene.Root() + "/Projects");
    QCOMPARE(StoredSetting("FolderPath"), scene.Root() + "/Projects");

    // A refused name keeps the edit armed; the folder keeps its name.
    scene.TreeMenu("/Projects", 4000);
    editor = Editor(dialog.m_tree);
    QVERIFY(editor);
    editor->setText("a/b");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    // A name containing '/' is refused with a box that lists the forbidden characters.
    QVERIFY(scene.prompt.boxes.back().text.contains("\\ / ? : * < > | : \""));
    QCOMPARE(dialog.m_bTreeEditArmed, 1);
    QVERIFY(QFileInfo(scene.Root() + "/Projects").isDir());
}

void FolderCommandsDialogTest::labelEditEndedByAClickElsewhereRenamesTheEditedFolder() {
    Scene scene;
    CDownDlg& dialog = *scene.dialog;
    scene.TreeMenu("/Work", 4000);
    QLineEdit* editor = Editor(dialog.m_tree);
    QVERIFY(editor);
    editor->setText("Projects");
    // Clicking another item ends the edit and commits it to the folder being edited, Work, not to
    // the clicked Other.
    QTest::mouseClick(dialog.m_tree->viewport(), Qt::LeftButton, {},
                      Center(dialog.m_tree, scene.Item("/Other")));
    QCoreApplication::processEvents();
    QVERIFY(QFileInfo(scene.Root() + "/Other/o.eml").isFile());
    QVERIFY(QFileInfo(scene.Root() + "/Projects/w.eml").isFile());
    QVERIFY(QFileInfo(scene.Root() + "/Projects.idx").isFile());
}

void FolderCommandsDialogTest::newFolderKeepingItsNameIsSilent() {
    Scene scene;
    CDownDlg& dialog = *scene.dialog;
    // 4001 creates the folder on disk at once, under Work, with a name starting "New Folder", and
    // opens the label editor on that name.
    scene.TreeMenu("/Work", 4001);
    QLineEdit* editor = Editor(dialog.m_tree);
    QVERIFY(editor);
    const QString made = dialog.m_strSelectedFolderPath;
    QVERIFY(made.startsWith(scene.Root() + "/Work/New Folder"));
    QVERIFY(QFileInfo(made).isDir());
    QCOMPARE(editor->text(), made.mid(made.lastIndexOf('/') + 1));
    // Return with the name unchanged commits silently: no box is shown, the folder stays and the
    // edit is disarmed.
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    QVERIFY(scene.prompt.boxes.empty());
    QVERIFY(QFileInfo(made).isDir());
    QCOMPARE(dialog.m_bTreeEditArmed, 0);
}

// The folder's item is not read until it is needed: a new folder made in it
// joins the sub-folders already there, each shown once.
void FolderCommandsDialogTest::newFolderInAFolderNotReadYetJoinsItsSiblings() {
    Scene scene;
    CDownDlg& dialog = *scene.dialog;
    // Old is created on disk after the scene was built, so only the refresh shows Work; its item
    // has no children yet.
    QVERIFY(QDir().mkpath(scene.Root() + "/Work/Old"));
    dialog.RefreshFolderTree();
    QTreeWidgetItem* top = dialog.m_tree->topLevelItem(0);
    QTreeWidgetItem* work = nullptr;
    for (int i = 0; i < top->childCount() && !work; ++i)
        if (top->child(i)->text(0) == "Work")
            work = top->child(i);
    QVERIFY(work && work->childCount() == 0);
    RightClick(dialog.m_tree, Center(dialog.m_tree, work), 4001);
    const QString made = QFileInfo(dialog.m_strSelectedFolderPath).fileName();
    QVERIFY(made.startsWith("New Folder"));
    QLineEdit* editor = Editor(dialog.m_tree);
    QVERIFY(editor);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    work->setExpanded(true);
    // Expanding reads the folder: the new folder and Old each appear once, with "New Folder…"
    // before "Old".
    QCOMPARE(work->childCount(), 2);
    QCOMPARE(work->child(0)->text(0), made);
    QCOMPARE(work->child(1)->text(0), QString("Old"));
}

void FolderCommandsDialogTest::deleteFromTheMenu() {
    Scene scene;
    CDownDlg& dialog = *scene.dialog;
    // Both boxes that the delete asks are answered Yes; the count check below shows there are
    // exactly two.
    scene.prompt.answers = {UiPrompt::AnswerYes, UiPrompt::AnswerYes};
    scene.TreeMenu("/Work", 4002);
    QCOMPARE(scene.prompt.boxes.size(), size_t(2));
    QVERIFY(!QFileInfo::exists(scene.Root() + "/Work"));
    QVERIFY(!QFileInfo::exists(scene.Root() + "/Work.idx"));
    QVERIFY(!scene.Item("/Work"));
    // After the delete, the selection, current item and selected handle all fall back to the top
    // item.
    QCOMPARE(dialog.m_strSelectedFolderPath, scene.Root());
    QCOMPARE(dialog.m_tree->currentItem(), scene.Item(""));
    QVERIFY(dialog.m_hSelectedItem == scene.Item(""));
}

void FolderCommandsDialogTest::listTitleEdit() {
    Scene scene;
    CDownDlg& dialog = *scene.dialog;
    QSignalSpy pressed(dialog.m_btnDownload, &QPushButton::clicked);
    QTreeWidgetItem* row = dialog.m_list->topLevelItem(0);
    const QPoint at = dialog.m_list->visualItemRect(row).center();

    // 5000 opens the title editor on the row. The list menu holds three items.
    const MenuSeen seen = RightClick(dialog.m_list, at, 5000);
    QCOMPARE(seen.enabled.size(), size_t(3));
    QLineEdit* editor = Editor(dialog.m_list);
    QVERIFY(editor);
    QCOMPARE(editor->text(), QString("Minutes"));
    editor->setText("Discarded");
    QTest::keyClick(editor, Qt::Key_Escape);
    QCoreApplication::processEvents();
    QVERIFY(dialog.isVisible());
    // Escape keeps the old title in the row.
    QCOMPARE(row->text(1), QString("Minutes"));

    RightClick(dialog.m_list, at, 5000);
    editor = Editor(dialog.m_list);
    QVERIFY(editor);
    editor->setText("Minutes of May");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    QCOMPARE(pressed.count(), 0);
    QVERIFY(dialog.isVisible());
    QCOMPARE(row->text(1), QString("Minutes of May"));
    // A committed title is written both to the row and to the title map under its unid.
    QCOMPARE(dialog.m_mapUnidTitle["A1"], QString("Minutes of May"));
    QCOMPARE(dialog.m_bListEditArmed, 0);

    // After 5003 no row is checked.
    RightClick(dialog.m_list, at, 5003);
    QCOMPARE(dialog.CountCheckedItems(), 0);
}

void FolderCommandsDialogTest::cutAndPasteByKeyboard() {
    Scene scene;
    CDownDlg& dialog = *scene.dialog;
    dialog.m_tree->setCurrentItem(scene.Item("/Work"));
    // The shortcut goes to the dialog and acts on the tree's current item, Work.
    QTest::keyClick(&dialog, Qt::Key_X, Qt::ControlModifier);
    dialog.m_tree->setCurrentItem(scene.Item("/Other"));
    QTest::keyClick(&dialog, Qt::Key_V, Qt::ControlModifier);
    QVERIFY(QFileInfo(scene.Root() + "/Other/Work/w.eml").isFile());
    // Ten bytes, as written to Work.idx, shows that the index moved next to the folder.
    QCOMPARE(QFile(scene.Root() + "/Other/Work.idx").size(), qint64(10));
    QVERIFY(scene.Item("/Other/Work"));
    QCOMPARE(dialog.m_strSelectedFolderPath, scene.Root() + "/Other");
    // The selection stays on the paste target, and the clipboard still names the source path after
    // the paste.
    QCOMPARE(dialog.m_strFolderClipboard, scene.Root() + "/Work");

    // Cut into its own parent is refused.
    dialog.m_tree->setCurrentItem(scene.Item("/Other/Work"));
    QTest::keyClick(&dialog, Qt::Key_X, Qt::ControlModifier);
    dialog.m_tree->setCurrentItem(scene.Item("/Other"));
    QTest::keyClick(&dialog, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(scene.prompt.boxes.back().text, g_uiMessages.MsgCutSamePath);
    QVERIFY(QFileInfo(scene.Root() + "/Other/Work").isDir());
}

void FolderCommandsDialogTest::dragMovesAFolderIntoAnother() {
    Scene scene;
    CDownDlg& dialog = *scene.dialog;
    QWidget* viewport = dialog.m_tree->viewport();
    const auto drag = [&](const QString& from, const QString& to) {
        // Expanding all gives nested items visible rectangles to press and drop on.
        dialog.m_tree->expandAll();
        const QPoint start = Center(dialog.m_tree, scene.Item(from));
        const QPoint end = Center(dialog.m_tree, scene.Item(to));
        QTest::mousePress(viewport, Qt::LeftButton, {}, start);
        // Moving more than the start-drag distance is what begins the drag.
        QTest::mouseMove(viewport, start + QPoint(0, QApplication::startDragDistance() + 2));
        QTest::mouseMove(viewport, end);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
        QCoreApplication::processEvents();
    };
    // Neither the default folder, its parent, a protected folder nor the top item moves.
    for (const char* fixed : {"/Inbox", "/Sent", ""}) {
        drag(fixed, "/Other");
        QVERIFY(dialog.m_strFolderClipboard.isEmpty());
        QVERIFY(scene.prompt.boxes.empty());
    }
    QVERIFY(QFileInfo(scene.Root() + "/Inbox").isDir());
    QVERIFY(QFileInfo(scene.Root() + "/Sent").isDir());

    drag("/Work", "/Other");
    QCOMPARE(dialog.m_bDragging, 0);
    QVERIFY(QFileInfo(scene.Root() + "/Other/Work/w.eml").isFile());
    QVERIFY(QFileInfo(scene.Root() + "/Other/Work.idx").isFile());
    QVERIFY(!QFileInfo::exists(scene.Root() + "/Work"));
    // After a drop the moved folder is selected and the clipboard stays empty, so a drag does not
    // go through it.
    QCOMPARE(dialog.m_strSelectedFolderPath, scene.Root() + "/Other/Work");
    QVERIFY(dialog.m_strFolderClipboard.isEmpty());

    // Onto its own sub-folder nothing happens; onto its own parent it is refused.
    Write(scene.Root() + "/Other/Work/Sub/s.eml");
    dialog.RefreshFolderTree();
    const auto before = scene.prompt.boxes.size();
    // Dropping Other onto its own descendant leaves everything in place without a box.
    drag("/Other", "/Other/Work/Sub");
    QVERIFY(QFileInfo(scene.Root() + "/Other/Work/Sub/s.eml").isFile());
    QCOMPARE(scene.prompt.boxes.size(), before);
    // Dropping Other/Work onto its own parent is refused with the same box as a cut into the
    // parent.
    drag("/Other/Work", "/Other");
    QCOMPARE(scene.prompt.boxes.size(), before + 1);
    QCOMPARE(scene.prompt.boxes.back().text, g_uiMessages.MsgCutSamePath);
    QVERIFY(QFileInfo(scene.Root() + "/Other/Work/w.eml").isFile());
}

void FolderCommandsDialogTest::pasteDuringADragEndsTheDrag() {
    Scene scene;
    CDownDlg& dialog = *scene.dialog;
    QWidget* viewport = dialog.m_tree->viewport();
    const QPoint start = Center(dialog.m_tree, scene.Item("/Work"));
    const QPoint end = Center(dialog.m_tree, scene.Item("/Other"));
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    QTest::mouseMove(viewport, start + QPoint(0, QApplication::startDragDistance() + 2));
    QTest::mouseMove(viewport, end);
    // The drag is under way while the button is still held.
    QCOMPARE(dialog.m_bDragging, 1);
    // Ctrl+V while the button is held pastes a copy and rebuilds the tree under the drag.
    QTest::keyClick(&dialog, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(dialog.m_bDragging, 0);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
    QCoreApplication::processEvents();
    // The release after the paste moves nothing: Work keeps its file.
    QVERIFY(QFileInfo(scene.Root() + "/Work/w.eml").isFile());
}

void FolderCommandsDialogTest::nothingWhileARunIsBusy() {
    Scene scene;
    CDownDlg& dialog = *scene.dialog;
    dialog.m_tree->setCurrentItem(scene.Item("/Work"));
    QTest::keyClick(&dialog, Qt::Key_X, Qt::ControlModifier);
    dialog.m_tree->setCurrentItem(scene.Item("/Other"));
    // Marks a download run as busy; every path below must then do nothing.
    dialog.m_bDownloading = true;
    QVERIFY(!scene.TreeMenu("/Other").shown);
    QVERIFY(!RightClick(dialog.m_list, dialog.m_list->visualItemRect(dialog.m_list->topLevelItem(0)).center())
                 .shown);
    QTest::keyClick(&dialog, Qt::Key_V, Qt::ControlModifier);
    // The commands are run directly, past any menu greying, so the busy check itself is what
    // refuses them.
    for (int command : {4001, 4002, 4006, 4009, 4010})
        dialog.RunTreeMenuCommand(command);
    dialog.OnTreeBeginDrag(scene.Item("/Other"));
    QCOMPARE(dialog.m_bDragging, 0);
    QVERIFY(QFileInfo(scene.Root() + "/Work/w.eml").isFile());
    QVERIFY(QFileInfo(scene.Root() + "/Other/o.eml").isFile());
    // Other has no sub-folder, so neither the paste nor 4001 made anything; the default stays
    // Inbox and no box appeared.
    QCOMPARE(QDir(scene.Root() + "/Other").entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(dialog.m_strSelectedDftFolderPath, scene.Root() + "/Inbox");
    QVERIFY(scene.prompt.boxes.empty());
    dialog.m_bDownloading = false;
}

// A command's progress dialog blocks input only once it shows: until the
// command ends, every other command, drag, paste and Download is refused.
void FolderCommandsDialogTest::nothingElseWhileAFolderCommandRuns() {
    Scene scene;
    CDownDlg& dialog = *scene.dialog;
    dialog.m_tree->setCurrentItem(scene.Item("/Work"));
    QTest::keyClick(&dialog, Qt::Key_X, Qt::ControlModifier);
    dialog.m_tree->setCurrentItem(scene.Item("/Other"));
    bool busy = false;
    // Runs inside the paste's own event loop, while the paste is under way.
    QTimer::singleShot(0, &dialog, [&] {
        busy = dialog.StoreBusy();
        // Arms a cut of Inbox/Deep so that a paste, if it were let through, would move it.
        dialog.m_strFolderClipboard = scene.Root() + "/Inbox/Deep";
        dialog.m_bClipboardCut = 1;
        QTest::keyClick(&dialog, Qt::Key_V, Qt::ControlModifier);
        for (int command : {4001, 4002, 4006})
            dialog.RunTreeMenuCommand(command);
        dialog.OnTreeBeginDrag(scene.Item("/Other"));
        dialog.OnDownload();
    });
    // Starts the first paste, Work into Other; control returns only after it has ended.
    QTest::keyClick(&dialog, Qt::Key_V, Qt::ControlModifier);
    QVERIFY(busy);
    QVERIFY(!dialog.StoreBusy());
    QVERIFY(QFileInfo(scene.Root() + "/Other/Work/w.eml").isFile());
    QVERIFY(QFileInfo(scene.Root() + "/Inbox/Deep/d.eml").isFile());
    // Other holds only Work, so none of the attempts made while the first paste ran went through.
    QCOMPARE(QDir(scene.Root() + "/Other").entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"Work"});
    QCOMPARE(dialog.m_bDragging, 0);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(scene.prompt.boxes.empty());
}

void FolderCommandsDialogTest::relocationMovesTheStoreWhateverFormTheRootIsStoredIn() {
    // The stored root takes four forms: an empty value, ".", an absolute path with a trailing '/',
    // and a %mydocument% form. Only the third uses tmp.
    for (const char* form : {"", ".", "<dir>/store/", "%mydocument%/Mail"}) {
        QTemporaryDir tmp;
        Scene scene(QString(form).replace("<dir>", tmp.path()));
        CDownDlg& dialog = *scene.dialog;
        const QString old = scene.Root();
        const QString chosen = scene.Dir() + "/new";
        QDir().mkpath(chosen);
        scene.TreeMenu("/Work", 4009); // Work becomes the default folder

        Relocate(dialog, chosen, "move");
        // The store moves to chosen plus the user name; the form is the failure message.
        QVERIFY2(QFileInfo(chosen + "/kim/Work/w.eml").isFile(), form);
        QVERIFY(QFileInfo(chosen + "/kim/Inbox/Deep/d.eml").isFile());
        QVERIFY2(!QFileInfo::exists(old), form);
        QCOMPARE(dialog.m_strRootPath, chosen + "/kim");
        QCOMPARE(dialog.m_strSelectedDftFolderPath, chosen + "/kim/Work");
        // The setting keeps the chosen folder without the user name, while FolderPath keeps the
        // default, Work, at its new place.
        QCOMPARE(StoredSetting("RootPath"), chosen);
        QCOMPARE(StoredSetting("FolderPath"), chosen + "/kim/Work");
        QVERIFY(scene.Item("/Work") == nullptr); // the tree shows the new place
        QVERIFY(dialog.FindTreeItemByPath(chosen + "/kim/Work", dialog.m_tree->topLevelItem(0)));
        QVERIFY(scene.prompt.boxes.empty());
    }
}

void FolderCommandsDialogTest::relocationCopiesOrOnlyRepoints() {
    for (const char* mode : {"copy", "createOnly"}) {
        Scene scene;
        CDownDlg& dialog = *scene.dialog;
        const QString chosen = scene.Dir() + "/new";
        QDir().mkpath(chosen);
        Relocate(dialog, chosen, mode);
        QVERIFY(QFileInfo(scene.Root() + "/Work/w.eml").isFile());
        // The source stays in both modes; only "copy" brings the mail over.
        QCOMPARE(QFileInfo::exists(chosen + "/kim/Work/w.eml"), QString(mode) == "copy");
        QVERIFY(QFileInfo(chosen + "/kim/Inbox").isDir());
        QVERIFY(QFileInfo(chosen + "/kim/Sent").isDir());
        // Inbox and Sent are made in both modes, and the default goes to Inbox at the new place.
        QCOMPARE(dialog.m_strSelectedDftFolderPath, chosen + "/kim/Inbox");
        QCOMPARE(StoredSetting("RootPath"), chosen);
    }

    // A target that already holds a store is refused; nothing moves, the settings stay.
    Scene scene;
    CDownDlg& dialog = *scene.dialog;
    // The target's user folder already holds a file, so a move there is refused with a single box.
    Write(scene.Dir() + "/full/kim/mine.eml");
    const QString rootBefore = StoredSetting("RootPath");
    Relocate(dialog, scene.Dir() + "/full", "move");
    QCOMPARE(scene.prompt.boxes.size(), size_t(1));
    QVERIFY(scene.prompt.boxes[0].text.startsWith("Move Folder Failed."));
    QVERIFY(QFileInfo(scene.Root() + "/Work/w.eml").isFile());
    QCOMPARE(StoredSetting("RootPath"), rootBefore);
    QCOMPARE(dialog.m_strRootPath, scene.Root());
}

// A move of Work into Other that a crash cut off while it removed its source:
// the dialog finishes it before it shows the tree.
void FolderCommandsDialogTest::openingTheStoreSettlesAMoveThatACrashCutOff() {
    // Before the dialog opens, writes the destination copy and a journal for a move of Work into
    // Other/Work cut off at RemovingSource. WriteWhole must return 0.
    Scene scene(QString(), [](const QString& root) {
        Write(root + "/Other/Work/w.eml");
        const std::filesystem::path store = PlatformPaths::ToFs(root);
        QCOMPARE(AtomicFile::WriteWhole(
                     store / StoreJournal::kFileName,
                     StoreJournal::Format({StoreJournal::What::Move, store / "Work", store / "Other" / "Work",
                                           StoreJournal::Step::RemovingSource})),
                 0);
    });
    QVERIFY(!QFile::exists(scene.Root() + "/Work"));
    QVERIFY(!QFile::exists(scene.Root() + "/Work.idx"));
    // Work.idx was not written into Other by the setup, so its ten bytes there show that the
    // dialog moved the index while settling the move.
    QCOMPARE(QFile(scene.Root() + "/Other/Work.idx").size(), qint64(10));
    QVERIFY(!scene.Item("/Work"));
    QVERIFY(scene.Item("/Other/Work"));
    // Settling the move removes the journal, without any box.
    QVERIFY(!QFile::exists(scene.Root() + "/" + StoreJournal::kFileName));
    QVERIFY(scene.prompt.boxes.empty());
}

void FolderCommandsDialogTest::relocationThatCannotBeSavedKeepsTheStoreInUse() {
    for (const char* mode : {"move", "copy"}) {
        Scene scene;
        CDownDlg& dialog = *scene.dialog;
        const QString chosen = scene.Dir() + "/new";
        QDir().mkpath(chosen);
        // A folder in place of the settings file: no write can replace it, not even as root.
        QVERIFY(QFile::remove(StorageLayout::NewModeIniPath()));
        // A directory at the settings file's path makes every save fail with EISDIR.
        QVERIFY(QDir().mkpath(StorageLayout::NewModeIniPath()));
        // The process may end at the box: by then no journal may name the relocation.
        JournalWatchingPrompt watching(
            {scene.Root() + "/" + StoreJournal::kFileName, chosen + "/kim/" + StoreJournal::kFileName});
        // Installed over the scene's prompt, so the box goes to watching.
        const ScopedUiPrompt installed(watching);

        Relocate(dialog, chosen, mode);
        QCOMPARE(watching.boxes.size(), size_t(1));
        // At the one box neither journal exists, in the old root or in the target.
        QCOMPARE(watching.journalAtBox, std::vector<bool>{false});
        const QStringList lines = watching.boxes[0].text.split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], "Save Default Folder Failed.");
        QCOMPARE(lines[1], chosen);
        // The box's third line is the system text for EISDIR.
        QCOMPARE(lines[2], QString::fromLocal8Bit(std::strerror(EISDIR))); // why the save failed
        // The settings still name the old place, so the store stays there (a moved one goes back).
        QVERIFY2(QFileInfo(scene.Root() + "/Work/w.eml").isFile(), mode);
        QVERIFY(QFileInfo(scene.Root() + "/Work.idx").isFile());
        QVERIFY(QFileInfo(scene.Root() + "/Inbox/Deep/d.eml").isFile());
        // A copy leaves its files at the target; a move is taken back, leaving none.
        QCOMPARE(QFileInfo::exists(chosen + "/kim"), QString(mode) == "copy");
        QCOMPARE(dialog.m_strRootPath, scene.Root());
        // The default goes back to Inbox at the old root.
        QCOMPARE(dialog.m_strSelectedDftFolderPath, scene.Root() + "/Inbox");
        QVERIFY(scene.Item("/Work"));
    }
}

// A folder command while another task keeps the store: the window keeps
// handling its events, a box says that the store is busy, every other command
// stays refused, and the command goes ahead once the store is free, or ends
// without a word on Cancel.
void FolderCommandsDialogTest::aCommandWaitsForABusyStoreWithoutFreezingTheWindow() {
    for (const bool cancel : {true, false}) {
        Scene scene;
        CDownDlg& dialog = *scene.dialog;
        dialog.m_tree->setCurrentItem(scene.Item("/Work"));
        // Another holder keeps the store, so the command has to wait for it.
        StoreHeldElsewhere other(scene.Root());
        other.hold();
        const auto wait = StoreLock::DefaultWait();
        // With a ten-minute wait, only the release or Cancel below can end the wait within the
        // test.
        StoreLock::SetDefaultWait(std::chrono::minutes(10)); // only the other task or Cancel ends the wait
        bool boxSeen = false;
        bool refusedMeanwhile = false;
        QTimer watch;
        // Polls every 20 ms; the first time the "storeBusy" box is visible, it checks that the
        // store counts as busy and that a tree menu is refused. It then cancels the box or
        // releases the store.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* box = dialog.findChild<QProgressDialog*>("storeBusy");
            if (boxSeen || !box || !box->isVisible())
                return;
            boxSeen = true;
            refusedMeanwhile = dialog.StoreBusy() && !scene.TreeMenu("/Other").shown;
            if (cancel)
                box->cancel();
            else
                other.release();
        });
        watch.start(20);
        // Returns only once the command has ended. The watch timer firing meanwhile shows that
        // events keep being handled during the wait.
        dialog.RunTreeMenuCommand(FolderCommands::MenuNewFolder);
        watch.stop();
        // Restored before the checks, so a failing check cannot leave the long wait in force for
        // later tests.
        StoreLock::SetDefaultWait(wait);
        // Releases the store in the Cancel case, where the watch did not.
        other.release();

        QVERIFY(boxSeen);
        QVERIFY(refusedMeanwhile);
        QVERIFY(!dialog.findChild<QProgressDialog*>("storeBusy")->isVisible());
        QVERIFY(!dialog.StoreBusy());
        const QStringList made = QDir(scene.Root() + "/Work").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // Cancel ends the command without making a folder; after a release exactly one folder is
        // made.
        QCOMPARE(made.size(), cancel ? 0 : 1);
        QVERIFY(scene.prompt.boxes.empty());
    }
}

// Creates the application and runs each private slot in the order declared.
QTEST_MAIN(FolderCommandsDialogTest)
#include "qt_foldercommands_test.moc"
