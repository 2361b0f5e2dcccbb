#pragma once

// Small blocking-with-deadline TCP client for the bridge tests. It only ever connects
// to the loopback addresses. The default limits only end a hung test: a busy machine may
// take seconds for what takes milliseconds on a quiet one.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

class LoopbackClient {
public:
    explicit LoopbackClient(int port, bool ipv6 = false) {
        m_fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (ipv6) {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_loopback;
            address.sin6_port = htons(static_cast<uint16_t>(port));
            m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        } else {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port));
            m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
    }
    ~LoopbackClient() { Close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool Connected() const { return m_connected; }
    int Fd() const { return m_fd; }

    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    // Reads whatever arrives until the peer closes or the time is up.
    std::string ReadUntilClose(std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
        std::string data = std::exchange(m_pending, {});
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (ReadSome(data, deadline) > 0) {
        }
        return data;
    }

    // Reads one reply: its header block and Content-Length bytes of body. Bytes of a reply that
    // follows (to pipelined requests) are kept for the next read.
    std::string ReadReply(std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string data = std::exchange(m_pending, {});
        while (true) {
            const size_t headEnd = data.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const size_t lengthAt = data.find("Content-Length: ");
                const size_t length =
                    lengthAt < headEnd ? std::strtoul(data.c_str() + lengthAt + 16, nullptr, 10) : 0;
                if (data.size() >= headEnd + 4 + length) {
                    m_pending = data.substr(headEnd + 4 + length);
                    data.resize(headEnd + 4 + length);
                    return data;
                }
            }
            if (ReadSome(data, deadline) <= 0)
                return data;
        }
    }

    // True when the peer closed the connection within the limit (data is discarded).
    bool WaitClosed(std::chrono::milliseconds limit) {
        std::string ignored;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const int result = ReadSome(ignored, deadline);
            if (result == 0)
                return true;
            if (result < 0)
                return m_lastError != ETIMEDOUT;
        }
    }

    // True when bytes wait to be read within the limit; reads nothing.
    bool WaitReadable(std::chrono::milliseconds limit) {
        pollfd pfd{m_fd, POLLIN, 0};
        return ::poll(&pfd, 1, static_cast<int>(limit.count())) == 1;
    }

    void Close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    // > 0 bytes read, 0 closed by the peer, < 0 error or time-out (m_lastError).
    int ReadSome(std::string& data, std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{m_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            m_lastError = ETIMEDOUT;
            return -1;
        }
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            m_lastError = errno;
            return -1;
        }
        data.append(buffer, static_cast<size_t>(n));
        return static_cast<int>(n);
    }

    int m_fd = -1;
    std::string m_pending;
    bool m_connected = false;
    int m_lastError = 0;
};

// Runs start with the calling thread pinned to the first processor it may use, then gives the
// thread its mask back; threads started meanwhile keep the one processor. False when the mask
// could not be read or set.
inline bool WithOneProcessor(const std::function<void()>& start) {
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof all, &all) != 0)
        return false;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    if (sched_setaffinity(0, sizeof one, &one) != 0)
        return false;
    start();
    return sched_setaffinity(0, sizeof all, &all) == 0;
}

// Polls a condition every 5 ms, at most for the limit.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline int ProcessThreadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    }
    return -1;
}

// The log is UTF-16LE; the bridge writes ASCII texts only, so every second byte is 0.
inline std::string ReadUtf16LogAsAscii(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(bytes[i + 1] == 0 ? bytes[i] : '?');
    return text;
}

// A fresh folder under the temporary folder, removed with its contents at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bridge-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};
