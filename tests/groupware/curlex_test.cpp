// The HTTP client against the groupware fixture over real loopback sockets.

#include "CharHelper.h"
#include "CurlEx.h"
#include "GroupwareFixture.h"
#include "PlatformPaths.h"
#include "ProfileIni.h"
#include "UiPrompt.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Fault = GroupwareFixture::Fault;
using namespace std::chrono_literals;

// The cookie that later tests expect on allowed requests only, and never in error text.
const QString kCookie = QStringLiteral("SessionId=t0k3n");

// Builds a full http address on the fixture for the given path.
QString url(const GroupwareFixture& server, const std::string& target) {
    return QString::fromStdString(server.baseUrl() + target);
}

// Shares one groupware server and a recording prompt; transfer settings are reset before and after
// each test so settings set by one test never reach the next.
class CurlExTest : public ::testing::Test {
protected:
    void SetUp() override { CCurlEx::SetTransferSettings({}); }
    void TearDown() override { CCurlEx::SetTransferSettings({}); }

    GroupwareFixture server;
    RecordingUiPrompt prompt;
    // Declared after prompt, so it is built after and destroyed before the prompt it refers to.
    ScopedUiPrompt scopedPrompt{prompt};
};

TEST(CurlExAddressTest, PutsHttpInFrontOnlyWithoutAScheme) {
    const struct {
        const char* address;
        const char* prepared;
    } cases[] = {
        {"groupware.example/db?open", "http://groupware.example/db?open"},
        {"HTTPS://Host/a", "HTTPS://Host/a"},
        {"https://host/a", "https://host/a"},
        {"host/x?back=http://other", "host/x?back=http://other"},
        {"http://host/Sent Items/받은편지함?a=1",
         "http://host/Sent%20Items/%EB%B0%9B%EC%9D%80%ED%8E%B8%EC%A7%80%ED%95%A8?a=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCurlEx::PrepareAddress(QString::fromUtf8(c.address)), c.prepared) << c.address;
}

TEST_F(CurlExTest, SendsTheCookieOnlyWhenOneIsGiven) {
    server.addResource("/page", "안녕하세요", "text/plain; charset=utf-8");
    const std::string address = server.host() + ":" + std::to_string(server.port()) + "/page";

    const CCurlEx::CurlResult withCookie =
        CCurlEx::GetCurlDataString(QString::fromStdString(address), kCookie);
    EXPECT_TRUE(withCookie.ok);
    EXPECT_EQ(withCookie.httpStatus, 200);
    EXPECT_EQ(withCookie.body, u"안녕하세요");

    // An empty cookie string must send no Cookie header at all, which the fixture records as
    // nullopt.
    const CCurlEx::CurlResult without = CCurlEx::GetCurlDataString(url(server, "/page"), QString());
    EXPECT_TRUE(without.ok);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].cookie, "SessionId=t0k3n");
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[1].cookie, std::nullopt);
    // A successful request shows no message box.
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(CurlExTest, StatusOtherThan200GivesNoBody) {
    // A status other than 200 still counts as a finished transfer: ok stays true, the status is
    // reported and the body is dropped.
    for (Fault fault : {Fault::NotFound, Fault::ServerError, Fault::Redirect}) {
        // The redirect target uses ftp, which is not followed, so the 302 itself becomes the
        // result.
        server.failNext("/page", fault, "ftp://127.0.0.1/elsewhere");
        const CCurlEx::CurlResult result = CCurlEx::GetCurlDataString(url(server, "/page"), kCookie);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.httpStatus, fault == Fault::NotFound      ? 404
                                     : fault == Fault::ServerError ? 500
                                                                   : 302);
        EXPECT_TRUE(result.body.empty());
    }
    EXPECT_EQ(server.requests().size(), 3u); // the ftp redirect is not followed
}

TEST_F(CurlExTest, ReadsBodiesAsUtf8OrBase64) {
    // A lone lead byte followed by A is invalid UTF-8 and reads back as ?A.
    server.addResource("/bad",
                       "\xE4"
                       "A",
                       "text/plain");
    server.addResource("/bytes", std::string(100, '\0'), "application/octet-stream");
    server.addResource("/empty", "", "application/octet-stream");

    EXPECT_EQ(CCurlEx::GetCurlDataString(url(server, "/bad"), kCookie).body, u"?A");

    const CCurlEx::CurlResult bytes = CCurlEx::GetCurlDataBase64(url(server, "/bytes"), kCookie);
    // 100 bytes make 34 groups of three, the last padded, so 136 characters, with a CRLF after the
    // 72nd character and no other break.
    ASSERT_EQ(bytes.body.size(), 136u + 2u); // 136 Base64 characters and one line break
    EXPECT_EQ(bytes.body.substr(72, 2), u"\r\n");
    EXPECT_EQ(bytes.body.find(u"\r\n", 74), std::u16string::npos);
    // Zero bytes encode to A characters.
    EXPECT_EQ(bytes.body.substr(0, 4), u"AAAA");

    const CCurlEx::CurlResult empty = CCurlEx::GetCurlDataBase64(url(server, "/empty"), kCookie);
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.httpStatus, 200);
    // An empty 200 body is a success with empty text, not a failure.
    EXPECT_TRUE(empty.body.empty());
}

// Each byte is a fixed function of its index, so every run and every encoder sees the same body.
std::string patternedBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
    return bytes;
}

// The reference text is the whole body encoded in one call, widened character by character since
// Base64 output is ASCII.
std::u16string expectedBase64(const std::string& bytes) {
    const std::string text = CCharHelper::Base64Encode(bytes);
    return std::u16string(text.begin(), text.end());
}

// One HTTP/1.0 reply without Content-Length, its body sent in pieces of 1, 2,
// 3, ... bytes with a pause between them, so that the reader sees the body
// split at every offset modulo 3 and across line ends.
class PiecewiseServer {
public:
    // Binds to loopback with port zero so the kernel picks a free port, then reads it back with
    // getsockname; if any step fails m_port stays 0, no thread starts and a request to Url fails.
    explicit PiecewiseServer(std::string body) : m_body(std::move(body)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // Shuts the listener down before joining so that a Serve still waiting in accept is released.
    ~PiecewiseServer() {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/piecewise").arg(m_port); }

private:
    // Serves one connection: reads until the blank line ending the headers, at most 64 reads,
    // ignores the request, then sends the body with no Content-Length so that the closing
    // connection marks its end.
    void Serve() {
        const int peer = ::accept(m_listener, nullptr, nullptr);
        if (peer < 0)
            return;
        std::string request;
        char buffer[1024];
        for (int reads = 0; reads < 64 && request.find("\r\n\r\n") == std::string::npos; ++reads) {
            const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, std::size_t(got));
        }
        const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
        bool ok = ::send(peer, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
        // Piece sizes grow 1, 2, 3, and so on, with the last clamped to what remains; 55 bytes go
        // as pieces 1 to 9, which make 45 bytes, then 10; 300 bytes go as pieces 1 to 24 exactly.
        for (std::size_t sent = 0, piece = 1; ok && sent < m_body.size(); sent += piece, ++piece) {
            piece = std::min(piece, m_body.size() - sent);
            // MSG_NOSIGNAL turns a closed client into a failed send instead of SIGPIPE, and the
            // failed send ends the loop.
            ok = ::send(peer, m_body.data() + sent, piece, MSG_NOSIGNAL) == ssize_t(piece);
            // The pause makes it likely that each piece reaches the client in a separate read.
            std::this_thread::sleep_for(1ms);
        }
        ::close(peer);
    }

    std::string m_body;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
};

// The Base64 text is built while the body arrives; it must be the text of the
// whole body encoded at once, however the body is split and whether or not its
// length is announced.
TEST_F(CurlExTest, Base64OfAnyBodyIsTheTextOfTheWholeBody) {
    // 3 MiB is a multiple of three, so the extra byte leaves a final group of one byte and tests
    // the padded end.
    const std::string large = patternedBytes(3 * 1024 * 1024 + 1);
    server.addResource("/large", large, "application/octet-stream");
    // Compared as a whole: a report of two texts of megabytes would be no help.
    EXPECT_TRUE(CCurlEx::GetCurlDataBase64(url(server, "/large"), kCookie).body == expectedBase64(large));
    CCurlEx::ByteArrayResult inBytes;
    // A ByteArrayResult holds the same Base64 text, as bytes.
    CCurlEx::Request(inBytes, url(server, "/large"), kCookie);
    EXPECT_EQ(inBytes.httpStatus, 200);
    EXPECT_TRUE(QString::fromLatin1(inBytes.body).toStdU16String() == expectedBase64(large));
    // The body of a redirect (an HTML page here) is no part of the text.
    server.failNext("/large", Fault::Redirect, "/large");
    CCurlEx::Request(inBytes, url(server, "/large"), kCookie);
    EXPECT_EQ(inBytes.httpStatus, 200);
    EXPECT_TRUE(QString::fromLatin1(inBytes.body).toStdU16String() == expectedBase64(large));

    // 54 bytes make exactly 72 characters, one full line; 55 and 56 cross the line break with one
    // or two bytes in the last group.
    for (const std::size_t size : {1u, 2u, 3u, 54u, 55u, 56u, 300u}) {
        const std::string bytes = patternedBytes(size);
        PiecewiseServer piecewise(bytes);
        CCurlEx::CurlResult result;
        // With the last argument true the wide result holds Base64 text, as the comparison against
        // expectedBase64 shows.
        CCurlEx::Request(result, piecewise.Url(), kCookie, true);
        EXPECT_TRUE(result.ok) << size;
        EXPECT_TRUE(result.body == expectedBase64(bytes)) << size;
        // Serve handles a single connection, so the second request needs a second server.
        PiecewiseServer piecewiseAgain(bytes); // each serves one request
        CCurlEx::ByteArrayResult inBytes;
        CCurlEx::Request(inBytes, piecewiseAgain.Url(), kCookie);
        EXPECT_TRUE(inBytes.ok) << size;
        EXPECT_TRUE(QString::fromLatin1(inBytes.body).toStdU16String() == result.body) << size;
    }
}

TEST_F(CurlExTest, QStringResultsMatchTheWideOnes) {
    server.addResource("/page",
                       "안녕 \xE4"
                       "A",
                       "text/plain");
    CCurlEx::QStringResult text;
    CCurlEx::Request(text, url(server, "/page"), kCookie);
    EXPECT_TRUE(text.ok);
    // The same invalid byte becomes ? here too, after valid Hangul.
    EXPECT_EQ(text.body, QStringLiteral("안녕 ?A"));

    server.failNext("/page", Fault::NotFound);
    CCurlEx::QStringResult missing;
    CCurlEx::Request(missing, url(server, "/page"), kCookie);
    EXPECT_TRUE(missing.ok);
    EXPECT_EQ(missing.httpStatus, 404);
    EXPECT_TRUE(missing.body.isEmpty());
    // failNext covers one request, so it is queued again for the byte request.
    server.failNext("/page", Fault::NotFound);
    CCurlEx::ByteArrayResult missingBytes;
    CCurlEx::Request(missingBytes, url(server, "/page"), kCookie);
    EXPECT_EQ(missingBytes.httpStatus, 404);
    EXPECT_TRUE(missingBytes.body.isEmpty());
}

TEST_F(CurlExTest, CookieFollowsRedirectsOnlyOnTheGroupwareHost) {
    // A second loopback address is a different host as far as the client is concerned.
    GroupwareFixture foreign("127.0.0.2");
    server.addResource("/target", "here", "text/plain");
    foreign.addResource("/target", "there", "text/plain");

    // Same host: followed with the cookie.
    server.failNext("/start", Fault::Redirect, "/target");
    CCurlEx::CurlResult result = CCurlEx::GetCurlDataString(url(server, "/start"), kCookie);
    EXPECT_EQ(result.body, u"here");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/target");
    EXPECT_EQ(requests[1].cookie, "SessionId=t0k3n");

    // Off to a foreign host and back again: the cookie is gone for good.
    server.clearRequests();
    // The chain runs server, foreign, then server again; the last request must lack the cookie
    // even though it is back on the original host.
    server.failNext("/start", Fault::Redirect, foreign.baseUrl() + "/bounce");
    foreign.failNext("/bounce", Fault::Redirect, server.baseUrl() + "/target");
    result = CCurlEx::GetCurlDataString(url(server, "/start"), kCookie);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.body, u"here");
    requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].cookie, "SessionId=t0k3n");
    EXPECT_EQ(requests[1].cookie, std::nullopt);
    ASSERT_EQ(foreign.requests().size(), 1u);
    EXPECT_EQ(foreign.requests()[0].cookie, std::nullopt);
}

TEST_F(CurlExTest, OnlyTheGroupwareHostGetsTheCookieOnceItIsKnown) {
    GroupwareFixture foreign("127.0.0.2");
    foreign.addResource("/image", "x", "image/png");
    server.addDocument({.unid = "A1", .title = "t"});
    CCurlEx::TransferSettings settings;
    // With groupwareHost set, a direct request to another host gets no cookie even when one is
    // passed.
    settings.groupwareHost = server.host();
    CCurlEx::SetTransferSettings(settings);

    EXPECT_TRUE(CCurlEx::GetCurlDataString(url(foreign, "/image"), kCookie).ok);
    EXPECT_TRUE(CCurlEx::GetCurlDataString(url(server, GroupwareFixture::titlePath() + "A1|B2"), kCookie).ok);
    ASSERT_EQ(foreign.requests().size(), 1u);
    EXPECT_EQ(foreign.requests()[0].cookie, std::nullopt);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].cookie, "SessionId=t0k3n");
}

TEST_F(CurlExTest, RedirectLoopEndsAfterAFewHops) {
    server.failAlways("/loop", Fault::Redirect, "/loop");
    const CCurlEx::CurlResult result = CCurlEx::GetCurlDataString(url(server, "/loop"), kCookie);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.httpStatus, 302);
    // The server sees the first request plus maxRedirects followed hops, and the last 302 is
    // returned with ok true.
    EXPECT_EQ(server.requests().size(),
              static_cast<std::size_t>(CCurlEx::GetTransferSettings().maxRedirects + 1));
}

TEST_F(CurlExTest, BrokenTransfersFailWithoutAMessage) {
    // A short body: the half that arrives does not lift libcurl's averaged speed above the limit.
    server.addResource("/page", "four", "text/plain");
    // The server would hold a stalled reply for 20 seconds while the client gives up after 1, and
    // the elapsed-time check tells the two apart.
    server.setStallLimit(20s);
    CCurlEx::TransferSettings settings;
    settings.stallSeconds = 1;
    CCurlEx::SetTransferSettings(settings);

    // Each failure keeps libcurl's own text, so the user can tell them apart.
    const struct {
        Fault fault;
        const char* error;
    } faults[] = {{Fault::TruncatedBody, "transfer closed"}, {Fault::Stall, "too slow"}};
    for (const auto& c : faults) {
        server.failNext("/page", c.fault);
        const auto before = std::chrono::steady_clock::now();

        const CCurlEx::CurlResult result = CCurlEx::GetCurlDataString(url(server, "/page"), kCookie);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.httpStatus, -1);
        EXPECT_TRUE(result.body.empty());
        // libcurl's message text tells the two failures apart.
        EXPECT_TRUE(result.error.contains(QLatin1String(c.error), Qt::CaseInsensitive))
            << result.error.toStdString();
        // The stall ends on the client's limit, long before the server would give up.
        EXPECT_LT(std::chrono::steady_clock::now() - before, 15s);
    }
    // With no fault queued the same page loads and the error text is empty again.
    const CCurlEx::CurlResult whole = CCurlEx::GetCurlDataString(url(server, "/page"), kCookie);
    EXPECT_TRUE(whole.ok);
    EXPECT_TRUE(whole.error.isEmpty());

    const QString closedPort = url(server, "/page");
    // Stopping the fixture leaves the port closed, so the connection is refused.
    server.stop();
    CCurlEx::ByteArrayResult refused;
    CCurlEx::Request(refused, closedPort, kCookie);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.httpStatus, -1);
    EXPECT_TRUE(refused.error.contains(QLatin1String("connect"), Qt::CaseInsensitive))
        << refused.error.toStdString();
    // The error text must not repeat the cookie.
    EXPECT_FALSE(refused.error.contains(QLatin1String("t0k3n")));
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(CurlExTest, RefusesCookiesThatWouldBreakTheHeader) {
    server.addResource("/page", "x", "text/plain");
    const CCurlEx::CurlResult result =
        CCurlEx::GetCurlDataString(url(server, "/page"), QStringLiteral("a=1\r\nX-Injected: yes"));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
    // The cookie with CR LF is refused before any connection, so the server records no request.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CurlExTest, InitialisesLibcurlLazilyAgainAfterCleanup) {
    server.addResource("/page", "x", "text/plain");
    // Starts from a cleaned-up libcurl to observe when setup happens.
    CCurlEx::GlobalCleanup();
    EXPECT_FALSE(CCurlEx::IsGlobalInitDone());
    // An empty address fails before libcurl is set up.
    EXPECT_FALSE(CCurlEx::GetCurlDataString(QString(), kCookie).ok); // an empty address does nothing
    EXPECT_FALSE(CCurlEx::IsGlobalInitDone());
    EXPECT_TRUE(CCurlEx::GetCurlDataString(url(server, "/page"), kCookie).ok);
    EXPECT_TRUE(CCurlEx::IsGlobalInitDone());
}

// An https server on 127.0.0.1 with a self-signed certificate, run by python3.
class TlsServer {
public:
    // Returns false when openssl or python3 is not on the path or any step fails, which the test
    // turns into a skip.
    bool Start(const QString& folder) {
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (openssl.isEmpty() || python.isEmpty())
            return false;
        certificate = folder + QStringLiteral("/cert.pem");
        const QString key = folder + QStringLiteral("/key.pem");
        QProcess maker;
        maker.setStandardOutputFile(QProcess::nullDevice());
        maker.setStandardErrorFile(QProcess::nullDevice());
        maker.start(openssl,
                    {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                     "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", certificate});
        if (!maker.waitForFinished(30000) || maker.exitCode() != 0)
            return false;
        // The script prints its port as the first line of output, then answers ok to each GET for
        // up to four requests, each waited for at most 10 seconds.
        const QString script = QStringLiteral(
            "import http.server, ssl, sys\n"
            "class H(http.server.BaseHTTPRequestHandler):\n"
            "    def do_GET(self):\n"
            "        self.send_response(200); self.send_header('Content-Length', '2'); self.end_headers()\n"
            "        self.wfile.write(b'ok')\n"
            "    def log_message(self, *a): pass\n"
            "srv = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
            "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(sys.argv[1], sys.argv[2])\n"
            "srv.socket = ctx.wrap_socket(srv.socket, server_side=True)\n"
            "srv.timeout = 10\n"
            "print(srv.server_address[1], flush=True)\n"
            "for _ in range(4): srv.handle_request()\n");
        process.start(python, {"-c", script, certificate, key});
        if (!process.waitForReadyRead(10000))
            return false;
        // Unparsable output gives 0, which counts as a failed start.
        port = process.readLine().trimmed().toInt();
        return port > 0;
    }
    // Kills the python server even while it still waits for requests.
    ~TlsServer() {
        process.kill();
        process.waitForFinished(5000);
    }

    QProcess process;
    QString certificate;
    int port = 0;
};

TEST_F(CurlExTest, VerifiesCertificatesAgainstTheSystemStoreOrTheCaFile) {
    QTemporaryDir folder;
    TlsServer tls;
    if (!tls.Start(folder.path()))
        GTEST_SKIP() << "openssl or python3 is missing";
    const QString address = QStringLiteral("https://127.0.0.1:%1/").arg(tls.port);

    // Without a CA file the self-signed certificate is rejected with libcurl's certificate error.
    const CCurlEx::CurlResult untrusted = CCurlEx::GetCurlDataString(address, kCookie);
    EXPECT_FALSE(untrusted.ok);
    EXPECT_EQ(untrusted.httpStatus, -1);
    EXPECT_TRUE(untrusted.error.contains(QLatin1String("certificate"), Qt::CaseInsensitive))
        << untrusted.error.toStdString();

    CCurlEx::TransferSettings settings;
    settings.caFile = tls.certificate.toStdString();
    CCurlEx::SetTransferSettings(settings);
    const CCurlEx::CurlResult trusted = CCurlEx::GetCurlDataString(address, kCookie);
    EXPECT_TRUE(trusted.ok);
    EXPECT_EQ(trusted.body, u"ok");

    // The same CA file named in the settings file, read when libcurl is set up.
    CCurlEx::SetTransferSettings({});
    // The CAFile entry is written under SETTING in the client ini file of the config folder below
    // the temporary root.
    ScopedPlatformRoot root(folder.path());
    ASSERT_TRUE(PlatformPaths::MakePath(PlatformPaths::ConfigDir()));
    ProfileIni ini(PlatformPaths::Join(PlatformPaths::ConfigDir(), QStringLiteral("Brimvault_Client.ini")));
    ASSERT_TRUE(ini.Write(QStringLiteral("SETTING"), QStringLiteral("CAFile"), tls.certificate));
    // Cleanup makes the next request set libcurl up again, and that setup reads the ini file.
    CCurlEx::GlobalCleanup();
    EXPECT_TRUE(CCurlEx::GetCurlDataString(address, kCookie).ok);
    // Cleaned up again so the CA file from this temporary folder is not kept for later tests.
    CCurlEx::GlobalCleanup();
}

} // namespace
