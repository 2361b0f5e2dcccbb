#include "HtmlPage.h"

#include "CurlPageFetcher.h"
#include "HeaderBlockEncoder.h"
#include "HtmlDocument.h"
#include "MimeDecoder.h"
#include "MimeWriter.h"
#include "PageCharset.h"
#include "ResourceUrl.h"
#include "Token.h"
#include "UiPrompt.h"
#include "UiTextTable.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <exception>
#include <utility>

CHtmlPage g_HtmlPage;

namespace {

const QByteArray kIgnored = QByteArrayLiteral("Ignored");
const QByteArray kExcept = QByteArrayLiteral("Except");

PageFetcher& defaultFetcher() {
    static CurlPageFetcher fetcher;
    return fetcher;
}

Base64FetchResult refusedResult() {
    Base64FetchResult result;
    result.body = kIgnored;
    return result;
}

bool isRefused(const Base64FetchResult& result) {
    return !result.ok && result.body.compare(kIgnored, Qt::CaseInsensitive) == 0;
}

// A stored resource must be the server's answer to the request, not an error page.
template <class Body> bool isDelivered(const FetchOutcome<Body>& result) {
    return result.ok && result.httpStatus == 200;
}

// The server itself says the resource does not exist: asking again cannot help.
template <class Body> bool isGone(const FetchOutcome<Body>& result) {
    return result.ok && (result.httpStatus == 404 || result.httpStatus == 410);
}

// Why a request delivered nothing: the transfer's own error text, or the status.
template <class Body> QString undeliveredReason(const FetchOutcome<Body>& result) {
    if (!result.ok)
        return result.error.isEmpty() ? QStringLiteral("no transfer") : result.error;
    return QStringLiteral("HTTP status %1").arg(result.httpStatus);
}

// "what: subject (why)", the form of every failure reason.
QString reasonText(const char* what, const QString& subject, const QString& why) {
    return QLatin1String(what) + QStringLiteral(": ") + subject + QStringLiteral(" (") + why +
           QLatin1Char(')');
}

void debugBox(int debug, const QString& text, const QString& caption = QString()) {
    if (debug)
        ShowMessage(text, caption);
}

QString cutForDisplay(const QString& text, qsizetype length) {
    return text.size() <= length ? text : text.left(length) + QStringLiteral("...");
}

// Lower case one UTF-16 unit at a time, so that a position in the copy is the
// same position in the original (QString::toLower lengthens "İ").
QString lowerKeepingPositions(const QString& text) {
    QString lower = text;
    for (QChar& c : lower)
        c = c.toLower();
    return lower;
}

bool isBlank(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

const QString kNoDocumentReason =
    QStringLiteral("The page holds no document (no header, body or attachment region).");

bool hasDocumentRegion(HtmlDocument* document) {
    for (const char* id : {"HeaderStart", "BodyStart", "AttachStart"})
        if (!document->getElementById(QLatin1String(id)).isNull())
            return true;
    return false;
}

int limitedPercent(double value, int limit) {
    return std::min(static_cast<int>(static_cast<float>(value)), limit);
}

} // namespace

CHtmlPage::CHtmlPage() = default;

CHtmlPage::~CHtmlPage() {
    Reset();
}

// ---- page loading -------------------------------------------------------------

// The HTML engine needs no per-thread set-up here; both calls keep the dialog's
// calling order and report success.
int CHtmlPage::InitCom() {
    return 0;
}

int CHtmlPage::UninitCom() {
    return 0;
}

int CHtmlPage::InitMSHTML() {
    ReleaseDocuments();
    m_pMSHTML = std::make_unique<HtmlDocument>();
    return 0;
}

void CHtmlPage::CreateIframeDocument() {
    m_pIframeDoc = std::make_unique<HtmlDocument>();
}

void CHtmlPage::ReleaseDocuments() {
    m_pMSHTML.reset();
    m_pIframeDoc.reset();
}

void CHtmlPage::Reset() {
    m_strHeader.clear();
    m_arrHeaderNotes.clear();
    m_strBody.clear();
    m_strAttachFlag.clear();
    m_strFrom.clear();
    m_strTo.clear();
    m_strDate.clear();
    m_strSubject.clear();
    m_strBaseUrl.clear();
    ReleaseDocuments();
    m_nContentId = 0;
    m_bRunning = 1;
}

void CHtmlPage::PrepareDocument(const QString& documentId) {
    m_strDate.clear();
    m_strHeader.clear();
    m_strBody.clear();
    m_arrAttachName.clear();
    m_arrAttachData.clear();
    m_arrInlineName.clear();
    m_arrInlineData.clear();
    m_arrInlineCid.clear();
    m_mapInlineUrls.clear();
    m_arrMissing.clear();
    m_arrPageNotes.clear();
    m_arrUnfaithful.clear();
    m_strPageCharset.clear();
    m_strFrameCharset.clear();
    m_strDocumentId = documentId;
}

void CHtmlPage::SetFetcher(PageFetcher* fetcher) {
    m_pFetcher = fetcher;
}

int CHtmlPage::LoadURL(const QString& address) {
    debugBox(m_bDebug, QStringLiteral("LoadURL: ") + address);
    m_strFailReason.clear();
    if (!m_pMSHTML) {
        Fail(QStringLiteral("No page document"));
        return kUnexpected;
    }
    QString why;
    int loaded = 1;
    try {
        loaded = FetchInto(m_pMSHTML.get(), address, m_strCookie, why);
    } catch (const std::exception& error) {
        why = QString::fromLocal8Bit(error.what());
    }
    if (loaded != 0)
        m_strFailReason = reasonText("The page could not be loaded", address, why);
    return loaded;
}

int CHtmlPage::LoadIframeURL(const QString& address) {
    debugBox(m_bDebug, QStringLiteral("LoadURL IFrame: ") + address);
    if (!m_pIframeDoc)
        return kUnexpected;
    const QString failure =
        QStringLiteral("LoadIframeURL\nURL:%1\nCookie:%2").arg(address, CookieForDisplay());
    QString why = QStringLiteral("not a web address");
    int loaded = 1;
    bool thrown = false;
    bool gone = false;
    ResourceUrl url;
    if (ResourceUrl::Parse(address, url) && url.IsHttp()) {
        try {
            loaded = FetchInto(m_pIframeDoc.get(), address,
                               ShouldSendCookie(address) ? m_strCookie : QString(), why, &gone);
        } catch (const std::exception& error) {
            why = QString::fromLocal8Bit(error.what());
            thrown = true;
        }
    }
    if (loaded == 0)
        return 0;
    // A failure of our own is told even without debug mode.
    const QString text = failure + QStringLiteral("\nError:") + why;
    if (thrown)
        ShowMessage(text);
    else
        debugBox(m_bDebug, text);
    if (gone) {
        QString name;
        FileNameFromUrl(address.section(QLatin1Char('?'), 0, 0), name);
        m_arrMissing.append({QStringLiteral("frame"), name, address, why});
        return kGone;
    }
    m_strFailReason = reasonText("The frame page could not be loaded", address, why);
    return 1;
}

// Fetches a page into a document: 0 when loaded, else 1 and why. Only the page
// itself may become a stored message: an error page or an empty answer must
// never be archived in its place.
int CHtmlPage::FetchInto(HtmlDocument* document, const QString& address, const QString& cookie, QString& why,
                         bool* gone) {
    PageFetcher& fetcher = m_pFetcher ? *m_pFetcher : defaultFetcher();
    const PageFetchResult result = fetcher.GetPage(address, cookie);
    if (!isDelivered(result)) {
        why = undeliveredReason(result);
        if (gone)
            *gone = isGone(result);
        return 1;
    }
    // A frame page without a declaration of its own is read in its parent's charset.
    const bool frame = document == m_pIframeDoc.get();
    const PageText page = PageCharset::Decode(result.body, result.contentType, m_strCharset,
                                              frame ? m_strPageCharset : QString());
    (frame ? m_strFrameCharset : m_strPageCharset) = page.charset;
    NotePageText(address, page);
    if (isBlank(page.text)) {
        why = QStringLiteral("the page is empty");
        return 1;
    }
    if (!WriteHTML2Dom(document, page.text)) {
        why = QStringLiteral("the page could not be read");
        return 1;
    }
    if (const QStringList lost = LostRegions(page.text, document); !lost.isEmpty()) {
        why = QStringLiteral("the page could not be read whole: its region %1 was lost")
                  .arg(lost.join(QStringLiteral(", ")));
        return 1;
    }
    return 0;
}

// A parser that stopped early leaves a document without the regions after the
// stop: such a capture would store half a message as if it were whole.
QStringList CHtmlPage::LostRegions(const QString& html, HtmlDocument* document) {
    static const QRegularExpression kRegionId(
        QStringLiteral(R"((?i:\bid)\s*=\s*["']?(HeaderStart|BodyStart|AttachStart)(?=["'\s/>]))"));
    QStringList lost;
    for (QRegularExpressionMatchIterator it = kRegionId.globalMatch(html); it.hasNext();) {
        const QString id = it.next().captured(1);
        if (!lost.contains(id) && document->getElementById(id).isNull())
            lost.append(id);
    }
    return lost;
}

// A page is never read wrong in silence: bytes that are not text of its
// charset, a charset guessed because the declared one did not read the bytes,
// and a declared charset that no converter knows go to the run's log; the
// first two also keep the document on the server.
void CHtmlPage::NotePageText(const QString& address, const PageText& page) {
    for (const QString& unknown : page.unknown)
        m_arrPageNotes.append(QStringLiteral("the page %1 declares the unknown charset \"%2\"; read as %3")
                                  .arg(address, unknown, page.charset));
    if (page.Guessed()) {
        m_arrPageNotes.append(QStringLiteral("the page %1 holds bytes that are not %2 (%3); read as %4 (%5), "
                                             "which reads every byte: a guess")
                                  .arg(address, page.rejectedCharset, page.rejectedDeclaration, page.charset,
                                       page.Declaration()));
        NoteUnfaithful(
            QStringLiteral("a guessed charset: %1, not %2").arg(page.charset, page.rejectedCharset));
    }
    if (!page.replaced)
        return;
    m_arrPageNotes.append(QStringLiteral("the page %1 holds bytes that are not %2 (%3); each became U+FFFD")
                              .arg(address, page.charset, page.Declaration()));
    NoteUnfaithful(QStringLiteral("bytes that are not ") + page.charset);
}

void CHtmlPage::NoteUnfaithful(const QString& reason) {
    if (!m_arrUnfaithful.contains(reason))
        m_arrUnfaithful.append(reason);
}

// Encoded words of the header and of attachment names are read by their own
// labels: bytes one of them replaced keep the document on the server as well.
void CHtmlPage::NoteLossyEncodedWords(const QString& text, const char* where) {
    QString lossy;
    MimeDecoder::DecodeEncodedWord(text, &lossy);
    if (lossy.isEmpty())
        return;
    m_arrPageNotes.append(
        QStringLiteral("an encoded word of the %1 holds bytes that are not %2; each became U+FFFD")
            .arg(QLatin1String(where), lossy));
    NoteUnfaithful(QStringLiteral("bytes that are not ") + lossy);
}

bool CHtmlPage::WriteHTML2Dom(HtmlDocument* document, const QString& html) {
    if (document && document->write(html))
        return true;
    ShowMessage(QStringLiteral("The page could not be read."), QStringLiteral("WriteHTML2Dom"), UiPrompt::Ok,
                UiPrompt::Critical);
    return false;
}

// The cookie belongs to the groupware server: it goes to the host of the page's
// server address or to the configured page host, never to any other host.
bool CHtmlPage::ShouldSendCookie(const QString& address) const {
    const QString host = ResourceUrl::HostOf(address);
    if (host.isEmpty())
        return false;
    for (const QString& trusted : {m_strBaseUrl, m_strCheckHost}) {
        const QString trustedHost = ResourceUrl::HostOf(trusted);
        if (!trustedHost.isEmpty() && host.compare(trustedHost, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString CHtmlPage::CookieForDisplay() const {
    const qsizetype eq = m_strCookie.indexOf(QLatin1Char('='));
    const QString name = eq >= 0 ? m_strCookie.left(eq) : QString();
    return QStringLiteral("%1 (%2 characters)").arg(name).arg(m_strCookie.size());
}

void CHtmlPage::ShowProgress(int percent) {
    if (m_pList)
        m_pList->SetProgressText(g_uiText.StateConverting, percent, m_nListRow);
}

void CHtmlPage::PumpMessages() {
    if (m_pList)
        m_pList->PumpMessages();
}

// ---- page parsing -------------------------------------------------------------

bool CHtmlPage::parseHTML(const QString& serverUrl, const QString& separator, int row, ProgressSink* list) {
    m_pList = list;
    m_nListRow = row;
    m_strFailReason.clear();
    // A server address without a scheme is asked over http, as every request
    // is; images and frames resolved against it then carry that scheme too.
    const QString baseUrl = serverUrl.isEmpty() || serverUrl.contains(QLatin1String("://"))
                                ? serverUrl
                                : QStringLiteral("http://") + serverUrl;
    m_strBaseUrl = baseUrl;
    if (!m_pMSHTML) {
        ShowMessage(QStringLiteral("m_pMSHTML == NULL"), QStringLiteral("CHtmlPage::parseHTML"));
        return Fail(QStringLiteral("No page document"));
    }
    try {
        return CutPage(baseUrl, separator);
    } catch (const std::exception& error) {
        const QString text = QString::fromLocal8Bit(error.what());
        ShowMessage(text, QStringLiteral("CHtmlPage::parseHTML"), UiPrompt::Ok, UiPrompt::Critical);
        return Fail(text);
    }
}

bool CHtmlPage::CutPage(const QString& baseUrl, const QString& separator) {
    HtmlDocument* page = m_pMSHTML.get();
    // A page without any of the document regions is not a document (a login
    // page after a lost session, an error page): storing it would archive
    // nothing and could let the real document be deleted on the server. A page
    // whose body is in frames must show a region in itself or in a frame page.
    bool hasRegion = hasDocumentRegion(page);
    QStringList frames;
    CollectIframeUrls(page, frames);
    if (!hasRegion && frames.isEmpty())
        return Fail(kNoDocumentReason);

    const QString headerText = GetElementText(page, QStringLiteral("HeaderStart"));
    debugBox(m_bDebug, headerText, QStringLiteral("parseHTML::Before HeaderData"));
    m_strHeader = EncodeHeaderBlock(headerText);
    debugBox(m_bDebug, m_strHeader, QStringLiteral("parseHTML::After HeaderData"));

    if (frames.isEmpty()) {
        // The whole page's HTML is not the body here; it is written out only
        // for the debug box that shows it.
        if (m_bDebug)
            getWholeHTML(page, baseUrl);
        else
            RewriteResources(page, baseUrl);
        if (!m_strFailReason.isEmpty())
            return false; // the reason is kept by ParseImg
        m_strBody = GetElementText(page, QStringLiteral("BodyStart"));
    } else {
        CreateIframeDocument();
        QString accumulated;
        for (QString address : frames) {
            m_strBody.clear();
            const QString trimmed = address.trimmed();
            // A frame without a page contributes nothing and is no failure.
            if (trimmed.isEmpty() || trimmed.compare(QLatin1String("about:blank"), Qt::CaseInsensitive) == 0)
                continue;
            if (address.startsWith(QLatin1Char('/')))
                address.prepend(baseUrl);
            if (!m_strCharset.isEmpty()) {
                address.replace(QLatin1String("?OpenElement"), QLatin1String("?OpenField"));
                // The charset joins the frame address's query, or starts one.
                address += (address.contains(QLatin1Char('?')) ? QStringLiteral("&charset=")
                                                               : QStringLiteral("?charset=")) +
                           m_strCharset;
            }
            const int loaded = LoadIframeURL(address);
            if (loaded == kGone)
                continue; // named among the missing resources
            if (loaded != 0)
                return false; // the reason is kept by LoadIframeURL
            hasRegion = hasRegion || hasDocumentRegion(m_pIframeDoc.get());
            getWholeHTML(m_pIframeDoc.get(), baseUrl);
            if (!m_strFailReason.isEmpty())
                return false; // the reason is kept by ParseImg
            accumulated += m_strBody;
        }
        m_strBody = accumulated;
        if (!hasRegion) {
            m_strBody.clear();
            return Fail(kNoDocumentReason);
        }
    }
    m_strBody = DeleteUnnecessaryArea(m_strBody);
    GetAttachFileName(GetElementText(page, QStringLiteral("AttachStart")), separator);
    for (const QString& name : std::as_const(m_arrAttachName))
        NoteLossyEncodedWords(name, "attachment names");
    return DownloadAttachments(ReadAttachValues(page, QStringLiteral("AttachStart")), separator, baseUrl);
}

bool CHtmlPage::Fail(const QString& reason) {
    m_strFailReason = reason;
    return false;
}

QString CHtmlPage::GetElementText(HtmlDocument* document, const QString& id) {
    if (!document)
        return QString();
    const HtmlElement element = document->getElementById(id);
    if (element.isNull())
        return QString();
    if (id == QLatin1String("HeaderStart") || id == QLatin1String("AttachStart"))
        return element.innerText();
    return element.innerHTML();
}

void CHtmlPage::CollectIframeUrls(HtmlDocument* document, QStringList& urls) {
    if (!document)
        return;
    for (const HtmlElement& frame : document->getElementsByTagName(QStringLiteral("IFRAME")))
        urls.append(frame.getAttribute(QStringLiteral("src")));
}

void CHtmlPage::getWholeHTML(HtmlDocument* document, const QString& baseUrl) {
    if (!document)
        return;
    RewriteResources(document, baseUrl);
    m_strBody = GetDocumentHTML(document);
    debugBox(m_bDebug, QStringLiteral("-- getWholeHTML() -- \r\n") + m_strBody);
}

void CHtmlPage::RewriteResources(HtmlDocument* document, const QString& baseUrl) {
    m_strResourceCharset = document == m_pIframeDoc.get() ? m_strFrameCharset : m_strPageCharset;
    ProcessTagElements(document, QStringLiteral("IMG"), baseUrl);
    if (m_bRemoveMetaCharset) {
        debugBox(m_bDebug, QStringLiteral("Try RemoveMetaTagCharSet()"));
        RemoveMetaTagCharSet(document);
    }
}

void CHtmlPage::ProcessTagElements(HtmlDocument* document, const QString& tagName, const QString& baseUrl) {
    const int kind = GetTagKind(tagName);
    QList<HtmlElement> elements = document->getElementsByTagName(tagName);
    const qsizetype n = elements.size();
    // A failed image of the groupware ends the walk: the document fails.
    for (qsizetype i = 0; i < n && m_strFailReason.isEmpty(); ++i) {
        PumpMessages();
        if (kind == 1)
            ParseImg(elements[i], baseUrl);
        ShowProgress(limitedPercent(static_cast<double>(i + 1) * 60.0 / static_cast<double>(n) + 20.0, 79));
    }
}

int CHtmlPage::GetTagKind(const QString& tagName) {
    if (tagName == QLatin1String("IMG"))
        return 1;
    if (tagName == QLatin1String("PARAM"))
        return 2;
    if (tagName == QLatin1String("EMBED"))
        return 3;
    if (tagName == QLatin1String("TABLE"))
        return 4;
    return -1;
}

QString CHtmlPage::GetDocumentHTML(HtmlDocument* document) {
    return document ? document->documentElement().outerHTML() : QString();
}

// Removes the page's own content-type declarations: the stored body is UTF-8
// whatever the page declared. Works on a snapshot, so that every match goes.
void CHtmlPage::RemoveMetaTagCharSet(HtmlDocument* document) {
    if (!document)
        return;
    for (HtmlElement meta : document->getElementsByTagName(QStringLiteral("meta"))) {
        for (const auto& [name, value] : meta.attributes()) {
            const QString upperName = name.toUpper();
            const bool contentType = upperName == QLatin1String("HTTP-EQUIV") &&
                                     value.toUpper().contains(QLatin1String("CONTENT-TYPE"));
            if (contentType || upperName == QLatin1String("CHARSET")) {
                if (m_bDebug)
                    ShowMessage(QStringLiteral("removeNode Start"), QStringLiteral("RemoveMetaTagCharSet"));
                meta.removeNode();
                if (m_bDebug)
                    ShowMessage(QStringLiteral("removeNode End"), QStringLiteral("RemoveMetaTagCharSet"));
                break;
            }
        }
    }
}

QString CHtmlPage::DeleteUnnecessaryArea(const QString& body) {
    static const QString kFirstForm = QStringLiteral("table border=1 cellspacing=2 cellpadding=4");
    static const QString kSecondForm = QStringLiteral("table cellspacing=2 cellpadding=4 border=1");
    QString result = body;
    const QString lower = lowerKeepingPositions(body);
    QStringList cuts;
    qsizetype s = 0;
    while (true) {
        qsizetype w = lower.indexOf(kFirstForm, s);
        if (w < 0)
            w = lower.indexOf(kSecondForm, s);
        if (w < 0)
            break;
        const qsizetype e = lower.indexOf(QLatin1String("/table"), w);
        if (e < 0)
            break;
        s = e + 6;
        if (!lower.mid(w, e + 6 - w).contains(QLatin1String("icons/rerov.gif")))
            continue;
        const qsizetype start =
            (w >= 4 && lower.mid(w - 4, 4) == QLatin1String("&lt;")) ? w - 4 : std::max<qsizetype>(w - 1, 0);
        const qsizetype end =
            lower.mid(e + 6, 4) == QLatin1String("&gt;") ? e + 10 : std::min(e + 7, lower.size());
        cuts.append(result.mid(start, end - start));
        s = end;
    }
    for (const QString& cut : cuts) {
        debugBox(m_bDebug, cut, QStringLiteral("DeleteUnnecessaryArea"));
        if (!cut.isEmpty())
            result.remove(cut);
    }
    return result;
}

// ---- inline resources -----------------------------------------------------------

void CHtmlPage::ParseImg(HtmlElement& element, const QString& baseUrl) {
    if (element.isNull() || element.tagName() != QLatin1String("IMG"))
        return;
    const QString name = element.nameProp();
    if (name.compare(QLatin1String("rerov.gif"), Qt::CaseInsensitive) == 0)
        return;

    QString src = element.src();
    bool leaveAlone = false;
    if (src.contains(QLatin1String("about:"))) {
        const QString rest = QString(src).remove(QLatin1String("about:"));
        leaveAlone = rest.size() > 1 && !rest.startsWith(QLatin1Char('/'));
    }
    QString address = src;
    address.replace(QLatin1String("about:blank"), baseUrl);
    address.replace(QLatin1String("about:Tabs"), baseUrl);
    address.replace(QLatin1String("about:"), baseUrl);

    QString cid;
    if (!leaveAlone && FindInlineResource(address, cid)) {
        element.setAttribute(QStringLiteral("src"), cid);
        return;
    }
    cid = MakeContentId();
    if (leaveAlone || IsFailedUrl(address))
        return;

    ResourceUrl url;
    ResourceUrl::Parse(ResourceUrl::RequestForm(address, m_strResourceCharset), url);
    debugBox(m_bDebug,
             QStringLiteral("check img url : ") + address + QStringLiteral(" + object :") + url.object);
    Base64FetchResult result;
    if (!IsDownloadableUrl(address, url.object))
        result.body = kExcept;
    else if (RefuseAddress(
                 address)) // checked whole: rebuilt from its parts it would lose its user information
        result = refusedResult();
    else
        result = DownloadData_New(url.object, url.server, url.port,
                                  url.scheme == QLatin1String("https") ? ServiceHttps : ServiceHttp);
    debugBox(m_bDebug, QStringLiteral("EncodingData : ") +
                           cutForDisplay(QString::fromLatin1(result.body.left(11)), 10));

    if (result.body.compare(kExcept, Qt::CaseInsensitive) == 0) {
        element.setAttribute(QStringLiteral("src"), QStringLiteral("about:blank"));
    } else if (isDelivered(result)) {
        m_arrInlineData.append(std::move(result.body));
        m_arrInlineName.append(name);
        m_arrInlineCid.append(cid);
        m_mapInlineUrls.insert(cid, address);
        element.setAttribute(QStringLiteral("src"), cid);
        return;
    } else if (!isRefused(result) && ShouldSendCookie(address) && isGone(result)) {
        // The server says the image no longer exists: the element keeps its
        // address, made whole, since a reader of the message has no page to
        // resolve a relative one against.
        element.setAttribute(QStringLiteral("src"), address);
        m_arrMissing.append({QStringLiteral("image"), name, address, undeliveredReason(result)});
    } else if (!isRefused(result) && ShouldSendCookie(address)) {
        // The groupware's own image may exist nowhere else: the document fails
        // as for a lost attachment, so that its server copy is kept. Not
        // remembered as failed: the next attempt asks for it again.
        m_strFailReason = reasonText("The image could not be downloaded", address, undeliveredReason(result));
    } else {
        m_failedUrls.push_back(address.toStdU16String());
    }
    debugBox(m_bDebug, QStringLiteral("ParseImg Cancel"));
}

QString CHtmlPage::MakeContentId() {
    ++m_nContentId;
    return QStringLiteral("cid:BrimvaultCID##") + QString::asprintf("%03d", m_nContentId);
}

bool CHtmlPage::FindInlineResource(const QString& address, QString& contentId) const {
    for (const QString& cid : m_arrInlineCid) {
        if (m_mapInlineUrls.value(cid) == address) {
            contentId = cid;
            return true;
        }
    }
    return false;
}

bool CHtmlPage::IsFailedUrl(const QString& address) const {
    return std::any_of(m_failedUrls.begin(), m_failedUrls.end(), [&](const std::u16string& failed) {
        return QStringView(failed).compare(address, Qt::CaseInsensitive) == 0;
    });
}

bool CHtmlPage::IsDownloadableUrl(const QString& address, const QString& objectPart) const {
    if (!objectPart.isEmpty() && objectPart.toUpper().contains(QLatin1String("/KWTN/")))
        return false;
    if (address.isEmpty() || m_strCheckHost.isEmpty())
        return true;
    // The page host names a host or a domain: the host itself and its
    // sub-domains are downloadable, a match elsewhere in the address is not.
    ResourceUrl url;
    if (ResourceUrl::Parse(address, url) && url.IsHttp()) {
        const QString host = ResourceUrl::HostOf(m_strCheckHost);
        return !host.isEmpty() && (url.server.compare(host, Qt::CaseInsensitive) == 0 ||
                                   url.server.endsWith(QLatin1Char('.') + host, Qt::CaseInsensitive));
    }
    return true;
}

Base64FetchResult CHtmlPage::DownloadData_New(const QString& objectPart, const QString& server, int port,
                                              unsigned serviceType) {
    QString address;
    if (objectPart.isEmpty())
        address.clear();
    else if (!objectPart.startsWith(QLatin1Char('/')))
        address = server + QLatin1Char('/') + objectPart;
    else if (port != 0)
        address = server + QLatin1Char(':') + QString::number(port) + objectPart;
    else
        address = server + objectPart;
    if (!address.contains(QLatin1String("://"))) {
        switch (serviceType) {
        case ServiceHttps:
            address.prepend(QLatin1String("https://"));
            break;
        case ServiceFile:
            address.prepend(QLatin1String("file:///"));
            break;
        case ServiceFtp:
            address.prepend(QLatin1String("ftp://"));
            break;
        default:
            address.prepend(QLatin1String("http://"));
            break;
        }
    }
    if (m_bDebug)
        ShowMessage(QStringLiteral("Download URL(DownloadData_New)\n") + address,
                    QStringLiteral("DownloadData"), UiPrompt::Ok, UiPrompt::Information);

    if (RefuseAddress(address))
        return refusedResult();
    ResourceUrl url;
    ResourceUrl::Parse(address, url);
    const QString upperObject = url.object.toUpper();
    const bool queryRefused = objectPart.contains(QLatin1Char('?')) &&
                              !upperObject.contains(QLatin1String("?OPENELEMENT")) &&
                              !upperObject.contains(QLatin1String("?OPENFIELD"));
    if (queryRefused || upperObject.contains(QLatin1String("/KWTN/"))) {
        if (m_bDownloadMessages || m_bDebug)
            ShowMessage(QStringLiteral("!!DownloadData Ignored!!\n") + objectPart,
                        QStringLiteral("DownloadData"), UiPrompt::Ok, UiPrompt::Information);
        return refusedResult();
    }
    PageFetcher& fetcher = m_pFetcher ? *m_pFetcher : defaultFetcher();
    return fetcher.GetBase64(address, ShouldSendCookie(address) ? m_strCookie : QString());
}

// Page content decides these addresses: only the web is asked, never a local
// file or another protocol, nor a content id or an address with user
// information. Says why when the settings ask for it.
bool CHtmlPage::RefuseAddress(const QString& address) const {
    ResourceUrl url;
    if (!ResourceUrl::Parse(address, url) || !url.IsHttp()) {
        debugBox(m_bDownloadMessages || m_bDebug,
                 QStringLiteral("Fail DownloadData::AfxParseURL - ") + address);
        return true;
    }
    if (address.contains(QLatin1String("BrimvaultCID")) || address.contains(QLatin1Char('@'))) {
        if (m_bDebug)
            ShowMessage(QStringLiteral("!!DownloadData Ingored!!\n") + address,
                        QStringLiteral("DownloadData"), UiPrompt::Ok, UiPrompt::Information);
        return true;
    }
    return false;
}

void CHtmlPage::GetElementAttribute(const HtmlElement& element, const QString& name, QString& text) {
    text = element.getAttribute(name);
    if (text.isNull())
        text = QString();
}

void CHtmlPage::FileNameFromUrl(const QString& address, QString& name) {
    name = address.mid(address.lastIndexOf(QLatin1Char('/')) + 1);
}

// ---- attachments ----------------------------------------------------------------

namespace {

// A name the page shows for an attachment is no address: it keeps its text,
// whatever it holds after a "/". A "/" (a reader saving the file would take it
// for a folder) and a control character (a line break of the page) become blanks.
QString shownFileName(const QString& shown) {
    QString name = shown;
    for (QChar& c : name)
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    return name.trimmed();
}

} // namespace

void CHtmlPage::GetAttachFileName(const QString& text, const QString& separator) {
    if (text.isEmpty())
        return;
    debugBox(m_bDebug, QStringLiteral("GetAttachFileName\n") + text);
    CToken tokens(text, separator);
    while (tokens.HasMore()) {
        const QString name = shownFileName(tokens.NextToken());
        if (!name.isEmpty())
            m_arrAttachName.append(name);
    }
}

QString CHtmlPage::ReadAttachValues(HtmlDocument* document, const QString& id) {
    QString values;
    if (document)
        GetElementAttribute(document->getElementById(id), QStringLiteral("VALUE"), values);
    return values;
}

// Downloads every listed attachment. A refused address or a failed download
// fails the whole document, so that no message with a lost attachment is
// stored (and its server copy, the only one, is kept). An attachment the server
// says does not exist is left out with its name, and named as missing.
bool CHtmlPage::DownloadAttachments(const QString& values, const QString& separator, const QString& baseUrl) {
    if (values.isEmpty())
        return true;
    const qsizetype schemeEnd = baseUrl.indexOf(QLatin1String(":/"));
    const qsizetype restStart = schemeEnd >= 0 ? schemeEnd + 1 : 0;
    const qsizetype colon = baseUrl.indexOf(QLatin1Char(':'), restStart);
    QString server = baseUrl;
    int port = 0;
    if (colon >= 0) {
        server = baseUrl.left(colon);
        const QString after = baseUrl.mid(colon + 1);
        qsizetype digits = 0;
        while (digits < after.size() && after.at(digits).isDigit())
            ++digits;
        port = after.left(digits).toInt();
    }

    CToken tokens(values, separator);
    const int count = tokens.Count();
    int stored = 0;
    // Names pair with the non-empty pieces by position.
    qsizetype piece = -1;
    QList<qsizetype> goneNames;
    while (tokens.HasMore()) {
        PumpMessages();
        const QString token = tokens.NextToken().trimmed();
        if (token.isEmpty())
            continue; // an empty piece names no file, as in the name list
        ++piece;
        debugBox(m_bDebug, QStringLiteral("DownloadData:") + token);
        Base64FetchResult result = DownloadData_New(token, server, port, ServiceHttp);
        if (isRefused(result))
            return Fail(QStringLiteral("The attachment address was refused: ") + token);
        if (isGone(result)) {
            QString name;
            if (piece < m_arrAttachName.size())
                name = m_arrAttachName.at(piece);
            else
                FileNameFromUrl(token, name);
            m_arrMissing.append({QStringLiteral("attachment"), name, token, undeliveredReason(result)});
            goneNames.prepend(piece);
            continue;
        }
        if (!isDelivered(result))
            return Fail(
                reasonText("The attachment could not be downloaded", token, undeliveredReason(result)));
        m_arrAttachData.append(std::move(result.body));
        ++stored;
        ShowProgress(limitedPercent(static_cast<double>(stored) * 10.0 / count + 80.0, 89));
    }
    for (const qsizetype gone : goneNames) // last first, so the positions before stay
        if (gone < m_arrAttachName.size())
            m_arrAttachName.removeAt(gone);
    return true;
}

// ---- header block and message writing -----------------------------------------

QString CHtmlPage::EncodeHeaderBlock(const QString& headerText) {
    HeaderBlockOptions options;
    options.encodeHeader = m_bEncodeHeader != 0;
    options.debug = m_bDebug != 0;
    options.datePattern = m_strDatePattern;
    const HeaderBlockResult result = HeaderBlockEncoder::EncodeHeaderBlock(headerText, options);
    // Without encoding the header keeps its encoded words as the page wrote them.
    if (options.encodeHeader)
        NoteLossyEncodedWords(headerText, "header");
    m_strDate = result.date;
    m_strFrom = result.from;
    m_strTo = result.to;
    m_strSubject = result.subject;
    m_arrHeaderNotes = result.notes;
    return result.block;
}

QString CHtmlPage::NormalizeDate(const QString& date) const {
    return HeaderBlockEncoder::NormalizeDate(date, m_strDatePattern);
}

QString CHtmlPage::GetHeaderField(const QString& text, const QString& name) {
    return HeaderBlockEncoder::GetHeaderField(text, name);
}

QString CHtmlPage::EncodeWord(const QString& value, const QString& charset) {
    return HeaderBlockEncoder::EncodeWord(value, charset);
}

QString CHtmlPage::EncodeAddressList(const QString& value, const QString& charset, const QString& separator) {
    return HeaderBlockEncoder::EncodeAddressList(value, charset, separator);
}

QByteArray CHtmlPage::QuotedPrintableUtf8(const QString& text) {
    return HeaderBlockEncoder::QuotedPrintableUtf8(text);
}

void CHtmlPage::SplitToArray(const QString& text, const QString& separator, QStringList& out) {
    HeaderBlockEncoder::SplitToArray(text, separator, out);
}

QString CHtmlPage::MonthNumber(const QString& monthDigits) {
    return HeaderBlockEncoder::MonthNumber(monthDigits);
}

QString CHtmlPage::FindMetaCharset(HtmlDocument* document, const QString& tagName) const {
    QString charset;
    if (!document)
        return charset;
    for (const HtmlElement& element : document->getElementsByTagName(tagName)) {
        for (const auto& [name, value] : element.attributes()) {
            if (name.compare(QLatin1String("content"), Qt::CaseInsensitive) != 0)
                continue;
            const QString found = HeaderBlockEncoder::CharsetFromMetaContent(value);
            if (!found.isEmpty()) {
                charset = found;
                break;
            }
        }
    }
    return charset;
}

QString CHtmlPage::DecodeIso2022Kr(QByteArrayView bytes) {
    return HeaderBlockEncoder::DecodeIso2022Kr(bytes);
}

bool CHtmlPage::IsIso2022Kr(QByteArrayView bytes) {
    return HeaderBlockEncoder::IsIso2022Kr(bytes);
}

bool CHtmlPage::CreateMime(const QString& folder, const QString& fileName, const QString& date,
                           const QString& headerBlock, const QByteArray& qpBody,
                           const QStringList& attachNames, const QByteArrayList& attachData,
                           const QStringList& inlineNames, const QByteArrayList& inlineData,
                           const QStringList& inlineCids, QString& outName, qint64& outSize,
                           int firstSuffix) {
    MimeMessageInput input;
    input.folder = folder;
    input.fileName = fileName;
    input.date = date;
    input.version = QCoreApplication::applicationVersion();
    input.headerBlock = headerBlock;
    input.qpBody = qpBody;
    input.attachNames = attachNames;
    input.attachData = attachData;
    input.inlineNames = inlineNames;
    input.inlineData = inlineData;
    input.inlineCids = inlineCids;
    input.debug = m_bDebug != 0;
    input.firstSuffix = firstSuffix;
    m_strFailReason.clear();
    MimeWriteResult result;
    try {
        result = MimeWriter().CreateMime(input);
    } catch (const std::exception& error) {
        return Fail(QString::fromLocal8Bit(error.what()));
    }
    if (!result.attachFlag.isEmpty())
        m_strAttachFlag = result.attachFlag;
    if (!result.ok)
        return Fail(result.error);
    outName = result.name;
    outSize = result.size;
    m_nContentId = 0;
    return true;
}

QString CHtmlPage::MakeBoundary() {
    return MimeWriter::MakeBoundary();
}

QString CHtmlPage::ConvertFileName(const QString& title) const {
    return MimeWriter::ConvertFileName(title, m_bDebug != 0);
}
