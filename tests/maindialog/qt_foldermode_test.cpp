// The main dialog in folder mode, offscreen over the groupware fixture server:
// a second after it opens it reads a mail folder with its sub-folders and lists
// every mail, ticked; Cancel during the load stops the reader.

#include "DownDlg.h"
#include "GroupwareFixture.h"
#include "LanguageResources.h"
#include "ListCtrlEx.h"
#include "PlatformPaths.h"
#include "UiPrompt.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

const std::string kCookie = "SessionId=f";

class Scene {
public:
    Scene() : m_platform(m_dir.path() + "/platform"), m_scopedPrompt(prompt) {
        server.setRequiredCookie(kCookie);
        LanguageResources::refillUiTexts();
        server.addFolder("Inbox", GroupwareFixture::makeEntries(450, "in"));
        server.addFolder("Project", GroupwareFixture::makeEntries(3, "pr"), "Inbox\\Project");
        server.addFolder("Other", GroupwareFixture::makeEntries(4, "ot"));
    }

    CDownDlg& Open(const QString& type) {
        dialog = std::make_unique<CDownDlg>();
        DownDlgData::LaunchValues values;
        values.userName = "kim";
        values.host = q(server.baseUrl());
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
            QTest::keyClick(&dialog, Qt::Key_Escape); // while the reader waits for its next batch
    });
    dialog.OnTimer(1394);
    QVERIFY(!dialog.m_folderModeTimer.isActive());
    QCOMPARE(dialog.result(), 0);
    QVERIFY(!dialog.isVisible());
    QVERIFY(dialog.m_mapIndexUnid.size() > 0);
    QVERIFY(dialog.m_mapIndexUnid.size() < 3000);
}

QTEST_MAIN(FolderModeTest)
#include "qt_foldermode_test.moc"
