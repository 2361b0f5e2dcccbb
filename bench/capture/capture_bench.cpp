// Capture benchmark, printed as ratios measured side by side in one run:
//  (a) Base64 encode and decode and quoted-printable encode of 10 MB beside memcpy, all in MB of binary data
//      (the bytes before encoding, after decoding) per second, each round measuring memcpy and every codec
//      one after the other; the best round of each counts;
//  (b) the capture of one document (200 KB page, 10 images of 50 KB, 2 attachments of 5 MB) from the fixture
//      server, beside its floor, plain libcurl receiving the same bytes (dropped as they arrive: no Base64,
//      no disk), and beside the same requests made by CCurlEx in the forms the capture asks for (page text,
//      Base64 of images and attachments), so the cost of Base64 and that of writing the message show apart;
//  (c) the peak memory of capturing a document with one 25 MB attachment, as a multiple of the attachment
//  size
//      (measured in a fresh process: "capture_bench --peak").
// "capture_bench --capture" runs (b) alone, for profiling the capture.
// The fixture server runs in a forked child, so that its own copies of the data do not count.

#include "B64.h"
#include "CurlEx.h"
#include "GroupwareFixture.h"
#include "HeaderBlockEncoder.h"
#include "HtmlPage.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMB = 1024 * 1024;
const char* kCookie = "SessionId=bench";

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 engine(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(engine() & 0xFF);
    return bytes;
}

double secondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- fixture server in a child process ----

class ServerProcess {
public:
    explicit ServerProcess(std::vector<GroupwareFixture::Doc> docs) {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            serve(std::move(docs), fds[1]);
        }
        ::close(fds[1]);
        if (m_pid > 0 && ::read(fds[0], &m_port, sizeof m_port) != sizeof m_port)
            m_port = 0;
        ::close(fds[0]);
    }
    ~ServerProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool ok() const { return m_pid > 0 && m_port > 0; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    [[noreturn]] static void serve(std::vector<GroupwareFixture::Doc> docs, int fd) {
        GroupwareFixture server("127.0.0.1");
        for (auto& doc : docs)
            server.addDocument(std::move(doc));
        const int port = server.port();
        if (::write(fd, &port, sizeof port) != sizeof port)
            ::_exit(1);
        ::close(fd);
        for (;;)
            ::pause();
    }

    pid_t m_pid = -1;
    int m_port = 0;
};

GroupwareFixture::Doc makeDocument(const std::string& unid, std::size_t pageBytes, int images,
                                   std::size_t imageBytes, std::vector<std::size_t> attachmentBytes) {
    GroupwareFixture::Doc doc;
    doc.unid = unid;
    doc.title = "벤치 " + unid;
    std::string body;
    for (int i = 0; i < images; ++i) {
        const std::string name = "img" + std::to_string(i) + ".png";
        doc.images.push_back({name, randomBytes(imageBytes, 100 + i), "image/png"});
        body += "<p><img src=\"" + GroupwareFixture::filePath(unid, name) + "\"></p>";
    }
    for (int line = 0; body.size() < pageBytes; ++line)
        body += "<p>회의 내용 정리 line " + std::to_string(line) +
                ": the quarterly numbers & notes = fine.</p>\n";
    doc.bodyHtml = body;
    for (std::size_t i = 0; i < attachmentBytes.size(); ++i)
        doc.attachments.push_back(
            {"data" + std::to_string(i) + ".bin", randomBytes(attachmentBytes[i], 200 + i)});
    return doc;
}

// ---- the sides of (b) ----

std::size_t countBytes(char*, std::size_t size, std::size_t count, void* total) {
    *static_cast<std::size_t*>(total) += size * count;
    return size * count;
}

// Plain libcurl: the same requests, a new handle each (as CCurlEx makes them), the bytes counted and dropped.
bool fetchPlain(const QString& base, const GroupwareFixture::Doc& doc) {
    std::vector<std::string> paths{GroupwareFixture::documentPath(doc.unid) + "?OpenDocument"};
    for (const auto& image : doc.images)
        paths.push_back(GroupwareFixture::filePath(doc.unid, image.name));
    for (const auto& file : doc.attachments)
        paths.push_back(GroupwareFixture::filePath(doc.unid, file.name) + "?OpenElement");
    bool ok = true;
    for (const std::string& path : paths) {
        CURL* handle = curl_easy_init();
        if (!handle)
            return false;
        const std::string url = base.toStdString() + path;
        std::size_t received = 0;
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_COOKIE, kCookie);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 256L * 1024);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, countBytes);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
        long status = 0;
        ok = ok && curl_easy_perform(handle) == CURLE_OK &&
             curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
             received > 0;
        curl_easy_cleanup(handle);
    }
    return ok;
}

// The requests of one capture, in the result forms the capture uses: the page
// as text, the images and attachments as Base64 bytes.
bool fetchLikeTheCapture(const QString& base, const GroupwareFixture::Doc& doc) {
    const QString cookie = QString::fromLatin1(kCookie);
    CCurlEx::QStringResult page;
    CCurlEx::Request(page,
                     base + QString::fromStdString(GroupwareFixture::documentPath(doc.unid)) +
                         QStringLiteral("?OpenDocument"),
                     cookie);
    bool ok = page.httpStatus == 200;
    auto fetchBase64 = [&](const QString& address) {
        CCurlEx::ByteArrayResult result;
        CCurlEx::Request(result, address, cookie);
        return result.httpStatus == 200;
    };
    for (const auto& image : doc.images)
        ok = ok &&
             fetchBase64(base + QString::fromStdString(GroupwareFixture::filePath(doc.unid, image.name)));
    for (const auto& file : doc.attachments)
        ok =
            ok && fetchBase64(base + QString::fromStdString(GroupwareFixture::filePath(doc.unid, file.name)) +
                              QStringLiteral("?OpenElement"));
    return ok;
}

// One document as the download run captures it; returns the path written, or "".
// *writeSeconds receives the time spent writing the message.
QString capture(const QString& base, const std::string& unid, const QString& folder,
                double* writeSeconds = nullptr) {
    CHtmlPage& page = g_HtmlPage;
    page.m_bRunning = 1;
    page.m_bEncodeHeader = 1;
    page.m_strCookie = QString::fromLatin1(kCookie);
    page.PrepareDocument(QString::fromStdString(unid));
    if (page.InitMSHTML() != 0 ||
        page.LoadURL(base + QString::fromStdString(GroupwareFixture::documentPath(unid)) +
                     QStringLiteral("?OpenDocument")) != 0 ||
        !page.parseHTML(base, QStringLiteral("|"), 0, nullptr))
        return QString();
    QString name;
    qint64 size = 0;
    const auto writeStart = Clock::now();
    if (!page.CreateMime(folder, QString::fromStdString(unid), page.m_strDate, page.m_strHeader,
                         CHtmlPage::QuotedPrintableUtf8(page.m_strBody), page.m_arrAttachName,
                         page.m_arrAttachData, page.m_arrInlineName, page.m_arrInlineData,
                         page.m_arrInlineCid, name, size))
        return QString();
    if (writeSeconds)
        *writeSeconds = std::chrono::duration<double>(Clock::now() - writeStart).count();
    return folder + QLatin1Char('/') + name + QStringLiteral(".eml");
}

// ---- (a) ----

// The Base64 text as the HTTP client builds it while a reply arrives: pieces of 256 KB encoded straight into
// the end of a text that the announced length sized once.
QByteArray encodeWhileReceiving(const std::string& data) {
    constexpr std::size_t kPiece = 256 * 1024;
    QByteArray text;
    text.reserve(qsizetype(B64LineEncoder::TextLength(data.size())));
    B64LineEncoder encoder;
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
        const std::size_t size = std::min(kPiece, data.size() - at);
        const qsizetype start = text.size();
        text.resize(start + qsizetype(encoder.AppendLength(size)));
        encoder.Append(data.data() + at, size, text.data() + start);
    }
    const qsizetype start = text.size();
    text.resize(start + qsizetype(encoder.FinishLength()));
    encoder.Finish(text.data() + start);
    return text;
}

void codecs() {
    const std::size_t size = 10 * kMB;
    const std::string data = randomBytes(size, 1);
    std::string copy(size, '\0');
    std::string encoded(B64LineEncoder::TextLength(size), '\0'); // sized once: the encoding alone
    QByteArray received;
    std::string decoded;
    QString html;
    while (html.size() * 2 < qsizetype(size))
        html += QStringLiteral("<p class=\"x\">회의 내용 정리: the numbers = fine & done.</p>\r\n");
    const double htmlBytes = double(html.toUtf8().size());
    QString qp;

    double memcpySeconds = 1e30, encodeSeconds = 1e30, receivingSeconds = 1e30, decodeSeconds = 1e30,
           qpSeconds = 1e30;
    for (int round = 0; round < 7; ++round) {
        memcpySeconds = std::min(memcpySeconds, secondsOf([&] {
                                     std::memcpy(copy.data(), data.data(), size);
                                     asm volatile("" : : "r"(copy.data()) : "memory");
                                 }));
        encodeSeconds = std::min(encodeSeconds, secondsOf([&] {
                                     B64LineEncoder encoder;
                                     encoder.Finish(encoder.Append(data.data(), size, encoded.data()));
                                     asm volatile("" : : "r"(encoded.data()) : "memory");
                                 }));
        receivingSeconds =
            std::min(receivingSeconds, secondsOf([&] { received = encodeWhileReceiving(data); }));
        decodeSeconds =
            std::min(decodeSeconds, secondsOf([&] { decoded = B64DecodeString(encoded).value_or(""); }));
        qpSeconds =
            std::min(qpSeconds, secondsOf([&] { qp = HeaderBlockEncoder::QuotedPrintableUtf8(html); }));
    }
    if (decoded != data || received.toStdString() != encoded || encoded != B64EncodeBytes(data.data(), size))
        std::printf("!! Base64 texts or round trip differ\n");

    const double memcpyRate = double(size) / kMB / memcpySeconds;
    auto row = [&](const char* what, double bytes, double seconds) {
        const double rate = bytes / kMB / seconds;
        std::printf("  %-44s %9.1f MB/s   %6.3f x memcpy\n", what, rate, rate / memcpyRate);
    };
    std::printf("(a) codecs on 10 MB, in MB of binary data per second\n");
    row("memcpy", double(size), memcpySeconds);
    row("Base64 encode (CR LF every 72), into place", double(size), encodeSeconds);
    row("Base64 while receiving (256 KB pieces, new text)", double(size), receivingSeconds);
    row("Base64 decode (to a new string)", double(size), decodeSeconds);
    row("quoted-printable encode (UTF-16 in, UTF-8 basis)", htmlBytes, qpSeconds);
}

// ---- (b) ----

int captureVersusFloor() {
    const GroupwareFixture::Doc doc = makeDocument("B1", 200 * 1024, 10, 50 * 1024, {5 * kMB, 5 * kMB});
    ServerProcess server({doc});
    if (!server.ok()) {
        std::printf("(b) fixture server did not start\n");
        return 1;
    }
    QTemporaryDir store;
    const QString base = server.baseUrl();
    // Warm up every path once (connections, parser, page cache).
    if (!fetchPlain(base, doc) || !fetchLikeTheCapture(base, doc) ||
        capture(base, doc.unid, store.path()).isEmpty()) {
        std::printf("(b) warm-up failed\n");
        return 1;
    }
    QDir(store.path()).removeRecursively();
    QDir().mkpath(store.path());
    double floorBest = 1e30;
    double base64Best = 1e30;
    double captureBest = 1e30;
    double writeOfBest = 0;
    for (int round = 0; round < 5; ++round) {
        floorBest = std::min(floorBest, secondsOf([&] { fetchPlain(base, doc); }));
        base64Best = std::min(base64Best, secondsOf([&] { fetchLikeTheCapture(base, doc); }));
        QString written;
        double writeSeconds = 0;
        const double seconds =
            secondsOf([&] { written = capture(base, doc.unid, store.path(), &writeSeconds); });
        if (seconds < captureBest) {
            captureBest = seconds;
            writeOfBest = writeSeconds;
        }
        if (written.isEmpty()) {
            std::printf("(b) capture failed\n");
            return 1;
        }
        QFile::remove(written);
    }
    std::printf("(b) one document: 200 KB page, 10 images of 50 KB, 2 attachments of 5 MB\n");
    auto row = [&](const char* what, double seconds) {
        std::printf("  %-44s %9.1f ms   %6.2f x floor\n", what, seconds * 1000, seconds / floorBest);
    };
    row("floor: plain libcurl, bytes dropped", floorBest);
    row("floor with Base64: CCurlEx, capture's forms", base64Best);
    row("capture (load, parse, durable write of .eml)", captureBest);
    row("  of which writing the .eml", writeOfBest);
    return 0;
}

// ---- (c) ----

long statusKilobytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::strlen(key)));
    return -1;
}

int peakMemory() {
    const std::size_t attachment = 25 * kMB;
    ServerProcess server(
        {makeDocument("P0", 1024, 0, 0, {1024}), makeDocument("P1", 4096, 0, 0, {attachment})});
    if (!server.ok()) {
        std::printf("(c) fixture server did not start\n");
        return 1;
    }
    QTemporaryDir store;
    if (capture(server.baseUrl(), "P0", store.path()).isEmpty()) { // libraries loaded and set up
        std::printf("(c) warm-up failed\n");
        return 1;
    }
    const long baseline = statusKilobytes("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
    const bool ok = !capture(server.baseUrl(), "P1", store.path()).isEmpty();
    const long peak = statusKilobytes("VmHWM:");
    if (!ok || baseline < 0 || peak < 0) {
        std::printf("(c) capture or measurement failed\n");
        return 1;
    }
    const double added = double(peak - baseline) * 1024;
    std::printf("(c) one 25 MB attachment\n");
    std::printf("  peak memory added by the capture   %9.1f MB   %6.2f x attachment\n", added / kMB,
                added / double(attachment));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--peak") == 0)
        return peakMemory();
    if (argc > 1 && std::strcmp(argv[1], "--capture") == 0)
        return captureVersusFloor();
    codecs();
    const int floorResult = captureVersusFloor();
    std::fflush(stdout);
    // The peak is measured in a fresh process, so that this one's history does not count.
    char self[] = "/proc/self/exe";
    char flag[] = "--peak";
    char* arguments[] = {self, flag, nullptr};
    pid_t child = -1;
    int status = 1;
    if (::posix_spawn(&child, self, nullptr, nullptr, arguments, environ) != 0 ||
        ::waitpid(child, &status, 0) < 0)
        return 1;
    return floorResult != 0 || status != 0;
}
