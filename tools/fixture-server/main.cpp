// Standalone groupware fixture for the demo: loads a data folder, prints its
// base URL and the launch values that point the client at it, then serves
// until SIGINT or SIGTERM.

#include "FixtureData.h"
#include "GroupwareFixture.h"
#include "StopSignals.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <random>
#include <string>

namespace {

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string data = FIXTURE_DEFAULT_DATA_DIR;
    std::string cookie;
    int latencyMs = 0;
    bool check = false; // load, print, and end at once
};

void usage() {
    std::cerr << "usage: fixture-server [--host 127.x.x.x|::1] [--port N] [--data DIR]\n"
                 "                      [--cookie NAME=VALUE] [--latency-ms N] [--check]\n";
}

// Accepts only a whole decimal string from 0 to max. An empty string, trailing text, a negative
// number or an out-of-range value gives nullopt. For example, "70000" with max 65535 fails. On
// overflow strtol returns LONG_MAX, which is above any int max, so it also fails.
std::optional<int> number(const char* text, int max) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > max)
        return std::nullopt;
    return static_cast<int>(value);
}

// Every flag except --check takes the following argument as its value. An unknown flag, a flag
// with no value after it, or a bad value rejects the whole command line. A repeated flag keeps its
// last value.
std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--check") {
            options.check = true;
            continue;
        }
        if (i + 1 >= argc)
            return std::nullopt;
        // Pre-incrementing consumes the value, so the loop does not read it again as a flag.
        const char* value = argv[++i];
        if (name == "--host") {
            options.host = value;
        } else if (name == "--port") {
            const auto port = number(value, 65535);
            if (!port)
                return std::nullopt;
            options.port = *port;
        } else if (name == "--data") {
            options.data = value;
        } else if (name == "--cookie") {
            options.cookie = value;
            // The cookie must have the NAME=VALUE form, so "abc" is rejected while "SessionId=abc"
            // passes.
            if (options.cookie.find('=') == std::string::npos)
                return std::nullopt;
        } else if (name == "--latency-ms") {
            const auto latency = number(value, 60000);
            if (!latency)
                return std::nullopt;
            options.latencyMs = *latency;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// A fresh session token per run, so that no fixed login value exists.
std::string randomCookie() {
    // Four 32-bit draws, each printed as eight uppercase hex digits, make a 32-character token.
    // The buffer has room for the terminating NUL.
    std::random_device device;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08X", static_cast<unsigned>(device()));
        token += part;
    }
    return "SessionId=" + token;
}

// Puts "|" only between ids, so {"A","B"} gives "A|B" and an empty list gives "".
std::string joinIds(const std::vector<std::string>& ids) {
    std::string text;
    for (const auto& id : ids)
        text += (text.empty() ? "" : "|") + id;
    return text;
}

} // namespace

// Exits with 2 on bad arguments, 1 on a load failure or an exception, and 0 otherwise.
int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    const StopSignals stopSignals;

    try {
        GroupwareFixture server(options->host, options->port);
        const auto data = loadFixtureData(options->data, server);
        if (!data.ok) {
            std::cerr << "fixture-server: " << data.error << "\n";
            return 1;
        }
        // With no --cookie given, each run gets a new random cookie, which is printed below as
        // AUTH.
        const std::string cookie = options->cookie.empty() ? randomCookie() : options->cookie;
        server.setRequiredCookie(cookie);
        server.setLatency(std::chrono::milliseconds(options->latencyMs));
        // Requests are logged to stderr, so stdout carries only the base URL and launch lines. The
        // closing std::endl flushes them for a process that reads them.
        server.setRequestListener([](const GroupwareFixture::RecordedRequest& request) {
            std::cerr << request.method << " " << request.target << "\n";
        });

        std::cout << server.baseUrl() << "\n"
                  << "HOST=" << server.baseUrl() << "\n"
                  << "URL=" << GroupwareFixture::kDbPath << "\n"
                  << "TITLE=" << GroupwareFixture::titlePath() << "\n"
                  << "UNID=" << joinIds(data.documentIds) << "\n"
                  << "SURL=" << GroupwareFixture::searchPath() << "\n"
                  << "FURL=" << GroupwareFixture::folderListPath() << "\n"
                  << "VURL=" << GroupwareFixture::viewPattern() << "\n"
                  << "IMG=" << server.baseUrl() << "/resources/title.png\n"
                  << "WEBPUSHURL=" << server.baseUrl() << GroupwareFixture::notifyPath() << "\n"
                  << "AUTH=" << cookie << std::endl;

        // --check ends after the values are printed, without waiting for a signal.
        if (options->check)
            return 0;
        // Blocks until a stop signal arrives, then stops the server before reporting which signal
        // ended it.
        const int received = stopSignals.wait();
        server.stop();
        std::cerr << "fixture-server: stopped by signal " << received << "\n";
    } catch (const std::exception& error) {
        std::cerr << "fixture-server: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
