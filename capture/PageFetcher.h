#pragma once

#include <QString>

// Outcome of one page or resource request (see CCurlEx::CurlResult).
struct FetchResult {
    bool ok = false;      // a transfer completed, whatever its status
    int httpStatus = -1;  // status of a completed transfer, else -1
    QString body;         // status 200 only: the text, or Base64 of the raw bytes
};

// The requests of the page converter. The default goes through CCurlEx; tests
// put a scripted fetcher in its place.
class PageFetcher {
public:
    virtual ~PageFetcher() = default;
    virtual FetchResult GetText(const QString& address, const QString& cookie) = 0;
    virtual FetchResult GetBase64(const QString& address, const QString& cookie) = 0;
};
