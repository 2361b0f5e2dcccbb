// The user's cache of a store folder's document ids, which any program of the
// user may have written: whatever it holds, reading it never fails wildly, and
// a cache it accepts is read back the same once written again.

#include "DocumentIdCache.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<DocumentIdCache::Content> content = DocumentIdCache::Parse(bytes);
    if (content && DocumentIdCache::Parse(DocumentIdCache::Format(*content)) != content)
        std::abort();
    return 0;
}
