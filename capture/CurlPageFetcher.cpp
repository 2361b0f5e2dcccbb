#include "CurlPageFetcher.h"

#include "CurlEx.h"

FetchResult CurlPageFetcher::GetText(const QString& address, const QString& cookie) {
    CCurlEx::QStringResult result;
    CCurlEx::Request(result, address, cookie);
    return FetchResult{result.ok, result.httpStatus, std::move(result.body), std::move(result.error)};
}

Base64FetchResult CurlPageFetcher::GetBase64(const QString& address, const QString& cookie) {
    CCurlEx::ByteArrayResult result;
    CCurlEx::Request(result, address, cookie);
    return Base64FetchResult{result.ok, result.httpStatus, std::move(result.body), std::move(result.error)};
}
