#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string>

// The one way the client fetches anything from the groupware server: one blocking
// HTTP GET with the user's cookie, its outcome returned by value. Safe to call
// from any thread; each call owns its own libcurl handle and buffers.
//
// Transfers verify TLS certificates (system trust store, or the CA file set in
// TransferSettings), follow at most a few redirects over http and https only,
// send the cookie only to the host the caller addressed and, once it is known,
// only to the groupware host (it is dropped for good once a redirect leaves that
// host), and give up on a stalled transfer.
class CCurlEx {
public:
    struct CurlResult {
        bool ok = false;     // a transfer completed, whatever its HTTP status
        int httpStatus = -1; // the status of a completed transfer, else -1
        std::u16string body; // status 200 only: the text, or Base64 of the raw bytes
        QString error;       // why no transfer completed (libcurl's text); empty when one did
        // Where the reply came from: the address asked, or the last redirect's target.
        QString finalAddress;
    };

    // The text of a reply built straight into a QString, for callers that keep
    // it in Qt containers (no UTF-16 copy on the way).
    struct QStringResult {
        bool ok = false;
        int httpStatus = -1;
        QString body;
        QString error;
        QString finalAddress;
    };

    // The raw bytes of a reply with the reply's Content-Type, for callers that
    // decode the text from the charset the server declares (pages).
    struct BytesResult {
        bool ok = false;
        int httpStatus = -1;
        QByteArray body;     // status 200 only: the bytes as they arrived
        QString contentType; // the reply's Content-Type header; empty when it sent none
        QString error;
        QString finalAddress;
    };

    // The Base64 text of the raw bytes as ASCII bytes, built while the body
    // arrives: half the memory of the same text in UTF-16, and written to a
    // file as it stands.
    struct ByteArrayResult {
        bool ok = false;
        int httpStatus = -1;
        QByteArray body;
        QString error;
        QString finalAddress;
    };

    struct TransferSettings {
        std::string caFile;     // CA bundle (PEM); empty: the settings file's, else the system store
        long stallSeconds = 30; // a transfer that moves no byte for this long ends
        int maxRedirects = 5;
        std::string groupwareHost; // host name of the groupware; when set, no other host gets the cookie
    };

    virtual ~CCurlEx() = default;

    // The reply body read as UTF-8.
    static CurlResult GetCurlDataString(const QString& address, const QString& cookie);
    // The reply body as Base64 text of the raw bytes (CR LF after every 72 characters).
    static CurlResult GetCurlDataBase64(const QString& address, const QString& cookie);
    static void Request(CurlResult& result, const QString& address, const QString& cookie, bool rawBytes);
    // The reply body read as UTF-8.
    static void Request(QStringResult& result, const QString& address, const QString& cookie);
    // The reply body as it arrived, with its Content-Type.
    static void Request(BytesResult& result, const QString& address, const QString& cookie);
    // Always the Base64 form (CR LF after every 72 characters).
    static void Request(ByteArrayResult& result, const QString& address, const QString& cookie);

    // libcurl's process-wide set-up; Request calls it, GlobalCleanup undoes it at exit.
    // It also reads the key "CAFile" of the section "SETTING" of the settings file
    // (Brimvault_Client.ini in the configuration folder): the CA file used when
    // TransferSettings names none.
    static void GlobalInit();
    static void GlobalCleanup();
    static bool IsGlobalInitDone();

    static void SetTransferSettings(const TransferSettings& settings);
    static TransferSettings GetTransferSettings();
    // The CA file every transfer verifies against: the one set in TransferSettings,
    // else the settings file's; empty means the system store. For other libcurl
    // users of the client (the file download dialog) so that they trust the same.
    static std::string EffectiveCaFile();

    // The address as it goes on the wire: "http://" in front when it names neither
    // http:// nor https://, then blanks and bytes above 0x7F percent-encoded (UTF-8).
    static std::string PrepareAddress(const QString& address);

private:
    static void LoadSettingsFile();
};
