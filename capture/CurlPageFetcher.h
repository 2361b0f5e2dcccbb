#pragma once

#include "PageFetcher.h"

// Page and resource requests over CCurlEx.
class CurlPageFetcher : public PageFetcher {
public:
    PageFetchResult GetPage(const QString& address, const QString& cookie) override;
    Base64FetchResult GetBase64(const QString& address, const QString& cookie) override;
};
