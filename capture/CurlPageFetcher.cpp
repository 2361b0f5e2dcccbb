#include "CurlPageFetcher.h"

#include "CurlEx.h"

namespace {

FetchResult convert(CCurlEx::CurlResult&& result) {
    FetchResult out;
    out.ok = result.ok;
    out.httpStatus = result.httpStatus;
    out.body = QString::fromStdU16String(result.body);
    return out;
}

} // namespace

FetchResult CurlPageFetcher::GetText(const QString& address, const QString& cookie) {
    return convert(CCurlEx::GetCurlDataString(address, cookie));
}

FetchResult CurlPageFetcher::GetBase64(const QString& address, const QString& cookie) {
    return convert(CCurlEx::GetCurlDataBase64(address, cookie));
}
