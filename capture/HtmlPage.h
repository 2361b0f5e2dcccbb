#pragma once

#include "PageFetcher.h"
#include "ProgressSink.h"

#include <QByteArrayList>
#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

class HtmlDocument;
class HtmlElement;
struct PageText;

// The page converter: turns one groupware document page into the parts of a
// stored message (header block, body, inline resources, attachments) and
// writes it. There is one instance, g_HtmlPage; the main dialog writes the
// per-run settings into it, runs InitMSHTML / LoadURL / parseHTML per document,
// and reads the results. UI thread only.
class CHtmlPage {
public:
    // Result of LoadURL / LoadIframeURL when there is no document to load into.
    static constexpr int kUnexpected = static_cast<int>(0x8000FFFFu);
    // Result of LoadIframeURL when the server says the frame page does not exist.
    static constexpr int kGone = 2;
    // Service types of DownloadData_New.
    enum ServiceType : unsigned {
        ServiceHttp = 3,
        ServiceHttps = 0x100B,
        ServiceFile = 0x1001,
        ServiceFtp = 1
    };

    CHtmlPage();
    virtual ~CHtmlPage();
    CHtmlPage(const CHtmlPage&) = delete;
    CHtmlPage& operator=(const CHtmlPage&) = delete;

    // ---- page loading ----
    int InitCom();
    int UninitCom();
    int InitMSHTML();
    void CreateIframeDocument();
    void ReleaseDocuments();
    void Reset();
    int LoadURL(const QString& address);
    int LoadIframeURL(const QString& address);
    bool WriteHTML2Dom(HtmlDocument* document, const QString& html);
    // The document regions ("HeaderStart", "BodyStart", "AttachStart") whose id
    // the page's text gives an element but that its parse does not hold.
    static QStringList LostRegions(const QString& html, HtmlDocument* document);

    // The per-document reset the dialog does before each load: date, header and
    // body emptied, the five result lists and the missing resources emptied, the
    // document id set.
    void PrepareDocument(const QString& documentId);
    // Requests go through this fetcher (not owned); nullptr restores CCurlEx.
    void SetFetcher(PageFetcher* fetcher);

    // ---- page parsing ----
    bool parseHTML(const QString& serverUrl, const QString& separator, int row, ProgressSink* list);
    QString GetElementText(HtmlDocument* document, const QString& id);
    void CollectIframeUrls(HtmlDocument* document, QStringList& urls);
    void getWholeHTML(HtmlDocument* document, const QString& baseUrl);
    void ProcessTagElements(HtmlDocument* document, const QString& tagName, const QString& baseUrl);
    static int GetTagKind(const QString& tagName);
    QString GetDocumentHTML(HtmlDocument* document);
    void RemoveMetaTagCharSet(HtmlDocument* document);
    QString DeleteUnnecessaryArea(const QString& body);

    // ---- inline resources ----
    void ParseImg(HtmlElement& element, const QString& baseUrl);
    QString MakeContentId();
    // Content id of a resource already stored for this address in this document.
    bool FindInlineResource(const QString& address, QString& contentId) const;
    bool IsFailedUrl(const QString& address) const;
    bool IsDownloadableUrl(const QString& address, const QString& objectPart) const;
    Base64FetchResult DownloadData_New(const QString& objectPart, const QString& server, int port,
                                       unsigned serviceType);
    static void GetElementAttribute(const HtmlElement& element, const QString& name, QString& text);
    static void FileNameFromUrl(const QString& address, QString& name);

    // ---- attachments ----
    void GetAttachFileName(const QString& text, const QString& separator);
    QString ReadAttachValues(HtmlDocument* document, const QString& id);
    bool DownloadAttachments(const QString& values, const QString& separator, const QString& baseUrl);

    // ---- header block and message writing ----
    QString EncodeHeaderBlock(const QString& headerText);
    QString NormalizeDate(const QString& date) const;
    static QString GetHeaderField(const QString& text, const QString& name);
    static QString EncodeWord(const QString& value, const QString& charset);
    static QString EncodeAddressList(const QString& value, const QString& charset, const QString& separator);
    static QByteArray QuotedPrintableUtf8(const QString& text);
    static void SplitToArray(const QString& text, const QString& separator, QStringList& out);
    static QString MonthNumber(const QString& monthDigits);
    QString FindMetaCharset(HtmlDocument* document, const QString& tagName) const;
    static QString DecodeIso2022Kr(QByteArrayView bytes);
    static bool IsIso2022Kr(QByteArrayView bytes);

    // firstSuffix: the first name tried (MimeMessageInput::firstSuffix).
    bool CreateMime(const QString& folder, const QString& fileName, const QString& date,
                    const QString& headerBlock, const QByteArray& qpBody, const QStringList& attachNames,
                    const QByteArrayList& attachData, const QStringList& inlineNames,
                    const QByteArrayList& inlineData, const QStringList& inlineCids, QString& outName,
                    qint64& outSize, int firstSuffix = -1);
    static QString MakeBoundary();
    QString ConvertFileName(const QString& title) const;

    // ---- data model ----
    int m_bRunning = 1;
    std::unique_ptr<HtmlDocument> m_pMSHTML;
    std::unique_ptr<HtmlDocument> m_pIframeDoc;
    QString m_strCookie;
    QString m_strBaseUrl;
    QString m_strDate;
    QString m_strAttachFlag;
    QString m_strFrom;
    QString m_strTo;
    QString m_strSubject;
    // What the page's header held that was not understood, for the run's log.
    QStringList m_arrHeaderNotes;
    // What the current document's pages (page and frame pages) held that was
    // not text of their charset, for the run's log; emptied by PrepareDocument.
    QStringList m_arrPageNotes;
    // Why the current document's capture may not be its pages' text (bytes
    // replaced with U+FFFD, a guessed charset), one reason each; a document
    // with any is stored but never deleted on the server. Emptied by PrepareDocument.
    QStringList m_arrUnfaithful;
    // The charsets the current document's page and its last frame page were
    // read in: frames without a declaration take the page's, image addresses
    // encode their queries in their page's.
    QString m_strPageCharset;
    QString m_strFrameCharset;
    ProgressSink* m_pList = nullptr;
    int m_nContentId = 0;
    int m_nListRow = 0;
    QString m_strHeader;
    QString m_strBody;
    QStringList m_arrInlineCid;
    QByteArrayList m_arrInlineData; // Base64 text (ASCII)
    QByteArrayList m_arrAttachData; // Base64 text (ASCII)
    QStringList m_arrInlineName;
    QStringList m_arrAttachName;
    QMap<QString, QString> m_mapMovieUrls;
    std::vector<std::u16string> m_failedUrls;
    QString m_strDatePattern;
    QString m_strDocumentId;
    QString m_strCheckHost;
    QString m_strCharset;
    int m_bDebug = 0;
    int m_bEncodeHeader = 0;
    int m_bRemoveMetaCharset = 1;
    int m_bDownloadMessages = 0;
    // Content id to the address its resource was fetched from, so that an image
    // used twice is stored once and two images of the same file name stay two.
    QMap<QString, QString> m_mapInlineUrls;
    // Why the last LoadURL, parseHTML or CreateMime failed, for the failed
    // row and the log line (never holds the cookie); emptied when each starts.
    QString m_strFailReason;
    // A resource of the groupware that its server answered 404 or 410 for: no
    // later attempt can fetch it, so the message is stored without it (an image
    // keeps its server address) and the row names it.
    struct MissingResource {
        QString kind; // "image", "attachment" or "frame"
        QString name;
        QString address;
        QString why;
    };
    // The current document's missing resources; emptied by PrepareDocument.
    QList<MissingResource> m_arrMissing;

private:
    // Downloads and rewrites the images and removes the charset META elements.
    void RewriteResources(HtmlDocument* document, const QString& baseUrl);
    // gone (when given) tells a reply that says the page does not exist.
    int FetchInto(HtmlDocument* document, const QString& address, const QString& cookie, QString& why,
                  bool* gone = nullptr);
    void NotePageText(const QString& address, const PageText& page);
    void NoteUnfaithful(const QString& reason);
    void NoteLossyEncodedWords(const QString& text, const char* where);
    bool CutPage(const QString& baseUrl, const QString& separator);
    // Keeps the reason of a failure; always false.
    bool Fail(const QString& reason);
    bool ShouldSendCookie(const QString& address) const;
    bool RefuseAddress(const QString& address) const;
    void ShowProgress(int percent);
    void PumpMessages();
    QString CookieForDisplay() const;

    PageFetcher* m_pFetcher = nullptr;
    // The charset of the page whose images are being fetched.
    QString m_strResourceCharset;
};

extern CHtmlPage g_HtmlPage;
