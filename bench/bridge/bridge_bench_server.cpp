// Runs the local web-page bridge on a loopback port with a receiver that accepts every id,
// until SIGINT or SIGTERM. Prints "PORT <n>" once it listens, and the connection count at the end.
//   bridge_bench_server <log folder> [port]     (port 0 or none: a free port)

#include "HTTPServer.h"
#include "StopSignals.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <log folder> [port]\n", argv[0]);
        return 2;
    }
    const StopSignals stopSignals;

    CHTTPServer server;
    server.SetLogFolder(argv[1]);
    server.SetNotifySink([](const std::string&) { return 1; });
    if (!server.Start("/", "index.html", argc > 2 ? std::atoi(argv[2]) : 0, 10000)) {
        std::fprintf(stderr, "the bridge did not start; see %s/RURodade.log\n", argv[1]);
        return 1;
    }
    std::printf("PORT %d\n", server.GetListenAddresses().front().port);
    std::fflush(stdout);

    stopSignals.wait();
    ServerStats stats;
    server.GetStats(stats);
    server.Shutdown();
    std::printf("CONNECTIONS %lld\n", stats.totalConnections);
    return 0;
}
