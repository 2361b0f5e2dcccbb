/*
 * Runs start-up for one launch text and tells the caller whether to open the main dialog. Run
 * resets its state, handles the empty and test texts, then decodes and parses the launch text. It
 * then either hands a viewing request to the viewer or, when no other instance runs, restricts the
 * cookie to HOST, loads the language, offers an update and fills m_maps with the document list.
 */
#include "StartupSequence.h"

#include "CurlEx.h"
#include "InstanceGuard.h"
#include "LanguageChoice.h"
#include "LanguageResources.h"
#include "LaunchText.h"
#include "PlatformPaths.h"
#include "ProfileIni.h"
#include "ProgramStarter.h"
#include "UiPrompt.h"
#include "UpdateCheck.h"
#include "UtilFunc.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

namespace {

const QString kTestCommandLine = QStringLiteral("xbrimvault://TYPE=T");
const QString kQueryKey = QStringLiteral("query=");

QString paramBox(qsizetype size, const QString& received, const QString& urlDecoded, const QString& decoded) {
    return QStringLiteral("Received Param(size:%1)\n%2\n\nURL Decoded Param\n%3\n\nBase64 Decoded Param\n%4")
        .arg(QString::number(size), received, urlDecoded, decoded);
}

// The launch text as far as its first percent-decoding: scheme and one final "/" removed.
QString urlDecodedPayload(const QString& commandLine) {
    // Repeats only Decode's first steps, for the diagnostic box.
    QString payload = commandLine;
    payload.remove(QLatin1String(LaunchText::kScheme), Qt::CaseSensitive);
    if (payload.endsWith(u'/'))
        payload.chop(1);
    return LaunchText::UrlDecodeParam(payload);
}

// From here on the login cookie goes to the groupware host only, whatever
// addresses pages or redirects name.
void restrictCookieToHost(const QString& hostValue) {
    // When no host name comes out, the settings stay unchanged and no restriction is set.
    const QString host = QUrl(QString::fromStdString(CCurlEx::PrepareAddress(hostValue))).host();
    if (host.isEmpty())
        return;
    CCurlEx::TransferSettings settings = CCurlEx::GetTransferSettings();
    settings.groupwareHost = host.toStdString();
    CCurlEx::SetTransferSettings(settings);
}

} // namespace

StartupSequence::StartupSequence(Services services) : m_services(std::move(services)) {}

void StartupSequence::Debug(const QString& text) const {
    if (m_params.debug == 1)
        ShowMessage(text, QLatin1String(kCaption));
}

StartupSequence::Outcome StartupSequence::Run(const QString& commandLine) {
    // Each Run starts from defaults, so nothing carries over from an earlier call.
    m_params = LaunchParams();
    m_maps = DocumentMaps();
    m_langCode.clear();
    m_languageLoaded = false;
    m_listAddress.clear();

    if (commandLine.isEmpty())
        return Outcome::End;
    if (commandLine.compare(kTestCommandLine, Qt::CaseInsensitive) == 0) {
        ShowMessage(paramBox(commandLine.size(), commandLine, commandLine, QString()),
                    QLatin1String(kCaption));
        return Outcome::End;
    }

    const QString decoded = LaunchText::Decode(commandLine);
    // Every decision below reads the parsed values, never pieces of the raw text.
    m_params = LaunchParams::Parse(decoded);

    // Viewing requests end here, before the single-instance check, so they are passed on even
    // while another instance runs.
    if (m_params.type == QLatin1String("V")) {
        HandToViewer(commandLine);
        return Outcome::End;
    }

    // A later start only asks the running instance to come forward and then ends; a failed request
    // shows only in debug mode.
    if (m_services.instance.IsAlreadyRunning()) {
        Debug(QStringLiteral("Applicaion IsAleadyRunning.."));
        if (!m_services.instance.RaiseRunning())
            Debug(QStringLiteral("Not Found Dialog.."));
        return Outcome::End;
    }

    if (m_services.startBridge)
        m_services.startBridge();

    // Set before any fetch, so the list request already sends the cookie to HOST only.
    restrictCookieToHost(m_params.host);

    if (m_params.debug == 1) {
        // The encoded forms carry the login cookie, so they are shown only without one.
        const bool secret = !m_params.auth.isEmpty();
        const QString hidden = QStringLiteral("<%1 characters>");
        const QString received = secret ? hidden.arg(commandLine.size()) : commandLine;
        const QString firstDecoding = urlDecodedPayload(commandLine);
        QString shownDecoded = decoded;
        // In the decoded text, the cookie is replaced by its name and value length.
        if (secret)
            shownDecoded.replace(m_params.auth, LaunchParams::ShownCookie(m_params.auth));
        Debug(paramBox(commandLine.size(), received,
                       secret ? hidden.arg(firstDecoding.size()) : firstDecoding, shownDecoded));
    }

    LoadLanguage();

    const QString& local = m_services.localVersion;
    Debug(QStringLiteral("Local Program Ver:") + local);
    // A true result from Offer ends start-up without opening the dialog.
    if (UpdateCheck::Offer(local, m_params.ver, m_params.patch, m_params.browser, m_services.starter))
        return Outcome::End;
    // From here on, ver holds the installed version, which goes into the window title.
    m_params.ver = local;

    // Removal comes after LoadLanguage, so a Resource setting in the file still picks this run's
    // language.
    if (m_params.rmini == 1)
        RemoveSettingsFile();

    m_params.wt = LanguageChoice::WindowTitle(m_params.wt, m_langCode, m_params.ver);

    LoadDocumentList();
    return Outcome::OpenDialog;
}

bool StartupSequence::HandToViewer(const QString& commandLine) {
    // A missing viewer is reported only in debug mode, and Run ignores the result.
    const QString viewer = PlatformPaths::Join(PlatformPaths::ProgramDir(), QLatin1String(kViewerProgram));
    if (!QFileInfo(viewer).isFile()) {
        Debug(QStringLiteral("Not found file\n") + viewer);
        return false;
    }
    // The untouched launch text is the viewer's only argument.
    return m_services.starter.StartProgram(viewer, {commandLine});
}

void StartupSequence::LoadLanguage() {
    // Without LANG the profile decides; with LANG, m_langCode is set only when the bundle loads.
    if (m_params.lang.isEmpty()) {
        LoadLanguageFromProfile();
        return;
    }
    const QString code = LanguageChoice::CodeForLaunch(m_params.lang);
    if (LoadBundle(code, QStringLiteral("DLL Loading Error")))
        m_langCode = code;
}

void StartupSequence::LoadLanguageFromProfile() {
    const QString name = ProfileIni(PlatformPaths::SettingsFile())
                             .Read(QStringLiteral("Settings"), QStringLiteral("Resource"))
                             .value_or(QString());
    QString code = LanguageChoice::CodeOfBundleName(name);
    // A bundle named in the profile is loaded without setting m_langCode; the locale fallback sets
    // it even when the load then fails.
    if (code.isEmpty()) {
        code = LanguageChoice::CodeForLocale(m_services.systemLocale);
        m_langCode = code;
    }
    LoadBundle(code, QStringLiteral("Load Error"));
}

bool StartupSequence::LoadBundle(const QString& code, const QString& errorCaption) {
    const QString folder = PlatformPaths::ProgramDir();
    QString error;
    if (!LanguageResources::load(folder, code, &error)) {
        const QString file = PlatformPaths::Join(folder, LanguageResources::bundleFileName(code));
        ShowMessage(file + QLatin1Char('\n') + error, errorCaption, UiPrompt::Ok, UiPrompt::Critical);
        return false;
    }
    m_languageLoaded = true;
    // UI texts are refilled only after a successful load.
    LanguageResources::refillUiTexts();
    return true;
}

void StartupSequence::RemoveSettingsFile() {
    const QString path = PlatformPaths::SettingsFile();
    if (!QFileInfo::exists(path)) {
        Debug(QStringLiteral("[RMINI=1] Not Found File\n") + path);
        return;
    }
    QFile file(path);
    if (file.remove())
        Debug(QStringLiteral("[RMINI=1] Remove File Complete.\n") + path);
    else
        Debug(QStringLiteral("[RMINI=1] Remove File Failed.\n") + path + QLatin1Char('\n') +
              file.errorString());
}

void StartupSequence::LoadDocumentList() {
    const LaunchParams& p = m_params;
    if (p.type == QLatin1String("F"))
        return; // the dialog loads the folder itself

    DocumentListLoader loader(m_services.fetch, m_services.log, QLatin1String(kCaption));
    if (p.type == QLatin1String("S")) {
        QString path = p.surl;
        const qsizetype at = path.indexOf(kQueryKey);
        // Only the text after "query=" is encoded, and only when "query=" is not at the very
        // start; everything after it, later parameters included, is encoded too.
        if (at >= 1) {
            const qsizetype start = at + kQueryKey.size();
            path = path.left(start) + CUtilFunc::UrlEncodeUtf8(path.mid(start));
        }
        m_listAddress = p.host + path;
        Debug(QStringLiteral("XML URL:") + m_listAddress);
        Debug(QStringLiteral("AuthToken:") + LaunchParams::ShownCookie(p.auth));
        // The result is not checked, because the loader has already shown or logged any failure.
        loader.GetXMLTitleData(m_listAddress, p.auth, true, m_maps);
        return;
    }

    // Document ids: each distinct id once, in launch order, upper-cased like the list reply's ids.
    QSet<QString> seen;
    int index = 0;
    // "a|B||A" gives index 0 "A" and index 1 "B"; empty pieces and repeats are skipped.
    for (const QString& id : p.unid.split(u'|')) {
        const QString key = id.toUpper();
        if (key.isEmpty() || seen.contains(key))
            continue;
        seen.insert(key);
        m_maps.indexUnid[index++] = key;
    }
    // The address uses the raw UNID text, with repeats and letter case included, while indexUnid
    // holds the cleaned ids.
    m_listAddress = p.host + p.title + p.unid;
    Debug(QStringLiteral("XML URL:") + m_listAddress);
    Debug(QStringLiteral("AuthToken:") + LaunchParams::ShownCookie(p.auth));
    // withIndex is false, so the reply adds titles only and the indices built above stay.
    if (!loader.GetXMLTitleData(m_listAddress, p.auth, false, m_maps))
        ShowMessage(QStringLiteral("XMLTitleData get failed"), QLatin1String(kCaption));
}
