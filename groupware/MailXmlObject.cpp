/*
 * Wraps one HTTP GET at a time. Request starts the fetch as an async task, WaitResult moves its
 * reply into lastResult, ParseXml loads that body as the current document, and TakeXml hands the
 * document out. Each step reads what the one before left, so they must run in that order; FetchXml
 * runs all three. The destructor waits for a task still running.
 */
#include "MailXmlObject.h"

#include "CurlEx.h"

#include <chrono>
#include <system_error>

MailXmlObject::MailXmlObject() = default;

MailXmlObject::~MailXmlObject() {
    if (pending.valid())
        pending.wait();
}

// Waiting first means an earlier reply that was never collected is dropped. The lambda copies
// address and cookie, so the task does not depend on the caller's strings. With
// std::launch::async, std::async throws std::system_error when no thread can be started.
void MailXmlObject::Request(const std::u16string& address, const std::u16string& cookie) {
    if (pending.valid())
        pending.wait();
    try {
        pending = std::async(std::launch::async, [address, cookie] {
            const CCurlEx::CurlResult result = CCurlEx::GetCurlDataString(QString::fromStdU16String(address),
                                                                          QString::fromStdU16String(cookie));
            return MakeRequestResult(result.ok, result.httpStatus, result.body, address, cookie,
                                     result.error);
        });
    } catch (const std::system_error& error) {
        // No thread for the task: nothing is pending, and the failed attempt is the last result.
        pending = {};
        lastResult = std::make_unique<MailRequestResult>(
            MakeRequestResult(false, -1, {}, address, cookie, QString::fromLocal8Bit(error.what())));
    }
}

// get() empties the future, so a second call without a new Request returns false while lastResult
// keeps the reply. The HTTP status is not checked here.
bool MailXmlObject::WaitResult() {
    if (!pending.valid())
        return false;
    lastResult = std::make_unique<MailRequestResult>(pending.get());
    return lastResult->ok && !lastResult->body.empty();
}

bool MailXmlObject::IsResultReady() const {
    return pending.valid() && pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// On failure the previous document stays current.
bool MailXmlObject::ParseXml() {
    if (!lastResult)
        return false;
    std::unique_ptr<CXmlDom> loaded = LoadXml(lastResult->body);
    if (!loaded)
        return false;
    document = std::move(loaded);
    return true;
}

std::unique_ptr<CXmlDom> MailXmlObject::LoadXml(const std::u16string& text) {
    auto loaded = std::make_unique<CXmlDom>();
    if (!loaded->InitXMLDom(QString::fromStdU16String(text)))
        return nullptr;
    return loaded;
}

// The document stays null until the next successful ParseXml.
std::unique_ptr<CXmlDom> MailXmlObject::TakeXml() {
    return std::move(document);
}

std::unique_ptr<CXmlDom> MailXmlObject::FetchXml() {
    if (!WaitResult() || !ParseXml())
        return nullptr;
    return TakeXml();
}

std::u16string MailXmlObject::GetLastCookie() const {
    return lastResult ? lastResult->cookie : std::u16string();
}

// The checks run in order: no request, no transfer, a status other than 200, then an empty body.
// For example, ok with status 404 gives "the server answered HTTP 404".
QString MailXmlObject::DescribeFailedRequest() const {
    if (!lastResult)
        return QStringLiteral("no request was made");
    if (!lastResult->ok)
        return lastResult->error.isEmpty()
                   ? QStringLiteral("the server could not be reached")
                   : QStringLiteral("the server could not be reached: ") + lastResult->error;
    if (lastResult->httpStatus != 200)
        return QStringLiteral("the server answered HTTP %1").arg(lastResult->httpStatus);
    return QStringLiteral("the server's reply was empty");
}

MailXmlObject::MailRequestResult
MailXmlObject::MakeRequestResult(bool ok, int httpStatus, std::u16string body, const std::u16string& url,
                                 const std::u16string& cookie, QString error) {
    return MailRequestResult{ok, httpStatus, std::move(body), url, cookie, std::move(error)};
}
