// The main dialog in folder mode, offscreen over the groupware fixture server:
// a second after it opens it reads a mail folder with its sub-folders and lists
// every mail, ticked; Cancel during the load stops the reader; Download stores
// each mail into the local mirror of its server folder.

#include "DownDlg.h"
#include "GroupwareFixture.h"
#include "LanguageResources.h"
#include "ListCtrlEx.h"
#include "PlatformPaths.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <map>
#include <memory>
#include <vector>

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

const std::string kCookie = "SessionId=f";

class Scene {
public:
    // Without the standard folders the test adds its own.
    explicit Scene(bool standardFolders = true)
        : m_platform(m_dir.path() + "/platform"), m_scopedPrompt(prompt) {
        server.setRequiredCookie(kCookie);
        LanguageResources::refillUiTexts();
        if (!standardFolders)
            return;
        server.addFolder("Inbox", GroupwareFixture::makeEntries(450, "in"));
        server.addFolder("Project", GroupwareFixture::makeEntries(3, "pr"), "Inbox\\Project");
        server.addFolder("Other", GroupwareFixture::makeEntries(4, "ot"));
    }

    QString Store() const { return m_dir.path() + "/store"; }

    CDownDlg& Open(const QString& type) {
        dialog = std::make_unique<CDownDlg>();
        DownDlgData::LaunchValues values;
        values.userName = "kim";
        values.host = q(server.baseUrl());
        values.url = q(std::string(GroupwareFixture::kDbPath));
        values.separator = "|";
        values.rootPath = m_dir.path() + "/store";
        values.language = "ENG";
        if (!dialog->SetLaunchParams(values))
            return *dialog;
        dialog->m_strType = type;
        dialog->m_strAuthCookie = q(kCookie);
        dialog->m_strFolderKey = "Inbox";
        dialog->m_strFolderListUrl = q(server.baseUrl() + GroupwareFixture::folderListPath());
        dialog->m_strFolderViewUrl = q(server.baseUrl() + GroupwareFixture::viewPattern());
        dialog->show();
        return *dialog;
    }

    GroupwareFixture server;
    RecordingUiPrompt prompt;
    std::unique_ptr<CDownDlg> dialog;

private:
    QTemporaryDir m_dir;
    ScopedPlatformRoot m_platform;
    ScopedUiPrompt m_scopedPrompt;
};

} // namespace

class FolderModeTest : public QObject {
    Q_OBJECT

private slots:
    void listsEveryMailOfTheFolderAfterOpening();
    void otherTypesLoadNothing();
    void cancelDuringTheLoadStopsTheReader();
    void downloadMirrorsTheServerFolders();
};

void FolderModeTest::listsEveryMailOfTheFolderAfterOpening() {
    Scene scene;
    CDownDlg& dialog = scene.Open("F");
    QStringList shown;
    dialog.SetPump([&] {
        shown.append(dialog.m_lblSelectionStatus->text());
        QCoreApplication::processEvents();
    });
    QCOMPARE(dialog.m_list->topLevelItemCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.m_list->topLevelItemCount(), 453, 20000);
    QCOMPARE(dialog.CountCheckedItems(), 453);
    QCOMPARE(dialog.m_nDocCount, 453);
    QCOMPARE(dialog.m_mapIndexUnid.rbegin()->first, 452);
    const QString lastId = dialog.m_mapIndexUnid.rbegin()->second;
    QCOMPARE(dialog.m_mapUnidFolder[lastId], QString("Project"));
    QCOMPARE(dialog.m_mapUnidFolder[dialog.m_mapIndexUnid[0]], QString("Inbox"));
    QVERIFY(shown.contains("Loading 450 of 450"));
    QVERIFY(!dialog.m_lblSelectionStatus->text().startsWith("Loading"));
    QVERIFY(scene.prompt.boxes.empty());

    // The timer fires once per dialog: a later timer message of another id does nothing.
    const auto requests = scene.server.requests().size();
    dialog.OnTimer(1);
    QCOMPARE(scene.server.requests().size(), requests);
    QCOMPARE(dialog.m_list->topLevelItemCount(), 453);
}

void FolderModeTest::otherTypesLoadNothing() {
    Scene scene;
    for (const char* type : {"f", "D"}) {
        CDownDlg& dialog = scene.Open(type);
        QVERIFY(!dialog.m_folderModeTimer.isActive());
        dialog.StartFolderModeLoad();
        QCOMPARE(dialog.m_list->topLevelItemCount(), 0);
    }
    QVERIFY(scene.server.requests().empty());
}

void FolderModeTest::cancelDuringTheLoadStopsTheReader() {
    Scene scene;
    scene.server.addFolder("Big", GroupwareFixture::makeEntries(3000, "bg"));
    CDownDlg& dialog = scene.Open("F");
    dialog.m_strFolderKey = "Big";
    QVERIFY(dialog.m_folderModeTimer.isActive());
    int pumps = 0;
    dialog.SetPump([&] {
        if (++pumps == 1)
            dialog.close(); // while the reader waits for its next batch
    });
    dialog.OnTimer(1394);
    QVERIFY(!dialog.m_folderModeTimer.isActive());
    QCOMPARE(dialog.result(), 0);
    QVERIFY(!dialog.isVisible());
    QVERIFY(dialog.m_mapIndexUnid.size() > 0);
    QVERIFY(dialog.m_mapIndexUnid.size() < 3000);
}

// The mails of the read folder and its sub-folders land in folders that mirror
// the server's below the selected folder's parent (the selected default folder
// is the read folder's mirror), each folder with its side file beside it; a
// folder whose server path would lead out of the store goes to that base
// folder. Loaded again, every mail is found as a duplicate in its own folder,
// also when the sub-folder is the folder read.
void FolderModeTest::downloadMirrorsTheServerFolders() {
    Scene scene(false);
    const std::vector<GroupwareFixture::ViewEntry> inbox{{"A1", "first", ""}, {"A2", "second", ""}};
    const std::vector<GroupwareFixture::ViewEntry> project{{"B1", "plan", ""}};
    const std::vector<GroupwareFixture::ViewEntry> up{{"C1", "escape", ""}};
    scene.server.addFolder("Inbox", inbox);
    scene.server.addFolder("Project", project, "Inbox\\Project");
    scene.server.addFolder("Up", up, "Inbox\\..");
    for (const auto& entries : {inbox, project, up})
        for (const auto& entry : entries)
            scene.server.addDocument({entry.unid, entry.subject, {}, "<p>" + entry.subject + "</p>"});

    const QString kim = scene.Store() + "/kim";
    for (int pass = 0; pass < 3; ++pass) {
        scene.prompt.boxes.clear();
        CDownDlg& dialog = scene.Open("F");
        QCOMPARE(dialog.m_strSelectedDftFolderPath, kim + "/Inbox");
        const int listed = pass < 2 ? 4 : 1;
        if (pass == 2)
            dialog.m_strFolderKey = "Project";
        dialog.SetPump([] { QCoreApplication::processEvents(); });
        dialog.OnTimer(1394);
        QCOMPARE(dialog.m_list->topLevelItemCount(), listed);
        QCOMPARE(dialog.m_mapFolderPath,
                 (std::map<QString, QString>{{"Inbox", "Inbox"}, {"Project", "Inbox\\Project"}}));
        QTest::mouseClick(dialog.m_btnDownload, Qt::LeftButton);
        QString summary;
        for (const auto& box : scene.prompt.boxes)
            if (box.caption == "Info")
                summary = box.text;
        if (pass == 0) {
            QCOMPARE(dialog.result(), 1);
            QVERIFY2(summary.startsWith(g_uiMessages.MsgDownloadComplete + " " + kim + "\n"),
                     qPrintable(summary));
        } else {
            QVERIFY(dialog.isVisible()); // every row was a duplicate: nothing stored twice
            QVERIFY2(summary.contains(QStringLiteral(": %1\r\n").arg(listed)), qPrintable(summary));
        }
    }

    const auto messages = [](const QString& folder) {
        return QDir(folder).entryList({"*.eml"}, QDir::Files, QDir::Name);
    };
    const auto records = [](const QString& folder) {
        QFile file(folder + ".idx");
        return file.open(QIODevice::ReadOnly) ? file.readAll().count("\xEF\xBB\xBF") : -1;
    };
    QCOMPARE(messages(kim + "/Inbox"), (QStringList{"first.eml", "second.eml"}));
    QCOMPARE(records(kim + "/Inbox"), 2);
    QCOMPARE(messages(kim + "/Inbox/Project"), QStringList{"plan.eml"});
    QCOMPARE(records(kim + "/Inbox/Project"), 1);
    QCOMPARE(messages(kim), QStringList{"escape.eml"});
    QCOMPARE(records(kim), 1);
    // Nothing outside the store, and no side file inside a folder.
    QCOMPARE(QDir(scene.Store()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{"kim", "kim.idx"}));
    for (QDirIterator it(scene.Store(), {".idx"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
        QFAIL(qPrintable("a side file inside a folder: " + it.next()));
}

QTEST_MAIN(FolderModeTest)
#include "qt_foldermode_test.moc"
