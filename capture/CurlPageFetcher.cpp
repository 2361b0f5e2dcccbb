#include "CurlPageFetcher.h"

#include "CurlEx.h"

namespace {

FetchResult fetch(const QString& address, const QString& cookie, bool rawBytes) {
    CCurlEx::QStringResult result;
    CCurlEx::Request(result, address, cookie, rawBytes);
    return FetchResult{result.ok, result.httpStatus, std::move(result.body)};
}

} // namespace

FetchResult CurlPageFetcher::GetText(const QString& address, const QString& cookie) {
    return fetch(address, cookie, false);
}

FetchResult CurlPageFetcher::GetBase64(const QString& address, const QString& cookie) {
    return fetch(address, cookie, true);
}
