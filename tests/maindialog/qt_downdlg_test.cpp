// The main dialog driven offscreen over the groupware fixture server: it opens
// on launch values, lists the documents, and a press of Download stores them
// as messages with their index records, deletes them on the server and closes.

#include "DownDlg.h"
#include "GroupwareFixture.h"
#include "HTTPServer.h"
#include "HtmlPage.h"
#include "LanguageResources.h"
#include "ListCtrlEx.h"
#include "PlatformPaths.h"
#include "UiPrompt.h"
#include "UiTextTable.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <curl/curl.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

const std::string kCookie = "SessionId=t";

GroupwareFixture::Doc MakeDoc(const std::string& unid, const std::string& title) {
    GroupwareFixture::Doc doc;
    doc.unid = unid;
    doc.title = title;
    doc.bodyHtml =
        "<p>본문 " + unid + "</p><img src=\"" + GroupwareFixture::filePath(unid, "pic.png") + "\">";
    doc.images = {{"pic.png", std::string("\x89PNG\r\n\x1a\n-image-", 15), "image/png"}};
    doc.attachments = {{"보고서.pdf", "%PDF-1.4 attachment " + unid, "application/pdf"}};
    return doc;
}

// One dialog over one fixture server and one store folder.
class Scene {
public:
    Scene() : m_platform(m_dir.path() + "/platform"), m_scopedPrompt(prompt) {
        server.setRequiredCookie(kCookie);
        LanguageResources::refillUiTexts();
        g_HtmlPage.m_strCookie.clear();
    }

    QString Store() const { return m_dir.path() + "/store"; }
    QString Inbox() const { return Store() + "/kim/Inbox"; }

    // Adds the documents to the server and lists them in a new dialog.
    CDownDlg& Open(const std::vector<GroupwareFixture::Doc>& docs, int deleteMode = 1) {
        for (const auto& doc : docs)
            server.addDocument(doc);
        dialog = std::make_unique<CDownDlg>();
        DownDlgData::LaunchValues values;
        values.deleteMode = deleteMode;
        values.userName = "kim/sales";
        values.host = q(server.baseUrl());
        values.url = q(std::string(GroupwareFixture::kDbPath));
        values.titlePath = q(GroupwareFixture::titlePath());
        values.separator = "|";
        values.defaultFolder = "Inbox";
        values.rootPath = Store();
        values.subFolders = "Sent";
        values.windowTitle = "Brimvault";
        values.language = "ENG";
        if (!dialog->SetLaunchParams(values))
            return *dialog;
        dialog->m_strAuthCookie = q(kCookie);
        dialog->m_strNotifyUrl = q(server.baseUrl() + GroupwareFixture::notifyPath());
        dialog->m_strEmpNo = "1234";
        int key = 0;
        for (const auto& doc : docs) {
            dialog->m_mapIndexUnid[key++] = q(doc.unid);
            dialog->m_mapUnidTitle[q(doc.unid)] = q(doc.title);
        }
        dialog->m_nDocCount = key;
        dialog->show();
        return *dialog;
    }

    int Requests(const std::string& method, const std::string& command) const {
        const auto log = server.requests();
        return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const auto& r) {
            return r.method == method && r.target.find(command) != std::string::npos;
        }));
    }

    // The summary box of the run (caption "Info" and a count line).
    QString Summary() const {
        for (const auto& box : prompt.boxes)
            if (box.caption == "Info" && box.text.contains("Fail"))
                return box.text;
        return {};
    }

    GroupwareFixture server;
    RecordingUiPrompt prompt;
    std::unique_ptr<CDownDlg> dialog;

private:
    QTemporaryDir m_dir;
    ScopedPlatformRoot m_platform;
    ScopedUiPrompt m_scopedPrompt;
};

QStringList Messages(const QString& folder) {
    return QDir(folder).entryList({"*.eml"}, QDir::Files, QDir::Name);
}

// The records of a side file, each with the byte-order mark that begins it.
QList<QByteArray> IndexRecords(const QString& folder) {
    QFile file(folder + ".idx");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> records = file.readAll().split('\n');
    records.removeAll(QByteArray());
    return records;
}

int RecordsStartingWithMark(const QString& folder) {
    const QList<QByteArray> records = IndexRecords(folder);
    return static_cast<int>(std::count_if(records.begin(), records.end(), [](const QByteArray& record) {
        return record.startsWith("\xEF\xBB\xBF");
    }));
}

} // namespace

class DownDlgTest : public QObject {
    Q_OBJECT

private slots:
    void opensListsAndStoresEveryDocument();
};

void DownDlgTest::opensListsAndStoresEveryDocument() {
    Scene scene;
    CDownDlg& dialog = scene.Open({MakeDoc("A1", "회의록"), MakeDoc("B2", "주간 보고")});
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.windowTitle(), QString("Brimvault"));
    QCOMPARE(dialog.m_list->topLevelItemCount(), 2);
    QCOMPARE(dialog.m_list->topLevelItem(0)->text(1), QString("회의록"));
    QCOMPARE(dialog.CountCheckedItems(), 2);
    QVERIFY(dialog.m_chkDeleteAfter->isVisible() && dialog.m_chkDeleteAfter->isChecked());
    QCOMPARE(dialog.m_lblDownloadPath->text(), scene.Inbox());

    QTest::mouseClick(dialog.m_btnDownload, Qt::LeftButton);
    QCOMPARE(dialog.result(), 1);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(Messages(scene.Inbox()), (QStringList{"주간 보고.eml", "회의록.eml"}));
    QCOMPARE(RecordsStartingWithMark(scene.Inbox()), 2);
    QVERIFY(QString::fromUtf8(IndexRecords(scene.Inbox()).at(0)).contains("회의록"));
    QCOMPARE(scene.Requests("GET", "?DeleteDocument"), 2);
    scene.dialog.reset(); // waits for the view-refresh notice
    QCOMPARE(scene.Requests("POST", GroupwareFixture::notifyPath()), 1);
    QVERIFY(scene.Summary().contains(": 2"));

    // The same documents again: the names are taken, so "(0)" is added.
    scene.prompt.boxes.clear();
    CDownDlg& second = scene.Open({MakeDoc("A1", "회의록"), MakeDoc("B2", "주간 보고")});
    QTest::mouseClick(second.m_btnDownload, Qt::LeftButton);
    QCOMPARE(second.result(), 1);
    QCOMPARE(Messages(scene.Inbox()),
             (QStringList{"주간 보고(0).eml", "주간 보고.eml", "회의록(0).eml", "회의록.eml"}));
    QCOMPARE(RecordsStartingWithMark(scene.Inbox()), 4);
    QVERIFY(QString::fromUtf8(IndexRecords(scene.Inbox()).at(2)).contains("회의록(0)"));
}

QTEST_MAIN(DownDlgTest)
#include "qt_downdlg_test.moc"
