#pragma once

#include "XmlDom.h"

#include <future>
#include <memory>
#include <string>

// One asynchronous GET at a time against the groupware, whose reply is then read
// as XML. The request runs as a task of its own; WaitResult collects it.
// An object is driven by one thread at a time (the folder reader serialises its
// page reads under a lock).
class MailXmlObject {
public:
    struct MailRequestResult {
        bool ok = false;
        int httpStatus = -1;
        std::u16string body;
        std::u16string url;
        std::u16string cookie;
        QString error; // why no transfer completed (the HTTP client's text)
    };

    MailXmlObject();
    virtual ~MailXmlObject();
    MailXmlObject(const MailXmlObject&) = delete;
    MailXmlObject& operator=(const MailXmlObject&) = delete;

    // Starts the GET as a task; a request still pending is waited for and dropped first.
    // When no task can be started, nothing is pending and the last result is a failure.
    virtual void Request(const std::u16string& address, const std::u16string& cookie);
    // Waits for the pending request and keeps its result; true when it succeeded
    // with a non-empty body. False when no request is pending.
    bool WaitResult();
    // Whether a pending request has finished (WaitResult would not block).
    bool IsResultReady() const;
    // Loads the last body as XML; on success the document replaces the current one.
    bool ParseXml();
    std::unique_ptr<CXmlDom> TakeXml();
    // WaitResult, ParseXml, TakeXml; null when either of the first two fails.
    std::unique_ptr<CXmlDom> FetchXml();

    std::u16string GetLastCookie() const;
    // Why the last request gave no usable reply, in words for the user.
    QString DescribeFailedRequest() const;

    // The text loaded as XML; null for an empty text.
    static std::unique_ptr<CXmlDom> LoadXml(const std::u16string& text);

protected:
    const CXmlDom* Document() const { return document.get(); }
    std::unique_ptr<MailRequestResult> TakeLastResult() { return std::move(lastResult); }
    static MailRequestResult MakeRequestResult(bool ok, int httpStatus, std::u16string body,
                                               const std::u16string& url, const std::u16string& cookie,
                                               QString error);

private:
    std::unique_ptr<CXmlDom> document;
    std::unique_ptr<MailRequestResult> lastResult;
    std::future<MailRequestResult> pending;
};
