#include "CurlEx.h"

#include "CharHelper.h"
#include "PlatformPaths.h"
#include "ProfileIni.h"
#include "UiPrompt.h"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace {

std::mutex g_initMutex;
int g_globalInitDone = 0;

std::mutex g_settingsMutex;
CCurlEx::TransferSettings g_settings;
std::string g_settingsFileCaFile;  // "CAFile" of the settings file, read by GlobalInit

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

bool isWebScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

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
    Transfer(CURL* handle, CCurlEx::TransferSettings settings)
        : m_handle(handle), m_settings(std::move(settings)) {}

    // Performs the request; on success the final status and body are kept.
    bool Run(std::string address, const std::string& cookie) {
        SetCommonOptions();
        std::optional<Origin> origin = originOf(address);
        bool sendCookie = !cookie.empty() && origin && GroupwareHost(*origin);
        for (int hop = 0;; ++hop) {
            curl_easy_setopt(m_handle, CURLOPT_URL, address.c_str());
            curl_easy_setopt(m_handle, CURLOPT_COOKIE, sendCookie ? cookie.c_str() : nullptr);
            if (!PerformWithRetry())
                return false;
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
    std::string& Body() { return m_body; }

private:
    void SetCommonOptions() {
        curl_easy_setopt(m_handle, CURLOPT_VERBOSE, 0L);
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
        curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, &m_body);
        curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &CCurlEx::WriteCallback);
        // Redirects are followed one by one in Run, so that the cookie can be dropped.
        curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 0L);
    }

    // A connect time-out is retried once with a shorter connect time-out; a stall
    // of an established transfer is not, so a dead server ends the wait promptly.
    bool PerformWithRetry() {
        m_body.clear();
        CURLcode code = curl_easy_perform(m_handle);
        if (code == CURLE_OPERATION_TIMEDOUT && !Connected()) {
            curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, kRetryConnectTimeoutSeconds);
            m_body.clear();
            code = curl_easy_perform(m_handle);
        }
        return code == CURLE_OK;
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
    std::string m_body;
};

std::u16string widenAscii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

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
    result = CurlResult{};
    if (address.isEmpty())
        return;
    try {
        GlobalInit();
        EasyHandle handle(curl_easy_init());
        if (!handle) {
            ShowMessage(QStringLiteral("network init error"));
            return;
        }
        const std::string cookieText = CCharHelper::WideToUtf8(cookie);
        // A cookie that would break the header block is refused, not sent.
        if (!cookieIsSafe(cookieText))
            return;
        Transfer transfer(handle.get(), currentSettings());
        if (!transfer.Run(PrepareAddress(address), cookieText))
            return;
        result.ok = true;
        result.httpStatus = static_cast<int>(transfer.Status());
        if (result.httpStatus != 200)
            return;
        result.body = rawBytes ? widenAscii(CCharHelper::Base64Encode(transfer.Body()))
                               : CCharHelper::Utf8ToWide(transfer.Body());
    } catch (const std::exception& error) {
        ShowMessage(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ShowMessage(QStringLiteral("exception"));
    }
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
    const ProfileIni ini(PlatformPaths::Join(PlatformPaths::ConfigDir(), QStringLiteral("Brimvault_Client.ini")));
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

std::size_t CCurlEx::WriteCallback(char* data, std::size_t size, std::size_t count, void* target) {
    if (target == nullptr)
        return 0;
    const std::size_t bytes = size * count;
    static_cast<std::string*>(target)->append(data, bytes);
    return bytes;
}

std::string CCurlEx::PrepareAddress(const QString& address) {
    const QString lower = address.toLower();
    const bool hasScheme = lower.contains(QLatin1String("http://")) || lower.contains(QLatin1String("https://"));
    const std::string bytes = CCharHelper::WideToUtf8(hasScheme ? address : QStringLiteral("http://") + address);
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
