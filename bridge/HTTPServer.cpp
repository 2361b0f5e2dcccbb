/*
 * Turns each complete request head handed over by the server base into an HTTP reply. ParseRequest
 * splits off the method and target, answers malformed heads, heads that announce a body,
 * unacceptable hosts and non-GET methods with short bodiless replies that clear keepAlive, maps
 * "/" to the default page, and passes the rest to Route. Route answers "install" itself, and for
 * "addUNID" checks the "unid" list and hands it to the notify sink, whose result becomes a JSON or
 * JSONP reply, a busy reply or an error. AnswersAtOnce sends only requests naming "addUNID" to a
 * thread of their own, since Deliver may wait.
 */
#include "HTTPServer.h"

#include "RequestRules.h"
#include "TimeText.h"

#include <ctime>

namespace {

const char* const kNotFound = "404 Resource not found";
const char* const kServerError = "500 ServerError";
const char* const kForbidden = "403 Forbidden";
const char* const kBadRequest = "400 Bad Request";
// More ids than one call may hand over: the page sends them in several calls.
const char* const kTooManyIds = "413 Too Many Ids";
const char* const kBusy = "503 Service Unavailable";

// The date is taken in UTC; gmtime_r is the reentrant form, needed because shard threads and
// answer threads build replies at the same time.
std::string HttpDate() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    return FormatTimeC(utc, "%a, %d %b %Y %H:%M:%S GMT");
}

// Content-Length counts the body's bytes, so a kept-alive client knows where this reply ends and
// the next one starts; the Connection header follows keepAlive.
std::string FullReply(const std::string& body, const char* contentType, bool keepAlive) {
    return std::string("HTTP/1.1 200 OK\r\nDate: ") + HttpDate() + "\r\nServer: " + CHTTPServer::kServerName +
           "\r\nAccept-Ranges: bytes\r\nAccess-Control-Allow-Headers: Content-Type\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: " + (keepAlive ? "Keep-Alive" : "close") +
           "\r\nContent-Type: " + contentType + "\r\n\r\n" + body;
}

// Error replies carry no body and end the connection.
std::string ShortReply(const char* status, bool& keepAlive, const char* extraHeaders = "") {
    // Clearing keepAlive makes the server close the connection once this reply is sent.
    keepAlive = false;
    return std::string("HTTP/1.0 ") + status +
           "\r\nContent-Length: 0\r\nContent-Type: text/html\r\nDate: " + HttpDate() +
           "\r\nServer: " + CHTTPServer::kServerName + "\r\n" + extraHeaders + "\r\n";
}

// Asks the client to come back in a second, and ends the connection.
std::string BusyReply(bool& keepAlive) {
    return ShortReply(kBusy, keepAlive, "Retry-After: 1\r\nConnection: close\r\n");
}

// Used from ParseRequest's catch handler: unlike ShortReply, it calls no HttpDate and only joins
// constant texts.
std::string ExceptionReply(bool& keepAlive) {
    keepAlive = false;
    return std::string("HTTP/1.0 ") + kServerError +
           "\r\nContent-Length: 0\r\nContent-Type: text/html\r\nServer: " + CHTTPServer::kServerName +
           "\r\n\r\n";
}

// JSON, or JSONP when the page named a callback that is a plain identifier.
std::string JsonReply(const char* json, std::string_view target, bool keepAlive) {
    // Example: target "/install?callback=cb" gives "cb({\"install\": true})" as
    // application/javascript; a callback that IsJsIdentifier rejects is ignored and plain JSON is
    // sent.
    const auto callback = RequestRules::QueryValue(target, "callback");
    if (callback && RequestRules::IsJsIdentifier(*callback))
        return FullReply(std::string(*callback) + "(" + json + ")", "application/javascript", keepAlive);
    return FullReply(json, "application/json", keepAlive);
}

} // namespace

CHTTPServer::~CHTTPServer() {
    // Shutdown runs here, before m_notify and m_strDefaultPage are destroyed, because server
    // threads call ParseRequest and Route; the base destructor would run after these members are
    // gone.
    Shutdown();
}

bool CHTTPServer::Start(const std::string& /*root*/, const std::string& defaultPage, int port,
                        int clientTimeoutMs) {
    // Any exception from storing the page or from Run becomes a false result instead of leaving
    // Start.
    try {
        m_strDefaultPage = defaultPage;
        return Run(port, clientTimeoutMs);
    } catch (...) {
        return false;
    }
}

void CHTTPServer::SetNotifySink(NotifySink::Sink sink, NotifySink::Poster poster) {
    m_notify.Register(std::move(sink), std::move(poster));
}

void CHTTPServer::ClearNotifySink() {
    m_notify.Unregister();
}

void CHTTPServer::SetNotifyTimeout(std::chrono::milliseconds timeout) {
    m_notify.SetResultTimeout(timeout);
}

void CHTTPServer::SetMaxWaitingCalls(int count) {
    m_notify.SetMaxWaitingCalls(count);
}

int CHTTPServer::OnClientConnected(const char* /*address*/, int /*port*/) {
    return 0;
}

int CHTTPServer::OnDataSent(int /*bytes*/) {
    return 0;
}

std::size_t CHTTPServer::CompleteLength(const std::string& received) {
    return RequestRules::HeadLength(received);
}

// A request naming "addUNID" anywhere in its head may wait in Deliver, so it gets its own thread;
// every other request, routable or not, is answered on the shard thread.
bool CHTTPServer::AnswersAtOnce(const std::string& request) {
    return request.find("addUNID") == std::string::npos;
}

bool CHTTPServer::ParseRequest(const std::string& request, std::string& response, bool& keepAlive) {
    // The method is everything before the first space; a request with none is closed without a
    // reply (false).
    const std::size_t blank = request.find(' ');
    if (blank == std::string::npos) {
        Log(u"No 'space' found in Request String #2", u"ParseRequest", 0);
        return false;
    }
    try {
        const std::string_view whole(request);
        const std::string_view method = whole.substr(0, blank);
        // Example: "GET /install?x HTTP/1.1" gives method "GET" and target "/install?x"; with no
        // second space the target runs to the end of the request.
        const std::size_t targetEnd = whole.find(' ', blank + 1);
        std::string_view target = whole.substr(
            blank + 1, targetEnd == std::string_view::npos ? std::string_view::npos : targetEnd - blank - 1);
        // A body would be read as the next request: a request that announces one is refused.
        if (!RequestRules::IsHeadWellFormed(whole) || RequestRules::DeclaresBody(whole)) {
            response = ShortReply(kBadRequest, keepAlive);
            return true;
        }
        // A page of another site that resolves its own name to 127.0.0.1 still sends that name,
        // in the Host header or in an absolute-form target.
        const auto routed = RequestRules::RoutedTarget(target);
        if (!RequestRules::IsHostAcceptable(whole) || !routed) {
            response = ShortReply(kForbidden, keepAlive);
            return true;
        }
        if (method != "GET") {
            response = ShortReply(kNotFound, keepAlive);
            return true;
        }
        // The root path is replaced by the default page, which then goes through the same dot
        // check and routing as any other target.
        target = *routed == "/" ? std::string_view(m_strDefaultPage) : *routed;
        keepAlive = RequestRules::KeepsAlive(whole);
        // Any target whose last dot has at least one character after it, such as "/page.html",
        // gets 404 because no file is served; the dot may also lie in the query, so
        // "/addUNID?unid=a.b" is refused too, while a trailing dot passes.
        const std::size_t dot = target.rfind('.');
        if (dot != std::string::npos && dot + 1 < target.size()) {
            response = ShortReply(kNotFound, keepAlive);
            return true;
        }
        response = Route(target, keepAlive);
    } catch (...) {
        // ExceptionReply clears keepAlive, so an exception closes the connection after the 500
        // reply.
        response = ExceptionReply(keepAlive);
    }
    return true;
}

std::string CHTTPServer::Route(std::string_view target, bool& keepAlive) {
    // Matching is by substring anywhere in the target, query included, and "install" is tested
    // first, so a target containing both words gets the install reply.
    if (target.find("install") != std::string_view::npos)
        return JsonReply("{\"install\": true}", target, keepAlive);
    if (target.find("addUNID") == std::string_view::npos)
        return ShortReply(kServerError, keepAlive);

    // A missing "unid" parameter is checked as an empty list.
    const std::string_view ids = RequestRules::QueryValue(target, "unid").value_or(std::string_view());
    // Checked before the receiver sees them: whatever the page sends, the call is answered at once.
    switch (RequestRules::CheckDocumentIdList(ids)) {
    case RequestRules::IdList::Invalid:
        return ShortReply(kBadRequest, keepAlive);
    case RequestRules::IdList::TooLong:
        return ShortReply(kTooManyIds, keepAlive);
    case RequestRules::IdList::Valid:
        break;
    }
    // The ids are copied into a string for Deliver along with the stop token, which stops once
    // Shutdown begins; only a result of 1 counts as success, kBusy asks the page to retry, and any
    // other value gives a 500.
    const int result = m_notify.Deliver(std::string(ids), StopToken());
    if (result == NotifySink::kBusy)
        return BusyReply(keepAlive);
    if (result != 1)
        return ShortReply(kServerError, keepAlive);
    return JsonReply("{\"addunid\": true}", target, keepAlive);
}

std::string CHTTPServer::RefusalReply() {
    // The local flag is discarded: the refused connection is closed after this reply in any case.
    bool keepAlive = false;
    return BusyReply(keepAlive);
}
