/*
 * Downloads one http or https address into a file while a modal dialog shows status, progress,
 * rate and time left. exec parses the address into a Target, opens an AtomicFile and starts a
 * worker thread that runs a Transfer. Transfer drives libcurl and reaches the dialog only through
 * queued calls. When the worker finishes it emits TransferDone; OnTransferDone joins the worker
 * and either asks for credentials and starts again, or drops the file object and ends the dialog
 * with Accepted or Rejected. Cancel and closing only set m_abort, which the libcurl callbacks
 * poll, so the dialog stays open until the worker has reported.
 */
#include "HttpDownloadDlg.h"

#include "AtomicFile.h"
#include "CurlEx.h"
#include "PlatformPaths.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

// The dialog's own texts (English, not part of the language bundles).
enum TextId {
    // Each id maps to one English format string in text(); an id without a case gives an empty
    // string.
    kFileFromServer = 102,
    kConnected = 103,
    kResolving = 104,
    kRedirecting = 107,
    kGettingInfo = 108,
    kDownloadError = 110,
    kConnectError = 111,
    kBadResponse = 113,
    kReadError = 114,
    kPercentDone = 115,
    kRetrieving = 116,
    kSizeOfTotal = 117,
    kSeconds = 118,
    kMinutes = 119,
    kMinutesSeconds = 120,
    kBytes = 121,
    kKilobytes = 123,
    kMegabytes = 125,
    kTimeLeft = 127,
    kBytesPerSecond = 128,
    kKilobytesPerSecond = 129,
    kOpenFileError = 131,
    kAborting = 132,
};

QString text(TextId id) {
    switch (id) {
    case kFileFromServer:
        return QStringLiteral("%1 from %2");
    case kConnected:
        return QStringLiteral("Connected to %1");
    case kResolving:
        return QStringLiteral("Resolving name: %1");
    case kRedirecting:
        return QStringLiteral("Redirecting to %1");
    case kGettingInfo:
        return QStringLiteral("Getting file information");
    case kDownloadError:
        return QStringLiteral("An error occurred while attempting to download the file, Error:%1");
    case kConnectError:
        return QStringLiteral("An error occurred connecting to the server, Error:%1");
    case kBadResponse:
        return QStringLiteral("Failed to receive a valid HTTP response from the server");
    case kReadError:
        return QStringLiteral("An error occurred while downloading the file, Error:%1");
    case kPercentDone:
        return QStringLiteral("%1% of %2 Completed");
    case kRetrieving:
        return QStringLiteral("Retrieving the file");
    case kSizeOfTotal:
        return QStringLiteral("%1 of %2");
    case kSeconds:
        return QStringLiteral("%1 sec");
    case kMinutes:
        return QStringLiteral("%1 min");
    case kMinutesSeconds:
        return QStringLiteral("%1 min %2 sec");
    case kBytes:
        return QStringLiteral("%1 Bytes");
    case kKilobytes:
        return QStringLiteral("%1 KB");
    case kMegabytes:
        return QStringLiteral("%1 MB");
    case kTimeLeft:
        return QStringLiteral("%1 (%2 copied)");
    case kBytesPerSecond:
        return QStringLiteral("%1 Bytes/Sec");
    case kKilobytesPerSecond:
        return QStringLiteral("%1 KB/Sec");
    case kOpenFileError:
        return QStringLiteral("An error occured while opening the file to be downloaded, Error:%1");
    case kAborting:
        return QStringLiteral("Aborting transfer");
    }
    return QString();
}

// A numbered error text followed by the reason in words.
QString withReason(TextId id, long number, const QString& reason) {
    // E.g. kConnectError, 7 and "Couldn't connect" give "An error occurred connecting to the
    // server, Error:7 (Couldn't connect)".
    return text(id).arg(number) + QStringLiteral(" (") + reason + QLatin1Char(')');
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Results the worker reports with TransferDone.
enum Outcome { kEnded = 0, kFailed = 1, kLoginNeeded = 2, kProxyLoginNeeded = 3 };

// Run makes at most six requests: the first plus five redirects. A further redirect ends the
// transfer with "too many redirects".
constexpr int kMaxRedirects = 5;
constexpr long kConnectTimeoutSeconds = 5;
constexpr long kStallSeconds = 5; // a transfer that moves no byte for this long fails
// The rate and time-left lines are refreshed at most once a second.
constexpr qint64 kDisplayIntervalMs = 1000;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Gives an empty string when libcurl reports an error or no value, and frees libcurl's copy after
// copying it.
std::string urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr)
        return std::string();
    std::string result(value);
    curl_free(value);
    return result;
}

} // namespace

// The parsed address: what is fetched and how it is named in the display.
struct CHttpDownloadDlg::Target {
    std::string url;    // as sent
    std::string origin; // scheme://host:port, lower case: where credentials may go
    QString server;
    QString object; // path and query
    QString displayName;

    // Http and https addresses only; "http://" is put in front of an address
    // without a scheme.
    static std::optional<Target> Parse(const QString& address) {
        // Fails on a blank address, on an address libcurl cannot parse, and, through OriginOf, on
        // a non-http scheme or a missing host.
        std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
        if (!url || address.trimmed().isEmpty() ||
            curl_url_set(url.get(), CURLUPART_URL, CCurlEx::PrepareAddress(address).c_str(), 0) != CURLUE_OK)
            return std::nullopt;
        Target target;
        target.origin = OriginOf(url.get());
        if (target.origin.empty())
            return std::nullopt;
        target.url = urlPart(url.get(), CURLUPART_URL);
        target.server = QString::fromStdString(urlPart(url.get(), CURLUPART_HOST));
        target.object = QString::fromStdString(urlPart(url.get(), CURLUPART_PATH));
        const std::string query = urlPart(url.get(), CURLUPART_QUERY);
        if (!query.empty())
            target.object += QLatin1Char('?') + QString::fromStdString(query);
        // The name shown is the text after the last '/' (or, failing that, the last '\\'), e.g.
        // "/img/logo.png?x=1" shows as "logo.png?x=1". An object shorter than two characters is
        // shown unchanged.
        target.displayName = target.object;
        if (target.object.size() >= 2) {
            qsizetype cut = target.object.lastIndexOf(QLatin1Char('/'));
            if (cut < 0)
                cut = target.object.lastIndexOf(QLatin1Char('\\'));
            if (cut >= 0)
                target.displayName = target.object.mid(cut + 1);
        }
        return target;
    }

    // "scheme://host:port" of an http or https address; empty for any other.
    static std::string OriginOf(CURLU* url) {
        const QString scheme = QString::fromStdString(urlPart(url, CURLUPART_SCHEME)).toLower();
        const std::string host = urlPart(url, CURLUPART_HOST);
        if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || host.empty())
            return std::string();
        return scheme.toStdString() + "://" + QString::fromStdString(host).toLower().toStdString() + ":" +
               urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    }

    // Parses the text as it stands, with nothing put in front, so a relative or schemeless
    // redirect location gives an empty origin and is refused.
    static std::string OriginOf(const std::string& address) {
        std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
        if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
            return std::string();
        return OriginOf(url.get());
    }
};

// One transfer, run on the worker thread. It touches the dialog only through
// queued calls, which Qt drops once the dialog is gone (and the dialog joins
// the worker before it goes).
class CHttpDownloadDlg::Transfer {
public:
    // User, password, size limit and CA file are copied here, so the worker never reads those
    // dialog members. The target, the file and the abort flag stay references into the dialog,
    // which joins the worker before releasing them.
    Transfer(CHttpDownloadDlg* dialog, const Target& target, AtomicFile& file, bool proxyLogin)
        : m_dialog(dialog), m_target(target), m_file(file), m_abort(dialog->m_abort),
          m_user(dialog->m_strUser.toStdString()), m_password(dialog->m_strPassword.toStdString()),
          m_proxyLogin(proxyLogin), m_maxBytes(dialog->m_nMaxBytes), m_caFile(CCurlEx::EffectiveCaFile()) {}

    // Runs the transfer; the outcome, and for a failure its reason.
    Outcome Run(QString& reason) {
        CCurlEx::GlobalInit();
        std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
        if (!handle) {
            // A missing easy handle is reported as CURLE_FAILED_INIT with the out-of-memory text.
            reason = withReason(kDownloadError, CURLE_FAILED_INIT, systemError(ENOMEM));
            return kFailed;
        }
        m_handle = handle.get();
        SetOptions();
        std::string address = m_target.url;
        // Redirects are followed by this loop instead of by libcurl, so credentials can be set
        // again for each hop's origin.
        for (int hop = 0; hop <= kMaxRedirects; ++hop) {
            Post([host = m_target.server](CHttpDownloadDlg& d) {
                d.SetStatusText(text(kResolving).arg(host));
            });
            SetCredentials(Target::OriginOf(address) == m_target.origin);
            curl_easy_setopt(m_handle, CURLOPT_URL, address.c_str());
            // Cleared so that Fail does not report the text left by a previous hop.
            m_errorText[0] = '\0';
            const CURLcode code = curl_easy_perform(m_handle);
            // Checked before the result code: a cancelled transfer reports kEnded, and
            // OnTransferDone turns it into Rejected because m_abort is set.
            if (m_abort)
                return kEnded;
            if (code != CURLE_OK)
                return Fail(code, reason);
            long status = 0;
            curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
            const char* location = nullptr;
            curl_easy_getinfo(m_handle, CURLINFO_REDIRECT_URL, &location);
            // A 3xx reply without a Location header is not followed; it fails below as a status
            // other than 200.
            if (status >= 300 && status < 400 && location != nullptr) {
                if (Target::OriginOf(location).empty()) {
                    reason = BadResponse(status, QStringLiteral("redirect to a refused address"));
                    return kFailed;
                }
                address = location;
                Post([to = QString::fromStdString(address)](CHttpDownloadDlg& d) {
                    d.SetStatusText(text(kRedirecting).arg(to));
                });
                continue;
            }
            // 401 asks for a server login and 407 for a proxy login; OnTransferDone may ask the
            // user and start again.
            if (status == 401 || status == 407) {
                reason = BadResponse(status, QStringLiteral("login required"));
                return status == 401 ? kLoginNeeded : kProxyLoginNeeded;
            }
            if (status != 200) {
                reason = BadResponse(status, QString());
                return kFailed;
            }
            // Only a 200 reply whose body was fully written is committed; a failed commit reports
            // errno.
            if (!m_file.commit()) {
                reason = withReason(kReadError, errno, systemError(errno));
                return kFailed;
            }
            return kEnded;
        }
        reason = BadResponse(0, QStringLiteral("too many redirects"));
        return kFailed;
    }

private:
    void SetOptions() {
        // libcurl must not use signals on a worker thread.
        curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_handle, CURLOPT_HTTPGET, 1L);
        // Also limits the hops of Run, so no redirect can switch to another protocol.
        curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 0L); // followed one by one in Run
        curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!m_caFile.empty())
            curl_easy_setopt(m_handle, CURLOPT_CAINFO, m_caFile.c_str());
        curl_easy_setopt(m_handle, CURLOPT_USERAGENT, "Brimvault_Client");
        curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        // Less than one byte a second for kStallSeconds ends the transfer.
        curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
        curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_errorText);
        curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &Transfer::Receive);
        curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
        // Runs after the connection is made and before the request is sent; it is used only to
        // show the peer address.
        curl_easy_setopt(m_handle, CURLOPT_PREREQFUNCTION, &Transfer::Connected);
        curl_easy_setopt(m_handle, CURLOPT_PREREQDATA, this);
        // Cancel is noticed between pieces and while the transfer waits.
        curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, &Transfer::Progress);
        curl_easy_setopt(m_handle, CURLOPT_XFERINFODATA, this);
    }

    // The credentials go only to the address's own scheme, host and port.
    void SetCredentials(bool sameOrigin) {
        // Credentials are cleared with nullptr when the origin differs or no user is set, so a
        // redirect to another host receives none. m_proxyLogin chooses between the proxy and
        // server options.
        const bool send = sameOrigin && !m_user.empty();
        const CURLoption user = m_proxyLogin ? CURLOPT_PROXYUSERNAME : CURLOPT_USERNAME;
        const CURLoption password = m_proxyLogin ? CURLOPT_PROXYPASSWORD : CURLOPT_PASSWORD;
        curl_easy_setopt(m_handle, user, send ? m_user.c_str() : nullptr);
        curl_easy_setopt(m_handle, password, send ? m_password.c_str() : nullptr);
        // CURLAUTH_ANY lets libcurl pick whichever scheme the server or proxy offers.
        curl_easy_setopt(m_handle, m_proxyLogin ? CURLOPT_PROXYAUTH : CURLOPT_HTTPAUTH,
                         static_cast<long>(CURLAUTH_ANY));
    }

    Outcome Fail(CURLcode code, QString& reason) {
        // A recorded file error wins over libcurl's code, because a failing write callback only
        // makes libcurl report a generic write error.
        if (m_fileError != 0) {
            reason = withReason(kReadError, m_fileError, systemError(m_fileError));
            return kFailed;
        }
        const QString words =
            QString::fromUtf8(m_errorText[0] != '\0' ? m_errorText : curl_easy_strerror(code));
        // A failure before the first body byte counts as a connection error; a failure after it
        // counts as a read error.
        reason = withReason(m_bodyStarted ? kReadError : kConnectError, code, words);
        return kFailed;
    }

    // E.g. (404, "") gives "...server (HTTP 404)", and (0, "too many redirects") gives "...server
    // (too many redirects)".
    static QString BadResponse(long status, const QString& detail) {
        QString reason = text(kBadResponse) + QStringLiteral(" (");
        if (status > 0)
            reason += QStringLiteral("HTTP %1").arg(status);
        if (status > 0 && !detail.isEmpty())
            reason += QStringLiteral(", ");
        return reason + detail + QLatin1Char(')');
    }

    // The dialog pointer and the call are captured by value, so the queued lambda depends on
    // nothing owned by this Transfer.
    template <class Call> void Post(Call call) {
        CHttpDownloadDlg* dialog = m_dialog;
        QMetaObject::invokeMethod(
            dialog, [dialog, call] { call(*dialog); }, Qt::QueuedConnection);
    }

    static int Connected(void* self, char* primaryIp, char*, int, int) {
        auto& transfer = *static_cast<Transfer*>(self);
        try {
            transfer.Post([ip = QString::fromUtf8(primaryIp)](CHttpDownloadDlg& d) {
                d.SetStatusText(text(kConnected).arg(ip));
            });
        } catch (...) {
            // Only a status line is lost; no exception may cross libcurl.
        }
        return CURL_PREREQFUNC_OK;
    }

    static int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // A nonzero return makes libcurl abort the transfer; Run then sees m_abort and returns
        // kEnded.
        return static_cast<Transfer*>(self)->m_abort ? 1 : 0;
    }

    // Only the body of a 200 reply is kept; redirects and error pages are not.
    static std::size_t Receive(char* data, std::size_t size, std::size_t count, void* self) {
        auto& transfer = *static_cast<Transfer*>(self);
        const std::size_t bytes = size * count;
        if (transfer.m_abort)
            return CURL_WRITEFUNC_ERROR;
        long status = 0;
        curl_easy_getinfo(transfer.m_handle, CURLINFO_RESPONSE_CODE, &status);
        // Bodies of other replies are consumed by returning their full size, so libcurl carries on
        // and Run can read the status.
        if (status != 200)
            return bytes;
        try {
            if (!transfer.m_bodyStarted)
                transfer.StartBody();
            // Checked before writing, so no byte beyond the limit reaches the file; Fail reports
            // EFBIG.
            if (transfer.TooLarge(bytes)) {
                transfer.m_fileError = EFBIG;
                return CURL_WRITEFUNC_ERROR;
            }
            if (!transfer.m_file.write(std::string_view(data, bytes))) {
                // EIO stands in when the write failed without setting errno.
                transfer.m_fileError = errno != 0 ? errno : EIO;
                return CURL_WRITEFUNC_ERROR;
            }
            transfer.m_received += qint64(bytes);
            transfer.UpdateTransferDisplay();
        } catch (...) {
            // Out of memory for the display: the transfer ends; no exception may cross libcurl.
            transfer.m_fileError = ENOMEM;
            return CURL_WRITEFUNC_ERROR;
        }
        return bytes;
    }

    // The announced length or what has come so far goes beyond the limit.
    bool TooLarge(std::size_t more) const {
        // A limit of zero or less disables the check. With a limit of 1000, 900 bytes received and
        // a 200-byte piece, 1100 > 1000 fails; an announced length over the limit fails on the
        // first piece.
        return m_maxBytes > 0 && (m_length > m_maxBytes || m_received + qint64(more) > m_maxBytes);
    }

    void StartBody() {
        m_bodyStarted = true;
        curl_off_t length = -1;
        curl_easy_getinfo(m_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // An unknown length is kept as -1, so the bar keeps the busy range (0, 0) set by the
        // constructor.
        m_length = length > 0 ? qint64(length) : -1;
        Post([length = m_length](CHttpDownloadDlg& d) {
            d.SetStatusText(text(kGettingInfo));
            if (length > 0)
                d.m_progress->setRange(0, int(std::min<qint64>((length + 512) / 1024, INT_MAX)));
            d.SetStatusText(text(kRetrieving));
        });
        // Rate and time left are measured from the first body byte, not from the request.
        m_start = m_lastTick = std::chrono::steady_clock::now();
        m_lastBytes = 0;
        m_lastPercent = 0;
    }

    void UpdateTransferDisplay() {
        const qint64 n = m_received;
        if (m_length > 0) {
            // The percentage is truncated, and an update is posted only when the whole number
            // changes.
            const int percent = int(double(n) * 100.0 / double(m_length));
            if (percent != m_lastPercent) {
                m_lastPercent = percent;
                Post([percent, n, name = m_target.displayName](CHttpDownloadDlg& d) {
                    d.setWindowTitle(text(kPercentDone).arg(percent).arg(name));
                    d.m_progress->setValue(int(std::min<qint64>(n / 1024, INT_MAX)));
                });
            }
        }
        const auto now = std::chrono::steady_clock::now();
        const auto sinceTick =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastTick).count();
        if (sinceTick <= kDisplayIntervalMs)
            return;
        // Bytes per millisecond are shown as KB per second, e.g. 2,048,000 bytes in 1,000 ms shows
        // as 2048.
        const double kbPerSecond = double(n - m_lastBytes) / double(sinceTick);
        m_lastTick = now;
        m_lastBytes = n;
        QString timeLeft;
        if (m_length > 0 && n > 0) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start).count();
            // Remaining bytes times elapsed time per byte, e.g. 7,500,000 left after 2,500,000
            // bytes in 5,000 ms gives 15,000 ms, so 15 seconds.
            const auto seconds = qint64(double(m_length - n) * (double(elapsed) / double(n)) / 1000.0);
            timeLeft = text(kTimeLeft).arg(FormatTimeLeft(seconds),
                                           text(kSizeOfTotal).arg(FormatSize(n), FormatSize(m_length)));
        }
        Post([rate = FormatRate(kbPerSecond), timeLeft](CHttpDownloadDlg& d) {
            d.m_rate->setText(rate);
            if (!timeLeft.isEmpty())
                d.m_timeLeft->setText(timeLeft);
        });
    }

    // m_target and m_file refer to objects the dialog owns through unique_ptr.
    CHttpDownloadDlg* m_dialog;
    const Target& m_target;
    AtomicFile& m_file;
    const std::atomic<bool>& m_abort;
    const std::string m_user, m_password;
    const bool m_proxyLogin;
    const qint64 m_maxBytes;
    const std::string m_caFile;
    CURL* m_handle = nullptr;
    char m_errorText[CURL_ERROR_SIZE] = {};
    int m_fileError = 0;
    bool m_bodyStarted = false;
    qint64 m_received = 0;
    qint64 m_length = -1;
    std::chrono::steady_clock::time_point m_start, m_lastTick;
    qint64 m_lastBytes = 0;
    int m_lastPercent = 0;
};

CHttpDownloadDlg::CHttpDownloadDlg(QWidget* parent)
    : QDialog(parent), m_status(new QLabel(this)), m_fileFromServer(new QLabel(this)),
      m_progress(new QProgressBar(this)), m_timeLeft(new QLabel(this)), m_rate(new QLabel(this)),
      m_cancel(new QPushButton(tr("Cancel"), this)) {
    m_status->setObjectName(QStringLiteral("status"));
    m_fileFromServer->setObjectName(QStringLiteral("fileFromServer"));
    m_progress->setObjectName(QStringLiteral("progress"));
    m_timeLeft->setObjectName(QStringLiteral("timeLeft"));
    m_rate->setObjectName(QStringLiteral("rate"));
    // A range of (0, 0) shows a busy bar until StartBody learns the length.
    m_progress->setRange(0, 0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_fileFromServer);
    layout->addWidget(m_status);
    layout->addWidget(m_progress);
    layout->addWidget(m_timeLeft);
    layout->addWidget(m_rate);
    layout->addWidget(m_cancel, 0, Qt::AlignRight);
    connect(m_cancel, &QPushButton::clicked, this, &CHttpDownloadDlg::reject);
    // Queued, because the worker thread emits TransferDone while OnTransferDone must run on the
    // dialog's thread.
    connect(this, &CHttpDownloadDlg::TransferDone, this, &CHttpDownloadDlg::OnTransferDone,
            Qt::QueuedConnection);
}

CHttpDownloadDlg::~CHttpDownloadDlg() {
    // Abort first so the callbacks end the transfer soon; the join keeps the worker from outliving
    // the Transfer's references.
    m_abort = true;
    JoinWorker();
}

int CHttpDownloadDlg::exec() {
    m_strStatus.clear();
    m_abort = false;
    m_safeToClose = false;
    // An address that does not parse ends without any message and with m_strStatus empty, so
    // DownloadFileWithDialog shows only the title text.
    std::optional<Target> target = Target::Parse(m_strUrl);
    if (!target) {
        setResult(Rejected);
        return Rejected;
    }
    m_target = std::make_unique<Target>(std::move(*target));
    m_file = std::make_unique<AtomicFile>(PlatformPaths::ToFs(m_strFile));
    // Cleared so that EINVAL is reported when open fails without setting errno, and for an empty
    // file name.
    errno = 0;
    if (m_strFile.isEmpty() || !m_file->open()) {
        const int error = errno != 0 ? errno : EINVAL;
        m_file.reset();
        m_strStatus = withReason(kOpenFileError, error, systemError(error));
        ShowMessage(m_strStatus, QStringLiteral("Warning"), UiPrompt::Ok, UiPrompt::Warning);
        setResult(Rejected);
        return Rejected;
    }
    m_fileFromServer->setText(text(kFileFromServer).arg(m_target->displayName, m_target->server));
    if (!StartTransfer()) {
        m_file.reset();
        setResult(Rejected);
        return Rejected;
    }
    return QDialog::exec();
}

// Returns true only for Accepted; otherwise it shows the failure text followed by any status
// reason.
bool CHttpDownloadDlg::DownloadFileWithDialog(QWidget* parent, const QString& url, const QString& file,
                                              qint64 maxBytes) {
    CHttpDownloadDlg dialog(parent);
    dialog.m_strUrl = url;
    dialog.m_strFile = file;
    dialog.m_nMaxBytes = maxBytes;
    if (dialog.exec() == Accepted)
        return true;
    QString message = g_uiMessages.MsgTitleImageFailed;
    if (!dialog.m_strStatus.isEmpty())
        message += QStringLiteral("\n") + dialog.m_strStatus;
    ShowMessage(message, QStringLiteral("Info"), UiPrompt::Ok, UiPrompt::Information);
    return false;
}

bool CHttpDownloadDlg::StartTransfer() {
    try {
        // The thread lambda keeps its own share of the Transfer alive until Run returns.
        auto transfer = std::make_shared<Transfer>(this, *m_target, *m_file, m_proxyLogin);
        m_worker = std::thread([this, transfer] {
            QString reason;
            Outcome outcome = kFailed;
            try {
                outcome = transfer->Run(reason);
            } catch (const std::exception& error) {
                reason = withReason(kDownloadError, 0, QString::fromLocal8Bit(error.what()));
            }
            emit TransferDone(outcome, reason);
        });
        return true;
    } catch (const std::exception& error) {
        // When the thread cannot be created, the reason goes to m_strStatus, where exec's caller
        // and OnTransferDone find it.
        m_strStatus = withReason(kDownloadError, 0, QString::fromLocal8Bit(error.what()));
        return false;
    }
}

void CHttpDownloadDlg::JoinWorker() {
    if (m_worker.joinable())
        m_worker.join();
}

void CHttpDownloadDlg::OnTransferDone(int result, QString status) {
    // The join must come before StartTransfer assigns m_worker again, because assigning to a
    // joinable std::thread terminates the program. The worker has already emitted, so the wait is
    // short.
    JoinWorker();
    if ((result == kLoginNeeded || result == kProxyLoginNeeded) && !m_abort) {
        QString user, password;
        // m_abort is checked again after the prompt, since the prompt runs its own event loop.
        if (AskCredentials(result == kProxyLoginNeeded, user, password) && !m_abort) {
            m_strUser = user;
            m_strPassword = password;
            m_proxyLogin = result == kProxyLoginNeeded;
            if (StartTransfer())
                return;
            // A failed restart reports the reason StartTransfer stored.
            status = m_strStatus;
        }
        // A declined prompt, an empty user name or a cancel turns the login request into a
        // failure.
        result = kFailed;
    }
    // Set before done() so that reject and closeEvent pass straight through from here on.
    m_safeToClose = true;
    m_file.reset(); // a file not committed is removed here
    if (m_abort) {
        done(Rejected);
        return;
    }
    m_strStatus = result == kEnded ? QString() : status;
    done(result == kEnded ? Accepted : Rejected);
}

void CHttpDownloadDlg::reject() {
    if (m_safeToClose) {
        QDialog::reject();
        return;
    }
    // While the worker runs, Cancel only asks it to stop; the dialog closes when OnTransferDone
    // arrives.
    m_abort = true;
    m_cancel->setEnabled(false);
    SetStatusText(text(kAborting));
}

void CHttpDownloadDlg::closeEvent(QCloseEvent* event) {
    if (m_safeToClose) {
        QDialog::closeEvent(event);
        return;
    }
    // Closing the window during a transfer is turned into the same abort request.
    event->ignore();
    reject();
}

void CHttpDownloadDlg::SetStatusText(const QString& status) {
    // Once Cancel was pressed the line keeps saying so.
    if (m_abort && status != text(kAborting))
        return;
    m_status->setText(status);
}

bool CHttpDownloadDlg::AskCredentials(bool proxy, QString& user, QString& password) {
    QDialog prompt(this);
    prompt.setWindowTitle(proxy ? QStringLiteral("Proxy login") : m_target->server);
    auto* userEdit = new QLineEdit(m_strUser, &prompt);
    auto* passwordEdit = new QLineEdit(&prompt);
    passwordEdit->setEchoMode(QLineEdit::Password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &prompt);
    auto* layout = new QFormLayout(&prompt);
    layout->addRow(QStringLiteral("User name:"), userEdit);
    layout->addRow(QStringLiteral("Password:"), passwordEdit);
    layout->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &prompt, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &prompt, &QDialog::reject);
    // An empty user name counts as cancelling the prompt.
    if (prompt.exec() != Accepted || userEdit->text().isEmpty())
        return false;
    user = userEdit->text();
    password = passwordEdit->text();
    return true;
}

QString CHttpDownloadDlg::FormatSize(qint64 bytes) {
    // 1023 gives "1023 Bytes", 1024 gives "1.0 KB", and 1048576 gives "1.00 MB".
    if (bytes > 1048575)
        return text(kMegabytes).arg(QString::asprintf("%0.2f", double(bytes) / 1048576.0));
    if (bytes > 1023)
        return text(kKilobytes).arg(QString::asprintf("%0.1f", double(bytes) / 1024.0));
    return text(kBytes).arg(bytes);
}

QString CHttpDownloadDlg::FormatTimeLeft(qint64 seconds) {
    // 125 gives "2 min 5 sec", 120 gives "2 min", and 59 gives "59 sec".
    if (seconds > 59) {
        if (seconds % 60 != 0)
            return text(kMinutesSeconds).arg(seconds / 60).arg(seconds % 60);
        return text(kMinutes).arg(seconds / 60);
    }
    return text(kSeconds).arg(seconds);
}

QString CHttpDownloadDlg::FormatRate(double kbPerSecond) {
    // 0.5 gives "512 Bytes/Sec", 3.456 gives "3.46 KB/Sec", and 25.7 gives "26 KB/Sec".
    if (kbPerSecond < 1)
        return text(kBytesPerSecond).arg(QString::asprintf("%0.0f", kbPerSecond * 1024));
    return text(kKilobytesPerSecond)
        .arg(QString::asprintf(kbPerSecond < 10 ? "%0.2f" : "%0.0f", kbPerSecond));
}
