#include "Brimvault_ClientApp.h"

#include "CurlEx.h"
#include "DownDlg.h"
#include "HTTPServer.h"
#include "StartupSequence.h"

#include <QCoreApplication>

#include <utility>

namespace {

// The local bridge the groupware page talks to.
constexpr int kBridgePort = 7469;
constexpr int kBridgeClientTimeoutMs = 10000;

DocumentListLoader::Reply fetchDocumentList(const QString& address, const QString& cookie) {
    const CCurlEx::CurlResult result = CCurlEx::GetCurlDataString(address, cookie);
    return {result.ok, result.httpStatus, QString::fromStdU16String(result.body), result.error};
}

} // namespace

CBrimvault_ClientApp::CBrimvault_ClientApp() : m_dlg(std::make_unique<CDownDlg>()) {
    m_instance.SetRaiseHandler([this] { return RaiseDialog(); });
}

CBrimvault_ClientApp::~CBrimvault_ClientApp() = default;

QString CBrimvault_ClientApp::GetProductVersionString() {
    return QStringLiteral(BRIMVAULT_PRODUCT_VERSION);
}

void CBrimvault_ClientApp::CreateAppLog() {
    m_pAppLog = std::make_unique<AppLogFile>();
    m_pAppLog->Open("CBrimvault_ClientApp");
    m_pAppLog->WriteLine("startup");
}

std::string CBrimvault_ClientApp::StartBridge() {
    m_pHttpServer = std::make_unique<CHTTPServer>();
    // A bridge that cannot start (the port is taken) only fails the page's calls.
    if (m_pHttpServer->Start("/", "index.html", kBridgePort, kBridgeClientTimeoutMs))
        return std::string();
    const std::string reason = m_pHttpServer->StartError();
    return "port " + std::to_string(kBridgePort) + ": " + (reason.empty() ? "unexpected error" : reason);
}

bool CBrimvault_ClientApp::RaiseDialog() {
    if (!m_dlg->isVisible())
        return false;
    m_dlg->setWindowState((m_dlg->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_dlg->show();
    m_dlg->raise();
    m_dlg->activateWindow();
    return true;
}

bool CBrimvault_ClientApp::PassLaunchValues(StartupSequence& startup, CDownDlg& dlg, CHTTPServer* bridge) {
    const LaunchParams& p = startup.Params();
    // The document list goes in first: SetLaunchParams counts its entries.
    dlg.m_mapIndexUnid = std::move(startup.Maps().indexUnid);
    dlg.m_mapUnidTitle = std::move(startup.Maps().unidTitle);

    DownDlgData::LaunchValues values;
    values.deleteMode = p.dmode;
    values.userName = p.un;
    values.host = p.host;
    values.url = p.url;
    values.titlePath = p.title;
    values.unid = p.unid;
    values.separator = QStringLiteral("|");
    values.defaultFolder = p.df;
    values.rootPath = p.dr;
    values.subFolders = p.sf;
    values.roamingName = p.rn;
    values.windowTitle = p.wt;
    values.titleImage = p.img;
    values.charset = p.cs;
    values.language = p.lang;
    values.rtag = p.rtag;
    values.debug = p.debug == 1;
    values.remakeFolders = false;
    values.allowResetDefault = true;
    values.removeMetaCharset = p.rmmeta != 0;
    values.useNewPath = p.newpath != 0;
    values.encodeHeader = p.enchd != 0;
    values.timeout = p.timeout;
    values.downloadMessages = p.tomsg != 0;
    if (!dlg.SetLaunchParams(values))
        return false;

    dlg.m_strAuthCookie = p.auth;
    dlg.m_strSearchErrorTitle = p.semsg;
    dlg.m_strAddMessage = p.addmsg;
    dlg.m_pHttpServer = bridge;
    dlg.m_strType = p.type;
    dlg.m_strNotifyUrl = p.webpushurl;
    dlg.m_strEmpNo = p.empno;
    dlg.m_strCheckHost = p.checkhost;
    dlg.m_strPreselectFolder = p.pf;
    dlg.m_strPreselectFolderF = p.pf2;
    if (p.type == QLatin1String("F")) {
        dlg.m_strFolderListUrl = p.host + p.furl;
        dlg.m_strFolderViewUrl = p.host + p.vurl;
        dlg.m_strFolderKey = p.unid;
    } else if (p.type == QLatin1String("S")) {
        dlg.m_nTotalSize = startup.Maps().totalSize;
    }
    dlg.m_strDatePattern.clear();
    dlg.m_bShowChangeFolder = true;
    dlg.m_nDownloadTimeout = 0;
    return true;
}

bool CBrimvault_ClientApp::InitInstance(const QString& commandLine) {
    CreateAppLog();
    StartupSequence startup({
        .starter = m_starter,
        .instance = m_instance,
        .startBridge = [this] { return StartBridge(); },
        .fetch = fetchDocumentList,
        .log = *m_pAppLog,
        .localVersion = GetProductVersionString(),
    });
    if (startup.Run(commandLine) == StartupSequence::Outcome::End)
        return false;

    // Stored messages carry the version (VER holds the local one by now).
    QCoreApplication::setApplicationVersion(startup.Params().ver);
    if (!PassLaunchValues(startup, *m_dlg, m_pHttpServer.get()))
        return false;

    // Without a language bundle there are no texts for the window: the loader
    // has named the missing file, and no window opens.
    if (startup.LanguageLoaded())
        m_dlg->exec();
    return true;
}

int CBrimvault_ClientApp::ExitInstance() {
    // A run that stored every row ends the dialog at once, while its
    // view-refresh notice may still be on its way: libcurl goes only after it.
    m_dlg->FinishRequests();
    CCurlEx::GlobalCleanup();
    if (m_pHttpServer) {
        m_pHttpServer->Shutdown();
        // The dialog outlives the bridge: it must not reach it any more.
        m_pHttpServer->ClearNotifySink();
        m_dlg->m_pHttpServer = nullptr;
        m_pHttpServer.reset();
    }
    m_instance.Release();
    return 1;
}
