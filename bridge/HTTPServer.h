#pragma once

#include "GenericServer.h"
#include "NotifySink.h"

#include <chrono>
#include <string>
#include <string_view>

// The minimal HTTP/1.x layer through which the groupware page, in a browser on the same
// machine, asks whether the client runs ("install") and hands further document ids to
// the main dialog ("addUNID"). Only GET, only loopback Host names, never any file.
class CHTTPServer : public CGenericServer {
public:
    static constexpr const char* kServerName = "X-Brimvault/3.5";

    CHTTPServer() = default;
    ~CHTTPServer() override;

    // root is accepted for callers of the old interface; the bridge serves no files.
    bool Start(const std::string& root, const std::string& defaultPage, int port, int clientTimeoutMs);

    // The receiver of "addUNID" ids (see NotifySink); replaces any earlier one.
    void SetNotifySink(NotifySink::Sink sink, NotifySink::Poster poster = {});
    void ClearNotifySink();
    // How long a request waits for the receiver's result (30 s unless set).
    void SetNotifyTimeout(std::chrono::milliseconds timeout);
    // How many "addUNID" calls may wait for the receiver at once (NotifySink's bound); the next
    // ones are answered "503 Service Unavailable" with "Retry-After" at once.
    void SetMaxWaitingCalls(int count);

    int OnClientConnected(const char* address, int port) override;
    int OnDataSent(int bytes) override;
    // A request ends with its header block's empty line; a request sent right behind another
    // (pipelined) is the start of the next one.
    std::size_t CompleteLength(const std::string& received) override;
    bool ParseRequest(const std::string& request, std::string& response, bool& keepAlive) override;
    // Only a request that may hand ids to the receiver waits (for the receiver's result).
    bool AnswersAtOnce(const std::string& request) override;
    // "503 Service Unavailable" with "Retry-After", like a call that finds the receiver busy.
    std::string RefusalReply() override;

private:
    std::string Route(std::string_view target, bool& keepAlive);

    std::string m_strDefaultPage;
    NotifySink m_notify;
};
