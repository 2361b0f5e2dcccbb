#include "CurlEx.h"

#include "B64.h"
#include "CharHelper.h"
#include "PlatformPaths.h"
#include "ProfileIni.h"
#include "UiPrompt.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace {

std::mutex g_initMutex;
int g_globalInitDone = 0;

std::mutex g_settingsMutex;
CCurlEx::TransferSettings g_settings;
std::string g_settingsFileCaFile; // "CAFile" of the settings file, read by GlobalInit

constexpr long kConnectTimeoutSeconds = 6;
constexpr long kRetryConnectTimeoutSeconds = 4;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Scheme, host and port of an absolute URL, used to decide where the cookie may go.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
};

std::string urlPart(CURLU* url, CURLUPart part, unsigned flags) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr)
        return std::string();
    std::string text(value);
    curl_free(value);
    return text;
}

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::optional<Origin> originOf(const std::string& address) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_GUESS_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return Origin{lowerAscii(urlPart(url.get(), CURLUPART_SCHEME, 0)),
                  lowerAscii(urlPart(url.get(), CURLUPART_HOST, 0)),
                  urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

bool isWebScheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https";
}

// The cookie may follow a redirect on the same host: to the same scheme and port,
// or up to https.
bool cookieMayFollow(const Origin& from, const Origin& to) {
    if (from.host != to.host)
        return false;
    return (from.scheme == to.scheme && from.port == to.port) || to.scheme == "https";
}

bool cookieIsSafe(const std::string& cookie) {
    return cookie.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Where the body of a 200 reply goes while it arrives. Bodies of other replies
// (redirects, error pages) are never kept, as no caller sees them.
class BodySink {
public:
    virtual ~BodySink() = default;
    // A 200 body starts; expectedBytes is the announced Content-Length, or -1.
    virtual void Begin(curl_off_t expectedBytes) = 0;
    virtual void Append(const char* data, std::size_t size) = 0;
    virtual void Clear() = 0;
};

// Content-Length only sizes the first allocation, and only up to this bound: a
// larger body still arrives whole, it just grows as it comes.
constexpr curl_off_t kMaxReservedBytes = 256 * 1024 * 1024;

std::size_t reservedBytes(curl_off_t expectedBytes) {
    return expectedBytes > 0 ? std::size_t(std::min(expectedBytes, kMaxReservedBytes)) : 0;
}

// The reservation is only a head start: when that much memory is not to be
// had at once, the body grows as it comes instead.
template <class Buffer> void reserveIfPossible(Buffer& buffer, std::size_t size) {
    try {
        buffer.reserve(typename Buffer::size_type(size));
    } catch (const std::bad_alloc&) {
    }
}

// The raw bytes as they arrive (std::string or QByteArray).
template <class Bytes> class RawBody final : public BodySink {
public:
    void Begin(curl_off_t expectedBytes) override {
        reserveIfPossible(m_bytes, reservedBytes(expectedBytes));
    }
    void Append(const char* data, std::size_t size) override {
        m_bytes.append(data, typename Bytes::size_type(size));
    }
    void Clear() override { m_bytes.clear(); }
    Bytes& Taken() { return m_bytes; }

private:
    Bytes m_bytes;
};

// Base64 text of the raw bytes, built while they arrive (CR LF after every 72
// characters, none at the end: the text of CCharHelper::Base64Encode), so the
// raw body is never held whole. Each piece is encoded straight into the end of
// the text, which the announced length sizes once. Text is std::u16string
// (UTF-16) or QByteArray (ASCII).
template <class Text> class Base64Body final : public BodySink {
public:
    void Begin(curl_off_t expectedBytes) override {
        reserveIfPossible(m_text, B64LineEncoder::TextLength(reservedBytes(expectedBytes)));
    }

    void Append(const char* data, std::size_t size) override {
        const std::size_t start = std::size_t(m_text.size());
        m_text.resize(typename Text::size_type(start + m_encoder.AppendLength(size)));
        m_encoder.Append(data, size, m_text.data() + start);
    }

    void Clear() override {
        m_text.clear();
        m_encoder = B64LineEncoder();
    }

    Text Finish() {
        const std::size_t start = std::size_t(m_text.size());
        m_text.resize(typename Text::size_type(start + m_encoder.FinishLength()));
        m_encoder.Finish(m_text.data() + start);
        return std::move(m_text);
    }

private:
    Text m_text;
    B64LineEncoder m_encoder;
};

CCurlEx::TransferSettings currentSettings() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    CCurlEx::TransferSettings settings = g_settings;
    if (settings.caFile.empty())
        settings.caFile = g_settingsFileCaFile;
    return settings;
}

// One GET with its redirects, on one easy handle.
class Transfer {
public:
    Transfer(CURL* handle, CCurlEx::TransferSettings settings, BodySink& body)
        : m_handle(handle), m_settings(std::move(settings)), m_body(body) {}

    // Performs the request; on success the final status and body are kept,
    // on failure the reason (Error).
    bool Run(std::string address, const std::string& cookie) {
        SetCommonOptions();
        std::optional<Origin> origin = originOf(address);
        bool sendCookie = !cookie.empty() && origin && GroupwareHost(*origin);
        for (int hop = 0;; ++hop) {
            curl_easy_setopt(m_handle, CURLOPT_URL, address.c_str());
            curl_easy_setopt(m_handle, CURLOPT_COOKIE, sendCookie ? cookie.c_str() : nullptr);
            if (!PerformWithRetry())
                return false;
            m_finalAddress = address;
            curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &m_status);
            const char* location = nullptr;
            curl_easy_getinfo(m_handle, CURLINFO_REDIRECT_URL, &location);
            if (location == nullptr || hop >= m_settings.maxRedirects)
                return true;
            const std::optional<Origin> next = originOf(location);
            // A redirect that cannot be followed leaves its own status as the outcome.
            if (!next || !isWebScheme(next->scheme))
                return true;
            if (sendCookie && !(cookieMayFollow(*origin, *next) && GroupwareHost(*next)))
                sendCookie = false;
            address = location;
        }
    }

    long Status() const { return m_status; }
    // The address the last reply came from: the one asked, or a redirect's target.
    const std::string& FinalAddress() const { return m_finalAddress; }
    const QString& Error() const { return m_error; }

private:
    void SetCommonOptions() {
        curl_easy_setopt(m_handle, CURLOPT_VERBOSE, 0L);
        curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_errorText);
        curl_easy_setopt(m_handle, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!m_settings.caFile.empty())
            curl_easy_setopt(m_handle, CURLOPT_CAINFO, m_settings.caFile.c_str());
        curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(m_handle, CURLOPT_TIMEOUT, 0L);
        curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_TIME, m_settings.stallSeconds);
        curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
        // Larger pieces of a large body: fewer calls of the body's encoder.
        curl_easy_setopt(m_handle, CURLOPT_BUFFERSIZE, 256L * 1024);
        curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &Transfer::Receive);
        // Redirects are followed one by one in Run, so that the cookie can be dropped.
        curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 0L);
    }

    // A connect time-out is retried once with a shorter connect time-out; a stall
    // of an established transfer is not, so a dead server ends the wait promptly.
    bool PerformWithRetry() {
        CURLcode code = Perform();
        if (code == CURLE_OPERATION_TIMEDOUT && !Connected()) {
            curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, kRetryConnectTimeoutSeconds);
            code = Perform();
        }
        if (code != CURLE_OK)
            KeepError(code);
        return code == CURLE_OK;
    }

    // libcurl's own text of the failure: the detailed one when it wrote one
    // ("SSL certificate problem: ...", "Could not resolve host: ..."), else
    // the text of its code.
    void KeepError(CURLcode code) {
        const char* detail = m_errorText[0] != '\0' ? m_errorText : curl_easy_strerror(code);
        m_error = QString::fromUtf8(detail).trimmed();
    }

    // One perform with an empty body; an exception of the body (out of memory)
    // ends the transfer and is raised again here, never across libcurl.
    CURLcode Perform() {
        m_body.Clear();
        m_bodyStarted = false;
        m_keepBody = false;
        m_errorText[0] = '\0';
        const CURLcode code = curl_easy_perform(m_handle);
        if (m_bodyError)
            std::rethrow_exception(std::exchange(m_bodyError, nullptr));
        return code;
    }

    // libcurl's write function. The status and Content-Length are known when
    // the first body bytes arrive.
    static std::size_t Receive(char* data, std::size_t size, std::size_t count, void* self) {
        auto& transfer = *static_cast<Transfer*>(self);
        const std::size_t bytes = size * count;
        try {
            if (!transfer.m_bodyStarted)
                transfer.StartBody();
            if (transfer.m_keepBody)
                transfer.m_body.Append(data, bytes);
        } catch (...) {
            transfer.m_bodyError = std::current_exception();
            return 0;
        }
        return bytes;
    }

    void StartBody() {
        m_bodyStarted = true;
        long status = 0;
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
        m_keepBody = status == 200;
        curl_off_t length = -1;
        curl_easy_getinfo(m_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (m_keepBody)
            m_body.Begin(length);
    }

    bool Connected() const {
        curl_off_t connectTime = 0;
        curl_easy_getinfo(m_handle, CURLINFO_CONNECT_TIME_T, &connectTime);
        return connectTime > 0;
    }

    bool GroupwareHost(const Origin& origin) const {
        return m_settings.groupwareHost.empty() || origin.host == lowerAscii(m_settings.groupwareHost);
    }

    CURL* m_handle;
    CCurlEx::TransferSettings m_settings;
    long m_status = -1;
    std::string m_finalAddress;
    BodySink& m_body;
    bool m_bodyStarted = false;
    bool m_keepBody = false;
    std::exception_ptr m_bodyError;
    char m_errorText[CURL_ERROR_SIZE] = {};
    QString m_error;
};

// What a request learnt besides its status and body.
struct TransferInfo {
    QString error;        // why no transfer completed
    QString finalAddress; // where the reply came from
    QString contentType;  // the reply's Content-Type header
};

// Runs the request into the body: the final status, which for 200 means the
// body is complete, or nothing when no transfer completed (info.error says why).
std::optional<int> perform(const QString& address, const QString& cookie, BodySink& body,
                           TransferInfo& info) {
    CCurlEx::GlobalInit();
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        info.error = QStringLiteral("network init error");
        ShowMessage(info.error);
        return std::nullopt;
    }
    const std::string cookieText = CCharHelper::WideToUtf8(cookie);
    // A cookie that would break the header block is refused, not sent.
    if (!cookieIsSafe(cookieText)) {
        info.error = QStringLiteral("The cookie holds a line break; the request was not sent");
        return std::nullopt;
    }
    Transfer transfer(handle.get(), currentSettings(), body);
    if (!transfer.Run(CCurlEx::PrepareAddress(address), cookieText)) {
        info.error = transfer.Error();
        return std::nullopt;
    }
    info.finalAddress = QString::fromStdString(transfer.FinalAddress());
    const char* contentType = nullptr;
    if (curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        info.contentType = QString::fromLatin1(contentType);
    return static_cast<int>(transfer.Status());
}

// The outcome is filled in only once the body is built: a body that cannot
// be built (out of memory) leaves the request failed, never a 200 reply
// without its body.
template <class Result, class Finish>
void complete(Result& result, std::optional<int> status, Finish finish) {
    if (!status)
        return;
    if (*status == 200)
        result.body = finish();
    result.ok = true;
    result.httpStatus = *status;
}

// Runs one request; a failure of its own (out of memory) is shown, not raised.
template <class Result, class Work> void guarded(Result& result, const QString& address, Work work) {
    result = Result{};
    if (address.isEmpty())
        return;
    try {
        work();
    } catch (const std::exception& error) {
        result.error = QString::fromLocal8Bit(error.what());
        ShowMessage(result.error);
    } catch (...) {
        result.error = QStringLiteral("exception");
        ShowMessage(result.error);
    }
}

template <class Result> void keepInfo(Result& result, const TransferInfo& info) {
    result.error = info.error;
    result.finalAddress = info.finalAddress;
}

template <class Result> void requestBase64(Result& result, const QString& address, const QString& cookie) {
    guarded(result, address, [&] {
        Base64Body<decltype(result.body)> body;
        TransferInfo info;
        complete(result, perform(address, cookie, body, info), [&] { return body.Finish(); });
        keepInfo(result, info);
    });
}

std::u16string decodeUtf8(const std::string& bytes, std::u16string*) {
    return CCharHelper::Utf8ToWide(bytes);
}
QString decodeUtf8(const std::string& bytes, QString*) {
    return CCharHelper::Utf8ToQString(bytes);
}

template <class Result> void requestText(Result& result, const QString& address, const QString& cookie) {
    guarded(result, address, [&] {
        RawBody<std::string> body;
        TransferInfo info;
        complete(result, perform(address, cookie, body, info),
                 [&] { return decodeUtf8(body.Taken(), static_cast<decltype(result.body)*>(nullptr)); });
        keepInfo(result, info);
    });
}

} // namespace

CCurlEx::CurlResult CCurlEx::GetCurlDataString(const QString& address, const QString& cookie) {
    CurlResult result;
    Request(result, address, cookie, false);
    return result;
}

CCurlEx::CurlResult CCurlEx::GetCurlDataBase64(const QString& address, const QString& cookie) {
    CurlResult result;
    Request(result, address, cookie, true);
    return result;
}

void CCurlEx::Request(CurlResult& result, const QString& address, const QString& cookie, bool rawBytes) {
    if (rawBytes)
        requestBase64(result, address, cookie);
    else
        requestText(result, address, cookie);
}

void CCurlEx::Request(QStringResult& result, const QString& address, const QString& cookie) {
    requestText(result, address, cookie);
}

void CCurlEx::Request(BytesResult& result, const QString& address, const QString& cookie) {
    guarded(result, address, [&] {
        RawBody<QByteArray> body;
        TransferInfo info;
        complete(result, perform(address, cookie, body, info), [&] { return std::move(body.Taken()); });
        keepInfo(result, info);
        result.contentType = info.contentType;
    });
}

void CCurlEx::Request(ByteArrayResult& result, const QString& address, const QString& cookie) {
    requestBase64(result, address, cookie);
}

void CCurlEx::GlobalInit() {
    std::lock_guard<std::mutex> lock(g_initMutex);
    if (g_globalInitDone == 0) {
        curl_global_init(CURL_GLOBAL_ALL);
        LoadSettingsFile();
        g_globalInitDone = 1;
    }
}

void CCurlEx::LoadSettingsFile() {
    const ProfileIni ini(PlatformPaths::SettingsFile());
    const std::optional<QString> caFile = ini.Read(QStringLiteral("SETTING"), QStringLiteral("CAFile"));
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settingsFileCaFile = caFile ? caFile->toStdString() : std::string();
}

void CCurlEx::GlobalCleanup() {
    std::lock_guard<std::mutex> lock(g_initMutex);
    if (g_globalInitDone == 1) {
        curl_global_cleanup();
        g_globalInitDone = 0;
    }
}

bool CCurlEx::IsGlobalInitDone() {
    std::lock_guard<std::mutex> lock(g_initMutex);
    return g_globalInitDone == 1;
}

void CCurlEx::SetTransferSettings(const TransferSettings& settings) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settings = settings;
}

CCurlEx::TransferSettings CCurlEx::GetTransferSettings() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_settings;
}

std::string CCurlEx::EffectiveCaFile() {
    return currentSettings().caFile;
}

std::string CCurlEx::PrepareAddress(const QString& address) {
    const QString lower = address.toLower();
    const bool hasScheme =
        lower.contains(QLatin1String("http://")) || lower.contains(QLatin1String("https://"));
    const std::string bytes =
        CCharHelper::WideToUtf8(hasScheme ? address : QStringLiteral("http://") + address);
    static const char hex[] = "0123456789ABCDEF";
    std::string prepared;
    prepared.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c == ' ' || c >= 0x80) {
            prepared += '%';
            prepared += hex[c >> 4];
            prepared += hex[c & 0x0F];
        } else {
            prepared += static_cast<char>(c);
        }
    }
    return prepared;
}
