/*
 * Sends the main dialog's own requests to the groupware server through CCurlEx and libcurl, and
 * turns each reply into an Outcome or TitleList value. Title lookups split the id list into
 * addresses within kMaxTitleAddressBytes and read each XML reply with CXmlDom into one list.
 * Deletes are checked against the server's sign-in page, which comes with a 2xx status. The
 * view-refresh notice is posted on m_notifier, which stores its Outcome under m_mutex; a later
 * notice, WaitForNotification and the destructor each join that thread first.
 */
#include "ServerRequests.h"

#include "CurlEx.h"
#include "HtmlDocument.h"
#include "XmlDom.h"

#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace {

// transferred false means no HTTP reply arrived, so the transport's error text names the failure;
// otherwise the status alone does.
QString FailureReason(bool transferred, int httpStatus, const QString& error) {
    if (!transferred)
        return error.isEmpty() ? QStringLiteral("no reply from the server") : error;
    return QStringLiteral("HTTP status %1").arg(httpStatus);
}

// Host, port and path of an address as it went on the wire: a reply that
// comes from another place than the request was redirected there.
QString PlaceOf(const QString& address) {
    // The host is lower-cased and a missing port reads as 0, so two spellings of the same host
    // still compare equal.
    const QUrl url(QString::fromStdString(CCurlEx::PrepareAddress(address)));
    return url.host().toLower() + QLatin1Char(':') + QString::number(url.port(0)) +
           url.path(QUrl::FullyDecoded);
}

// A list that read every reply is good only when it holds a title.
void ConcludeTitles(ServerRequests::TitleList& list) {
    // Every reply read with none listing a document makes the whole list fail with the
    // empty-document message.
    list.ok = !list.titles.empty();
    if (!list.ok)
        list.message = QStringLiteral("Xml doc is empty");
}

size_t DiscardReply(char*, size_t size, size_t count, void*) {
    // Reports every byte as taken so libcurl goes on; the notice's reply body is not needed.
    return size * count;
}

} // namespace

ServerRequests::~ServerRequests() {
    // A std::thread still joinable at destruction would call std::terminate, so the last notice is
    // awaited.
    if (m_notifier.joinable())
        m_notifier.join();
}

QStringList ServerRequests::TitleAddresses(const QString& listPrefix, const QStringList& ids) {
    // Sizes are measured on PrepareAddress's output, the form the header counts as bytes on the
    // wire.
    const std::size_t prefixBytes = CCurlEx::PrepareAddress(listPrefix).size();
    QStringList addresses;
    QString address;
    std::size_t addressBytes = 0;
    for (const QString& id : ids) {
        // Each id's share is the prepared prefix plus id, less the prepared prefix alone.
        const std::size_t idBytes = CCurlEx::PrepareAddress(listPrefix + id).size() - prefixBytes;
        // The 1 counts the joining "|". Example with a 4000-byte prefix and 60-byte ids: the first
        // id gives 4060, the second would reach 4121, so it starts a second address. An empty
        // address always takes its id, so an oversized id goes alone.
        if (!address.isEmpty() && addressBytes + 1 + idBytes > kMaxTitleAddressBytes) {
            addresses.append(address);
            address.clear();
        }
        if (address.isEmpty()) {
            address = listPrefix + id;
            addressBytes = prefixBytes + idBytes;
        } else {
            address += QLatin1Char('|') + id;
            addressBytes += 1 + idBytes;
        }
    }
    if (!address.isEmpty())
        addresses.append(address);
    return addresses;
}

ServerRequests::TitleList ServerRequests::GetTitles(const QString& listPrefix, const QStringList& ids,
                                                    const QString& cookie) {
    TitleList list;
    for (const QString& address : TitleAddresses(listPrefix, ids)) {
        CCurlEx::QStringResult reply;
        CCurlEx::Request(reply, address, cookie);
        // A failed transfer, a non-200 status or an empty body clears the titles gathered from
        // earlier addresses, so no partial list is returned.
        if (!reply.ok || reply.httpStatus != 200 || reply.body.isEmpty()) {
            list.titles.clear();
            list.message = QStringLiteral("GetCurlDataString is empty : ") + address + QStringLiteral(" (") +
                           FailureReason(reply.ok, reply.httpStatus, reply.error) + QStringLiteral(")");
            return list;
        }
        // ReadTitles has already set the message; earlier titles are dropped as above.
        if (!ReadTitles(reply.body, list)) {
            list.titles.clear();
            return list;
        }
    }
    ConcludeTitles(list);
    return list;
}

ServerRequests::TitleList ServerRequests::ParseTitles(const QString& reply) {
    TitleList list;
    if (!ReadTitles(reply, list))
        return list;
    ConcludeTitles(list);
    return list;
}

bool ServerRequests::ReadTitles(const QString& reply, TitleList& list) {
    CXmlDom dom;
    if (!dom.InitXMLDom(reply)) {
        list.message = QStringLiteral("Xml InitXMLDom Fail.");
        return false;
    }
    QString result;
    dom.GetSingleNodeText("brimvault/issuccess", result);
    // The status must read SUCCESS in any case; any other text ends this reply and goes into the
    // message.
    if (result.compare(QLatin1String("SUCCESS"), Qt::CaseInsensitive) != 0) {
        list.message = QStringLiteral("Xml Result:") + result;
        return false;
    }
    QStringList ids;
    QStringList texts;
    dom.GetAttributeValuesAndTexts("brimvault/documents/doc", "unid", ids, texts);
    // A reply listing no document adds nothing but still counts as read; ConcludeTitles judges the
    // whole list at the end.
    if (ids.isEmpty() || texts.isEmpty()) // none of these ids is known
        return true;
    // Ids and texts are paired by position, so unequal counts make the reply unusable.
    if (ids.size() != texts.size()) {
        list.message = QStringLiteral("배열 크기 오류.");
        return false;
    }
    for (qsizetype i = 0; i < ids.size(); ++i)
        list.titles.emplace_back(ids.at(i), texts.at(i).isEmpty() ? QStringLiteral("no title") : texts.at(i));
    return true;
}

ServerRequests::Outcome ServerRequests::DeleteDocument(const QString& address, const QString& cookie) {
    CCurlEx::QStringResult reply;
    CCurlEx::Request(reply, address, cookie);
    Outcome outcome;
    // Only a completed transfer with a 2xx status can count as a delete.
    outcome.ok = reply.ok && reply.httpStatus >= 200 && reply.httpStatus < 300;
    if (!outcome.ok) {
        outcome.reason = FailureReason(reply.ok, reply.httpStatus, reply.error);
    } else if (PlaceOf(reply.finalAddress) != PlaceOf(address) || IsSignInPage(reply.body)) {
        // The groupware answers a request of an ended session with its sign-in
        // page (200), directly or through a redirect: nothing was deleted.
        outcome.ok = false;
        outcome.reason = QStringLiteral("the session has ended");
    }
    return outcome;
}

bool ServerRequests::IsSignInPage(const QString& reply) {
    // A cheap text search comes first: a reply without the word never gets parsed as HTML.
    if (!reply.contains(QLatin1String("password"), Qt::CaseInsensitive))
        return false;
    HtmlDocument page;
    // A page that cannot be parsed or that has no form is not taken as a sign-in page.
    if (!page.write(reply) || page.getElementsByTagName(QStringLiteral("FORM")).isEmpty())
        return false;
    const QList<HtmlElement> inputs = page.getElementsByTagName(QStringLiteral("INPUT"));
    return std::any_of(inputs.begin(), inputs.end(), [](const HtmlElement& input) {
        // Values are trimmed and compared in any case, so type=" Password " matches.
        return input.getAttribute(QStringLiteral("type"))
                   .trimmed()
                   .compare(QLatin1String("password"), Qt::CaseInsensitive) == 0;
    });
}

QString ServerRequests::ViewRefreshAddress(const QString& notifyUrl) {
    const QString lower = notifyUrl.toLower();
    if (lower.contains(QLatin1String("http://")) || lower.contains(QLatin1String("https://")))
        return notifyUrl;
    return QStringLiteral("http://") + notifyUrl;
}

QByteArray ServerRequests::ViewRefreshBody(const QString& empNo) {
    // The "user:" prefix is sent already encoded. Example: empNo "A 1" gives
    // from=user%3AA%201&target=user%3AA%201&event=view_refresh&body=empty.
    const QByteArray user = "user%3A" + QUrl::toPercentEncoding(empNo);
    return "from=" + user + "&target=" + user + "&event=view_refresh&body=empty";
}

void ServerRequests::NotifyViewRefresh(const QString& notifyUrl, const QString& empNo) {
    // Joining first keeps one notice thread at a time; assigning to a still joinable std::thread
    // would terminate.
    if (m_notifier.joinable())
        m_notifier.join();
    const QByteArray address = ViewRefreshAddress(notifyUrl).toUtf8();
    const QByteArray body = ViewRefreshBody(empNo);
    // address and body are copied into the thread; the captured this stays valid because the
    // destructor joins.
    m_notifier = std::thread([this, address, body] {
        const Outcome outcome = Post(address, body);
        std::lock_guard lock(m_mutex);
        m_lastNotification = outcome;
    });
}

ServerRequests::Outcome ServerRequests::WaitForNotification() {
    // Joining makes the thread's write visible. With no notice ever sent, the default Outcome, not
    // ok, is returned.
    if (m_notifier.joinable())
        m_notifier.join();
    std::lock_guard lock(m_mutex);
    return m_lastNotification;
}

ServerRequests::Outcome ServerRequests::Post(const QByteArray& address, const QByteArray& body) {
    Outcome outcome;
    CCurlEx::GlobalInit();
    // The unique_ptr cleans up the handle on every return path.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) {
        outcome.reason = QStringLiteral("network init error");
        return outcome;
    }
    // libcurl writes its message here; it starts zero-filled, so an empty buffer falls back to
    // curl_easy_strerror.
    char error[CURL_ERROR_SIZE] = {};
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS, so body must outlive curl_easy_perform; it is the caller's
    // argument and does.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // NOSIGNAL keeps libcurl's time-outs from using signals, which is needed off the main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Only http and https addresses are transferred.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kNotifyConnectSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kNotifyTransferSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardReply);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    // The notice is verified against the same CA file as every other transfer.
    const std::string caFile = CCurlEx::EffectiveCaFile();
    if (!caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        outcome.reason = QString::fromUtf8(error[0] ? error : curl_easy_strerror(code));
        return outcome;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A completed transfer with a non-2xx status is reported by its status.
    outcome.ok = status >= 200 && status < 300;
    if (!outcome.ok)
        outcome.reason = FailureReason(true, static_cast<int>(status), QString());
    return outcome;
}
