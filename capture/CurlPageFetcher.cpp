/*
 * Runs each request through CCurlEx::Request with the address and cookie. It then moves the
 * result's fields into the fetcher's own result types.
 */
#include "CurlPageFetcher.h"

#include "CurlEx.h"

PageFetchResult CurlPageFetcher::GetPage(const QString& address, const QString& cookie) {
    CCurlEx::BytesResult result;
    CCurlEx::Request(result, address, cookie);
    PageFetchResult page;
    page.ok = result.ok;
    page.httpStatus = result.httpStatus;
    page.body = std::move(result.body);
    page.error = std::move(result.error);
    page.contentType = std::move(result.contentType);
    return page;
}

Base64FetchResult CurlPageFetcher::GetBase64(const QString& address, const QString& cookie) {
    CCurlEx::ByteArrayResult result;
    CCurlEx::Request(result, address, cookie);
    // The Base64 result is built in field order: ok, status, body, error; no content type is
    // carried.
    return Base64FetchResult{result.ok, result.httpStatus, std::move(result.body), std::move(result.error)};
}
