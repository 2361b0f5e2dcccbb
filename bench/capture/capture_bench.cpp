// Capture benchmark, printed as ratios measured side by side in one run. Every comparison runs its sides
// interleaved, one after the other in each round, and prints the median of the per-round ratios with their
// minimum and maximum, so that a slower moment of a busy machine falls on all sides of a round alike:
//  (a) Base64 encode and decode and quoted-printable encode of 8 MB beside memcpy, all in MB of binary data
//      (the bytes before encoding, after decoding) per second; the Base64 decoder also beside a byte loop
//      with its rules, and the quoted-printable encoder (on an HTML page of Korean and English and on Korean
//      text alone) beside a byte loop with the same rule over the UTF-8 bytes, each loop writing into a
//      reused buffer; the minor page faults of each decoder and encoder call are printed too;
//  (a2) the Base64 decoders of the launch text and of the stored-message reader from 64 KB to 64 MB, each
//      beside the unit-by-unit loop of their rules over the same text, with the reader's page faults per
//      call;
//  (b) the capture of one document (200 KB page, 10 images of 50 KB, 2 attachments of 5 MB) from the fixture
//      server, beside its floor, plain libcurl receiving the same bytes (dropped as they arrive: no Base64,
//      no disk), and beside the same requests made by CCurlEx in the forms the capture asks for (page text,
//      Base64 of images and attachments), so the cost of Base64 and that of writing the message show apart;
//  (c) the peak memory of capturing a document with one 25 MB attachment, as a multiple of the attachment
//  size
//      (measured in a fresh process: "capture_bench --peak").
// "capture_bench --capture" runs (b) alone, for profiling the capture; "capture_bench --codecs" runs (a)
// and (a2) alone. The fixture server runs in a forked child, so that its own copies of the data do not count.

#include "B64.h"
#include "CurlEx.h"
#include "GroupwareFixture.h"
#include "HeaderBlockEncoder.h"
#include "HtmlPage.h"
#include "MimeDecoder.h"
#include "RoundSpread.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <type_traits>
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

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The seconds work takes; faults, when given, receives the minor page faults it caused.
double secondsOf(const std::function<void()>& work, double* faults = nullptr) {
    const long faultsBefore = minorFaults();
    const auto start = Clock::now();
    work();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (faults)
        *faults = double(minorFaults() - faultsBefore);
    return seconds;
}

// The per-round values of one comparison: printed as their median, minimum and maximum.
class Rounds {
public:
    void add(double value) { m_values.push_back(value); }
    double median() const { return SpreadOf(m_values).median; }
    double min() const { return SpreadOf(m_values).min; }
    double max() const { return SpreadOf(m_values).max; }
    // "1.234 x what (1.100 .. 1.300)"
    std::string ratioText(const char* what) const {
        char text[96];
        std::snprintf(text, sizeof text, "%6.3f x %s (%.3f .. %.3f)", median(), what, min(), max());
        return text;
    }

private:
    std::vector<double> m_values;
};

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

// The quoted-printable rules of the body encoder applied to UTF-8 bytes one by one, soft line breaks
// included, into a buffer made once: the yardstick of the encoder, which starts from UTF-16 text and
// returns a new byte array.
std::size_t quotedPrintableByteLoop(const std::string& utf8, std::string& buffer) {
    static const char hex[] = "0123456789ABCDEF";
    char* out = buffer.data();
    const char* lineStart = out;
    const std::size_t n = utf8.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte == '\r' || byte == '\n') {
            *out++ = static_cast<char>(byte);
            lineStart = out;
            continue;
        }
        const bool lineEnd = i + 1 == n || utf8[i + 1] == '\r' || utf8[i + 1] == '\n';
        const bool escape =
            byte >= 0x80 || byte == '=' || byte == 0 || ((byte == ' ' || byte == '\t') && lineEnd);
        if (out - lineStart + (escape ? 3 : 1) > 75) {
            *out++ = '=';
            *out++ = '\r';
            *out++ = '\n';
            lineStart = out;
        }
        if (escape) {
            *out++ = '=';
            *out++ = hex[byte >> 4];
            *out++ = hex[byte & 0x0F];
        } else {
            *out++ = static_cast<char>(byte);
        }
    }
    return std::size_t(out - buffer.data());
}

// The forgiving Base64 rules of the decoder, unit by unit ("=" ends a group of two or three letters, every
// other unit outside the alphabet is skipped, a UTF-16 unit above 0xFF included), into a buffer made once:
// the yardstick of the decoders.
template <class Unit> std::size_t base64ByteLoop(const Unit* text, std::size_t size, char* buffer) {
    static const auto values = [] {
        std::array<unsigned char, 256> table;
        table.fill(0xFF);
        for (int i = 0; i < 64; ++i)
            table[static_cast<unsigned char>(kB64Alphabet[i])] = static_cast<unsigned char>(i);
        table['='] = 0xFE;
        return table;
    }();
    char* out = buffer;
    unsigned group = 0;
    int count = 0;
    const auto endGroup = [&] {
        if (count >= 2) {
            group <<= 6 * (4 - count);
            *out++ = static_cast<char>(group >> 16);
            if (count == 3)
                *out++ = static_cast<char>(group >> 8);
        }
        group = 0;
        count = 0;
    };
    for (const Unit* end = text + size; text < end; ++text) {
        const auto unit = static_cast<std::make_unsigned_t<Unit>>(*text);
        const unsigned value = unit <= 0xFF ? values[unit] : 0xFF;
        if (value >= 64) {
            if (value == 0xFE)
                endGroup();
            continue;
        }
        group = (group << 6) | value;
        if (++count == 4) {
            *out++ = static_cast<char>(group >> 16);
            *out++ = static_cast<char>(group >> 8);
            *out++ = static_cast<char>(group);
            group = 0;
            count = 0;
        }
    }
    endGroup();
    return std::size_t(out - buffer);
}

// One text for the quoted-printable rows: its UTF-16 form, its UTF-8 bytes and the loop's buffer.
struct QpText {
    explicit QpText(const QString& text)
        : html(text), utf8(text.toUtf8().toStdString()),
          loopBuffer(3 * utf8.size() + 3 * (3 * utf8.size() / 73 + 1), '\0') {}
    QString html;
    std::string utf8;
    std::string loopBuffer;
    std::size_t loopSize = 0;
    bool differs = false;
    Rounds loopRate, qpRate, loopRatio, qpRatio, qpToLoop, qpFaults;
};

// A text of at least size bytes of UTF-8, made of one line repeated.
QString repeatedLines(const QString& line, std::size_t size) {
    QString text;
    const qsizetype lineBytes = line.toUtf8().size();
    text.reserve(line.size() * (qsizetype(size) / lineBytes + 1));
    while (qsizetype(text.size() / line.size()) * lineBytes < qsizetype(size))
        text += line;
    return text;
}

void codecs() {
    const std::size_t size = 8 * kMB;
    const std::string data = randomBytes(size, 1);
    std::string copy(size, '\0');
    std::string encoded(B64LineEncoder::TextLength(size), '\0'); // sized once: the encoding alone
    QByteArray received;
    std::string decoded;
    std::string decodedInPlace;
    std::string decodeLoopBuffer(size + 3, '\0');
    std::size_t decodeLoopSize = 0;
    QpText texts[] = {
        QpText(repeatedLines(
            QStringLiteral("<p class=\"x\">회의 내용 정리: the numbers = fine & done.</p>\r\n"), size)),
        QpText(repeatedLines(
            QStringLiteral("회의 내용을 정리하여 다음 주 월요일까지 보고서로 제출해 주십시오.\r\n"), size)),
    };

    // Per round: each side's rate, and its ratio to memcpy (and to its byte loop).
    Rounds memcpyRate, encodeRate, receivingRate, decodeRate, inPlaceRate, decodeLoopRate, decodeFaults,
        inPlaceFaults;
    Rounds encodeRatio, receivingRatio, decodeRatio, inPlaceRatio, decodeLoopRatio, decodeToLoop,
        inPlaceToLoop;
    const auto rate = [](double bytes, double seconds) { return bytes / kMB / seconds; };
    for (int round = 0; round < 9; ++round) {
        double faults = 0;
        const double m = rate(double(size), secondsOf([&] {
                                  std::memcpy(copy.data(), data.data(), size);
                                  asm volatile("" : : "r"(copy.data()) : "memory");
                              }));
        const double e = rate(double(size), secondsOf([&] {
                                  B64LineEncoder encoder;
                                  encoder.Finish(encoder.Append(data.data(), size, encoded.data()));
                                  asm volatile("" : : "r"(encoded.data()) : "memory");
                              }));
        const double r = rate(double(size), secondsOf([&] { received = encodeWhileReceiving(data); }));
        const double d =
            rate(double(size), secondsOf([&] { decoded = B64DecodeString(encoded).value_or(""); }, &faults));
        decodeFaults.add(faults);
        const double p =
            rate(double(size), secondsOf([&] { B64DecodeString(encoded, decodedInPlace); }, &faults));
        inPlaceFaults.add(faults);
        const double dl =
            rate(double(size), secondsOf([&] {
                     decodeLoopSize = base64ByteLoop(encoded.data(), encoded.size(), decodeLoopBuffer.data());
                     asm volatile("" : : "r"(decodeLoopBuffer.data()) : "memory");
                 }));
        for (QpText& text : texts) {
            const double bytes = double(text.utf8.size());
            const double l = rate(bytes, secondsOf([&] {
                                      text.loopSize = quotedPrintableByteLoop(text.utf8, text.loopBuffer);
                                      asm volatile("" : : "r"(text.loopBuffer.data()) : "memory");
                                  }));
            // As the download run uses it: each result is written (here compared) and let go before the
            // next document is encoded.
            QByteArray qp;
            const double q = rate(
                bytes, secondsOf([&] { qp = HeaderBlockEncoder::QuotedPrintableUtf8(text.html); }, &faults));
            text.qpFaults.add(faults);
            text.differs = text.differs || QByteArrayView(qp) != QByteArrayView(text.loopBuffer.data(),
                                                                                qsizetype(text.loopSize));
            text.loopRate.add(l);
            text.qpRate.add(q);
            text.loopRatio.add(l / m);
            text.qpRatio.add(q / m);
            text.qpToLoop.add(q / l);
        }
        memcpyRate.add(m);
        encodeRate.add(e);
        receivingRate.add(r);
        decodeRate.add(d);
        inPlaceRate.add(p);
        decodeLoopRate.add(dl);
        encodeRatio.add(e / m);
        receivingRatio.add(r / m);
        decodeRatio.add(d / m);
        inPlaceRatio.add(p / m);
        decodeLoopRatio.add(dl / m);
        decodeToLoop.add(d / dl);
        inPlaceToLoop.add(p / dl);
    }
    if (decoded != data || decodedInPlace != data || decodeLoopBuffer.substr(0, decodeLoopSize) != data ||
        received.toStdString() != encoded || encoded != B64EncodeBytes(data.data(), size))
        std::printf("!! Base64 texts or round trip differ\n");
    for (const QpText& text : texts)
        if (text.differs)
            std::printf("!! quoted-printable encoder and byte loop differ\n");

    auto row = [](const char* what, const Rounds& rates, const std::string& ratio) {
        std::printf("  %-52s %9.1f MB/s   %s\n", what, rates.median(), ratio.c_str());
    };
    auto faultRow = [](const Rounds& faults) {
        std::printf("      minor page faults per call: %.0f (%.0f .. %.0f)\n", faults.median(), faults.min(),
                    faults.max());
    };
    std::printf("(a) codecs on 8 MB, in MB of binary data per second (median of 9 interleaved rounds;\n"
                "    ratios: median of the per-round ratios, (min .. max))\n");
    row("memcpy", memcpyRate, "");
    row("Base64 encode (CR LF every 72), into place", encodeRate, encodeRatio.ratioText("memcpy"));
    row("Base64 while receiving (256 KB pieces, new text)", receivingRate,
        receivingRatio.ratioText("memcpy"));
    row("Base64 byte loop (same rules, reused buf)", decodeLoopRate, decodeLoopRatio.ratioText("memcpy"));
    row("Base64 decode into a reused string", inPlaceRate, inPlaceRatio.ratioText("memcpy"));
    faultRow(inPlaceFaults);
    row("  the same beside the byte loop", inPlaceRate, inPlaceToLoop.ratioText("byte loop"));
    row("Base64 decode (to a new string each time)", decodeRate, decodeRatio.ratioText("memcpy"));
    faultRow(decodeFaults);
    row("  the same beside the byte loop", decodeRate, decodeToLoop.ratioText("byte loop"));
    const char* const names[] = {"HTML page, Korean and English", "Korean text"};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        std::printf("  quoted-printable, %s (%.1f MB of UTF-8):\n", names[i],
                    double(texts[i].utf8.size()) / kMB);
        row("  QP byte loop (UTF-8 in, reused buf, soft breaks)", texts[i].loopRate,
            texts[i].loopRatio.ratioText("memcpy"));
        row("  QP encode (UTF-16 in, UTF-8 basis)", texts[i].qpRate, texts[i].qpRatio.ratioText("memcpy"));
        faultRow(texts[i].qpFaults);
        row("    the same beside the byte loop", texts[i].qpRate, texts[i].qpToLoop.ratioText("byte loop"));
    }
}

// The two callers' decoders beside the unit-by-unit loop of the same rules over the same text, at sizes from
// a small image to a large attachment: B64DecodeString (bytes) into a string the caller keeps, and the stored
// message reader's MimeDecoder::DecodeBase64Text (UTF-16), whose result is let go before the next call as
// the reader does. Each timing decodes at least 16 MB, so that small texts are timed over many calls.
void base64DecodersBySize() {
    std::printf("(a2) Base64 decoders by size, text with CR LF every 72 (median of 9 interleaved rounds,\n"
                "     ratios to the unit-by-unit loop over the same text: median (min .. max))\n");
    for (const std::size_t size : {std::size_t(64) * 1024, kMB, 8 * kMB, 32 * kMB, 64 * kMB}) {
        const std::string data = randomBytes(size, 2);
        const std::string text = B64EncodeBytes(data.data(), size);
        const QString wide = QString::fromLatin1(text.data(), qsizetype(text.size()));
        const auto* wideUnits = reinterpret_cast<const char16_t*>(wide.utf16());
        std::string loopBuffer(B64Decoder::Room(text.size()), '\0');
        std::size_t loopSize = 0;
        std::string reused;
        const int calls = int(std::max<std::size_t>(1, 16 * kMB / size));
        const double bytes = double(size) * calls;
        const auto rate = [bytes](double seconds) { return bytes / kMB / seconds; };
        const auto repeat = [calls](const std::function<void()>& call) {
            return [calls, &call] {
                for (int i = 0; i < calls; ++i)
                    call();
            };
        };
        // The decoders' memory is reused from the first call on: one call each before the rounds.
        B64DecodeString(text, reused);
        MimeDecoder::DecodeBase64Text(wide);
        Rounds loopRate, wideLoopRate, stringToLoop, mimeToWideLoop, mimeFaults;
        for (int round = 0; round < 9; ++round) {
            const double l = rate(secondsOf(repeat([&] {
                loopSize = base64ByteLoop(text.data(), text.size(), loopBuffer.data());
                asm volatile("" : : "r"(loopBuffer.data()) : "memory");
            })));
            const double d = rate(secondsOf(repeat([&] { B64DecodeString(text, reused); })));
            const double wl = rate(secondsOf(repeat([&] {
                loopSize = base64ByteLoop(wideUnits, std::size_t(wide.size()), loopBuffer.data());
                asm volatile("" : : "r"(loopBuffer.data()) : "memory");
            })));
            double faults = 0;
            const double m = rate(secondsOf(repeat([&] {
                                                const QByteArray decoded =
                                                    MimeDecoder::DecodeBase64Text(wide);
                                                asm volatile("" : : "r"(decoded.constData()) : "memory");
                                            }),
                                            &faults));
            loopRate.add(l);
            wideLoopRate.add(wl);
            stringToLoop.add(d / l);
            mimeToWideLoop.add(m / wl);
            mimeFaults.add(faults / calls);
        }
        if (reused != data || loopBuffer.substr(0, loopSize) != data ||
            MimeDecoder::DecodeBase64Text(wide).toStdString() != data)
            std::printf("!! Base64 decoders and loop differ at %zu bytes\n", size);
        std::printf("  %6.2f MB: byte loop %7.1f MB/s, B64DecodeString (reused string) %s\n",
                    double(size) / kMB, loopRate.median(), stringToLoop.ratioText("loop").c_str());
        std::printf(
            "             UTF-16 loop %7.1f MB/s, MimeDecoder::DecodeBase64Text %s, %.0f faults/call\n",
            wideLoopRate.median(), mimeToWideLoop.ratioText("loop").c_str(), mimeFaults.median());
    }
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
    // Each round runs the three sides one after the other; the ratios are taken within the round.
    Rounds floorTimes, base64Times, captureTimes, writeTimes, base64Ratio, captureRatio, writeRatio;
    for (int round = 0; round < 7; ++round) {
        const double floorSeconds = secondsOf([&] { fetchPlain(base, doc); });
        const double base64Seconds = secondsOf([&] { fetchLikeTheCapture(base, doc); });
        QString written;
        double writeSeconds = 0;
        const double captureSeconds =
            secondsOf([&] { written = capture(base, doc.unid, store.path(), &writeSeconds); });
        if (written.isEmpty()) {
            std::printf("(b) capture failed\n");
            return 1;
        }
        QFile::remove(written);
        floorTimes.add(floorSeconds * 1000);
        base64Times.add(base64Seconds * 1000);
        captureTimes.add(captureSeconds * 1000);
        writeTimes.add(writeSeconds * 1000);
        base64Ratio.add(base64Seconds / floorSeconds);
        captureRatio.add(captureSeconds / floorSeconds);
        writeRatio.add(writeSeconds / floorSeconds);
    }
    std::printf(
        "(b) one document: 200 KB page, 10 images of 50 KB, 2 attachments of 5 MB\n"
        "    (median of 7 interleaved rounds; ratios: median of the per-round ratios, (min .. max))\n");
    auto row = [](const char* what, const Rounds& milliseconds, const std::string& ratio) {
        std::printf("  %-52s %9.1f ms   %s\n", what, milliseconds.median(), ratio.c_str());
    };
    row("floor: plain libcurl, bytes dropped", floorTimes, "");
    row("floor with Base64: CCurlEx, capture's forms", base64Times, base64Ratio.ratioText("floor"));
    row("capture (load, parse, durable write of .eml)", captureTimes, captureRatio.ratioText("floor"));
    row("  of which writing the .eml", writeTimes, writeRatio.ratioText("floor"));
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
    std::printf("  %-50s %9.1f MB   %6.2f x attachment\n", "peak memory added by the capture", added / kMB,
                added / double(attachment));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--peak") == 0)
        return peakMemory();
    if (argc > 1 && std::strcmp(argv[1], "--capture") == 0)
        return captureVersusFloor();
    if (argc > 1 && std::strcmp(argv[1], "--codecs") == 0) {
        codecs();
        base64DecodersBySize();
        return 0;
    }
    codecs();
    base64DecodersBySize();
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
