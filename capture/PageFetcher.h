#pragma once

#include <QByteArray>
#include <QString>

// Outcome of one page or resource request (see CCurlEx::CurlResult).
template <class Body> struct FetchOutcome {
    bool ok = false;     // a transfer completed, whatever its status
    int httpStatus = -1; // status of a completed transfer, else -1
    Body body;           // status 200 only: the text, or Base64 of the raw bytes
    QString error;       // why no transfer completed (libcurl's text); empty when one did
};

// A page's bytes as the server sent them, with the reply's Content-Type.
struct PageFetchResult : FetchOutcome<QByteArray> {
    QString contentType;
};
// The Base64 text of a resource's raw bytes, as ASCII bytes.
using Base64FetchResult = FetchOutcome<QByteArray>;

// The requests of the page converter. The default goes through CCurlEx; tests
// put a scripted fetcher in its place.
class PageFetcher {
public:
    virtual ~PageFetcher() = default;
    virtual PageFetchResult GetPage(const QString& address, const QString& cookie) = 0;
    virtual Base64FetchResult GetBase64(const QString& address, const QString& cookie) = 0;
};
