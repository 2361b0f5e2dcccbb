// What start-up hands to a real main dialog, by type: the document list of
// type D, the search list and its size total of type S, the folder-mode
// addresses of type F; and a store that cannot be prepared ends start-up.

#include "Brimvault_ClientApp.h"
#include "CurlEx.h"
#include "DownDlg.h"
#include "GroupwareFixture.h"
#include "InstanceGuard.h"
#include "LanguageResources.h"
#include "LaunchText.h"
#include "OutStream.h"
#include "PlatformPaths.h"
#include "ProfileIni.h"
#include "ProgramStarter.h"
#include "StartupSequence.h"
#include "UiPrompt.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

namespace {

// Every start, browser lookup and address opening fails, so start-up cannot launch any outside
// program during a test.
class NoStarter : public ProgramStarter {
public:
    bool StartProgram(const QString&, const QStringList&) override { return false; }
    QString BrowserPath(const QString&) override { return QString(); }
    bool OpenAddress(const QString&, const QString&) override { return false; }
};

// Reports no other running instance, so start-up goes on as the first one.
class FirstInstance : public InstanceGuard {
public:
    bool IsAlreadyRunning() override { return false; }
    bool RaiseRunning() override { return false; }
};

// The sizes add up to 1000 + 2500 = 3500, the total the search test expects.
const QString kSearchReply = QStringLiteral(
    "<?xml version=\"1.0\"?><brimvault><issuccess>SUCCESS</issuccess><documents>"
    "<doc unid=\"s1\" size=\"1000\"><![CDATA[One]]></doc><doc unid=\"s2\" size=\"2500\"><![CDATA[Two]]></doc>"
    "</documents></brimvault>");
const QString kTitleReply =
    QStringLiteral("<?xml version=\"1.0\"?><brimvault><issuccess>SUCCESS</issuccess><documents>"
                   "<doc unid=\"A\"><![CDATA[Alpha]]></doc><doc unid=\"B\"><![CDATA[Beta]]></doc>"
                   "</documents></brimvault>");

} // namespace

// Each slot runs start-up on a link and then checks the values it hands to a new CDownDlg. init
// gives every test a fresh temporary root through ScopedPlatformRoot, and cleanup removes it.
class ClientAppTest : public QObject {
    Q_OBJECT

    struct Started {
        // passed is PassLaunchValues' result. dlg stays null when start-up does not reach
        // OpenDialog.
        bool passed = false;
        std::unique_ptr<CDownDlg> dlg;
    };

    // Runs start-up on the link with the server answering reply, then hands its values to a new dialog.
    Started Start(const QList<QPair<QString, QString>>& items, const QString& reply = QString()) {
        // DR defaults to a "store" folder under the temporary root unless the test gives its own.
        // UN, LANG, HOST and AUTH are always added.
        QList<QPair<QString, QString>> all = items;
        if (std::none_of(items.begin(), items.end(), [](const auto& item) { return item.first == "DR"; }))
            all << qMakePair(QStringLiteral("DR"), m_root->filePath("store"));
        all << qMakePair(QStringLiteral("UN"), "tester") << qMakePair(QStringLiteral("LANG"), "ENG")
            << qMakePair(QStringLiteral("HOST"), "http://127.0.0.1:9")
            << qMakePair(QStringLiteral("AUTH"), "S=1");
        StartupSequence startup({
            .starter = m_starter,
            .instance = m_instance,
            .startBridge = {},
            .fetch =
                [reply](const QString&, const QString&) {
                    // An empty reply stands for a failed transfer with status -1. Any other reply
                    // comes back with status 200.
                    return DocumentListLoader::Reply{!reply.isEmpty(), reply.isEmpty() ? -1 : 200, reply,
                                                     QString()};
                },
            .log = m_log,
            .localVersion = QStringLiteral("3.5.0.0"),
        });
        Started started;
        if (startup.Run(LaunchText::MakeLink(all)) != StartupSequence::Outcome::OpenDialog)
            return started;
        started.dlg = std::make_unique<CDownDlg>();
        started.passed = CBrimvault_ClientApp::PassLaunchValues(startup, *started.dlg, nullptr);
        return started;
    }

    // m_root is declared before m_scopedRoot, and cleanup resets the scoped root first, while the
    // temporary folder still exists.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<ScopedPlatformRoot> m_scopedRoot;
    RecordingUiPrompt m_prompt;
    NoStarter m_starter;
    FirstInstance m_instance;
    std::stringbuf m_logText;
    OutStream m_log{&m_logText};

private slots:
    void init() {
        m_root = std::make_unique<QTemporaryDir>();
        m_scopedRoot = std::make_unique<ScopedPlatformRoot>(m_root->path());
        QDir().mkpath(PlatformPaths::ProgramDir());
        QDir().mkpath(PlatformPaths::ConfigDir());
        // The link always says LANG=ENG, so the English language file is copied into the program
        // folder for start-up to load.
        QFile::copy(QStringLiteral(BRIMVAULT_SOURCE_DIR "/resources/lang/BrimvaultLang_ENG.json"),
                    PlatformPaths::Join(PlatformPaths::ProgramDir(), "BrimvaultLang_ENG.json"));
        // Boxes are recorded, not shown, so tests can count them and read their text.
        UiPrompt::install(&m_prompt);
        m_prompt.boxes.clear();
    }
    void cleanup() {
        UiPrompt::install(nullptr);
        // The language is unloaded so the next test loads its own from its own root.
        LanguageResources::unload();
        m_scopedRoot.reset();
        m_root.reset();
    }

    void documentIdsReachTheDialogWithTheirTitles() {
        const Started started =
            Start({{"UNID", "a|b"}, {"TITLE", "/t?unid="}, {"WT", "Archive"}}, kTitleReply);
        QVERIFY(started.passed);
        const CDownDlg& dlg = *started.dlg;
        // Each id from the reply gets an index, starting at 0, in reply order.
        QCOMPARE(dlg.m_mapIndexUnid, (std::map<int, QString>{{0, "A"}, {1, "B"}}));
        QCOMPARE(dlg.m_mapUnidTitle, (std::map<QString, QString>{{"A", "Alpha"}, {"B", "Beta"}}));
        QCOMPARE(dlg.m_nDocCount, 2);
        // A title list carries no sizes, so the total stays 0.
        QCOMPARE(dlg.m_nTotalSize, 0);
        // The window title is WT followed by the local version.
        QCOMPARE(dlg.m_strWindowTitle, QStringLiteral("Archive [Ver:3.5.0.0]"));
        QCOMPARE(dlg.m_strAuthCookie, QStringLiteral("S=1"));
        QCOMPARE(dlg.m_strServerUrl, QStringLiteral("http://127.0.0.1:9"));
        QVERIFY(dlg.m_strFolderListUrl.isEmpty());
        QVERIFY(dlg.m_bShowChangeFolder);
        // Start-up must have created the default folder as a real directory.
        QVERIFY(QFileInfo(dlg.m_strDefaultFolderPath).isDir());
    }

    void aSearchListBringsItsSizeTotal() {
        const Started started = Start({{"TYPE", "S"}, {"SURL", "/s?query=x"}}, kSearchReply);
        QVERIFY(started.passed);
        // The total from the search reply's sizes: 1000 + 2500.
        QCOMPARE(started.dlg->m_nTotalSize, 3500);
        QCOMPARE(started.dlg->m_nDocCount, 2);
        QCOMPARE(started.dlg->m_strType, QStringLiteral("S"));
    }

    void folderModeGetsItsAddressesAndNoList() {
        const Started started = Start({{"TYPE", "F"},
                                       {"UNID", "Inbox"},
                                       {"FURL", "/f"},
                                       {"VURL", "/v?%s"},
                                       {"PF", "Kept"},
                                       {"PF2", "Other"}});
        QVERIFY(started.passed);
        const CDownDlg& dlg = *started.dlg;
        // FURL is joined to HOST. VURL keeps its "%s" as written.
        QCOMPARE(dlg.m_strFolderListUrl, QStringLiteral("http://127.0.0.1:9/f"));
        QCOMPARE(dlg.m_strFolderViewUrl, QStringLiteral("http://127.0.0.1:9/v?%s"));
        QCOMPARE(dlg.m_strFolderKey, QStringLiteral("Inbox"));
        QCOMPARE(dlg.m_strPreselectFolder, QStringLiteral("Kept"));
        QCOMPARE(dlg.m_strPreselectFolderF, QStringLiteral("Other"));
        // Folder mode fetches no list: the reply is empty, yet no box reports a failed fetch.
        QVERIFY(dlg.m_mapIndexUnid.empty());
        QVERIFY(m_prompt.boxes.empty());
    }

    void aStoreThatCannotBePreparedEndsStartUp() {
        QVERIFY(QDir().mkpath(m_root->filePath("store")));
        QFile blocker(m_root->filePath("store/tester"));
        // UN is "tester", so this file sits exactly where the user's folder must be created.
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the user's folder must go
        blocker.close();
        const Started started = Start({{"TYPE", "F"}});
        // The dialog exists, so start-up reached OpenDialog; preparing the store then failed in
        // PassLaunchValues.
        QVERIFY(started.dlg);
        QVERIFY(!started.passed);
    }

    // A link whose DR cannot hold a store (a file, "/", a folder of the system)
    // starts with the default store, and a box says why.
    void aLaunchRootThatCannotHoldAStoreGivesTheDefaultStore() {
        QFile file(m_root->filePath("notes.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString defaultInbox = PlatformPaths::DocumentsDir() + "/Quenfold/XBrimvault/tester/Inbox";
        // Three roots to refuse: a regular file, the file-system root, and a path under /proc.
        for (const QString& root :
             {m_root->filePath("notes.txt"), QStringLiteral("/"), QStringLiteral("/proc/self/cwd")}) {
            m_prompt.boxes.clear();
            // The settings file is removed so that a saved root cannot decide the outcome in place
            // of DR.
            QFile::remove(PlatformPaths::SettingsFile());
            const Started started = Start({{"TYPE", "F"}, {"DR", root}});
            QVERIFY2(started.passed, qPrintable(root));
            QCOMPARE(started.dlg->m_strDefaultFolderPath, defaultInbox);
            QVERIFY(QFileInfo(defaultInbox).isDir());
            // Exactly one box explains the refusal.
            QCOMPARE(m_prompt.boxes.size(), std::size_t(1));
            QVERIFY2(m_prompt.boxes[0].text.contains("cannot hold a mail store"),
                     qPrintable(m_prompt.boxes[0].text));
        }
        // The refused file is left untouched.
        QVERIFY(QFileInfo(m_root->filePath("notes.txt")).isFile());
    }

    // A saved root that cannot hold a store (relative, in a folder of the
    // system, a file) is not used by the start: the default store, and a box
    // says why; nothing is made where the saved root points.
    void aSavedRootThatCannotHoldAStoreGivesTheDefaultStore() {
        const QString work = m_root->filePath("work");
        QVERIFY(QDir().mkpath(work));
        const QString caller = QDir::currentPath();
        // The current folder is set to work, so a relative root like "relchain" would resolve
        // inside it. The check after the loop finds work still empty.
        QDir::setCurrent(work);
        QFile file(m_root->filePath("notes.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString defaultInbox = PlatformPaths::DocumentsDir() + "/Quenfold/XBrimvault/tester/Inbox";
        for (const QString& saved : {QStringLiteral("relchain"), QStringLiteral("/proc/self/cwd/kept"),
                                     m_root->filePath("notes.txt")}) {
            m_prompt.boxes.clear();
            ProfileIni settings(PlatformPaths::SettingsFile());
            // Both the saved root and the folder under it point at the refused place.
            QVERIFY(settings.Write("PATH", "RootPath", saved));
            QVERIFY(settings.Write("PATH", "FolderPath", saved + "/tester/Inbox"));
            const Started started = Start({{"TYPE", "F"}});
            QVERIFY2(started.passed, qPrintable(saved));
            QCOMPARE(started.dlg->m_strDefaultFolderPath, defaultInbox);
            QCOMPARE(m_prompt.boxes.size(), std::size_t(1));
            QVERIFY2(m_prompt.boxes[0].text.contains("cannot hold a mail store"),
                     qPrintable(m_prompt.boxes[0].text));
        }
        QDir::setCurrent(caller);
        // Nothing was created under the relative root, the system path, or the default store
        // location below the temporary root.
        QVERIFY(QDir(work).isEmpty());
        QVERIFY(!QFileInfo::exists(m_root->filePath("store")));
        QVERIFY(QFileInfo(m_root->filePath("notes.txt")).isFile());
    }

    // A run that stored every row ends the dialog at once, while its
    // view-refresh notice may still wait for its reply: the exit shuts libcurl
    // down only after the notice is through.
    void theExitWaitsForTheViewRefreshNoticeBeforeLibcurlGoes() {
        GroupwareFixture server;
        std::atomic<bool> cleanedUpDuringTheNotice{false};
        // The listener acts only on the notice request. It delays for up to 100 × 20 ms = 2 s, as
        // long as libcurl stays initialized.
        server.setRequestListener([&](const GroupwareFixture::RecordedRequest& request) {
            if (request.path != GroupwareFixture::notifyPath())
                return;
            // The reply is held back for a while; an exit that does not wait
            // for the notice shuts libcurl down meanwhile.
            for (int i = 0; i < 100 && CCurlEx::IsGlobalInitDone(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // If libcurl was shut down while this request was still waiting, the exit did not wait
            // for it.
            cleanedUpDuringTheNotice = !CCurlEx::IsGlobalInitDone();
        });

        // Constructing the app creates the main dialog as a top-level widget, which the loop below
        // finds.
        CBrimvault_ClientApp app;
        CDownDlg* dlg = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<CDownDlg*>(widget))
                dlg = found;
        QVERIFY(dlg);
        // The notice is pointed at the fixture, so the listener sees it.
        dlg->m_strNotifyUrl = QString::fromStdString(server.baseUrl() + GroupwareFixture::notifyPath());
        dlg->m_strEmpNo = QStringLiteral("1");
        dlg->NotifyViewRefresh();
        // An exit after a run returns 1.
        QCOMPARE(app.ExitInstance(), 1);

        // The notice was sent exactly once.
        QCOMPARE(server.requests().size(), size_t{1});
        QVERIFY(!cleanedUpDuringTheNotice);
    }
};

QTEST_MAIN(ClientAppTest)
#include "qt_clientapp_test.moc"
