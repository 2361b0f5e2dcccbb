// Requests to the local bridge from any program or page on the machine: the request
// bytes as the connection collects them, judged complete and answered.

#include "HTTPServer.h"
#include "RequestRules.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The server is never started; ParseRequest answers from the bytes alone. Without a log
// folder nothing is written. The receiver takes every id list at once.
CHTTPServer& Server() {
    static CHTTPServer* server = [] {
        auto* made = new CHTTPServer();
        made->SetNotifySink([](const std::string&) { return 1; });
        return made;
    }();
    return *server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string request(reinterpret_cast<const char*>(data), size);
    CHTTPServer& server = Server();
    (void)server.CompleteLength(request);
    std::string response;
    bool keepAlive = false;
    server.ParseRequest(request, response, keepAlive);
    (void)RequestRules::QueryValue(request, "unid");
    return 0;
}
