// The HTTP client when memory runs out while it builds a reply's body. This
// program replaces the global allocation functions: on a thread that arms the
// limit, any single allocation above it fails.

#include "CurlEx.h"
#include "GroupwareFixture.h"
#include "UiPrompt.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

namespace {

thread_local std::size_t t_allocationLimit = 0; // 0: no limit

void* allocate(std::size_t size) {
    if (t_allocationLimit != 0 && size > t_allocationLimit)
        return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size) {
    if (void* memory = allocate(size))
        return memory;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

namespace {

// The transfer of a 5 MB page fits under the limit (its bytes are reserved
// from the announced length); its UTF-16 text, twice as large, does not.
// A 200 reply whose text could not be built is a failed request, not a page
// that arrived empty. The UTF-16 Base64 text is built while the body arrives:
// running out of memory there ends the transfer (never unwinding through
// libcurl) and fails the request too.
TEST(CurlExMemoryTest, ABodyThatCannotBeBuiltFailsTheRequest) {
    GroupwareFixture server;
    RecordingUiPrompt prompt;
    ScopedUiPrompt scopedPrompt{prompt};
    server.addResource("/page", std::string(5 * 1024 * 1024, 'a'), "text/plain");
    const QString address = QString::fromStdString(server.baseUrl() + "/page");

    t_allocationLimit = 8 * 1024 * 1024;
    CCurlEx::QStringResult text;
    CCurlEx::Request(text, address, QString());
    const CCurlEx::CurlResult wide = CCurlEx::GetCurlDataString(address, QString());
    const CCurlEx::CurlResult base64 = CCurlEx::GetCurlDataBase64(address, QString());
    t_allocationLimit = 0;

    EXPECT_FALSE(text.ok);
    EXPECT_EQ(text.httpStatus, -1);
    EXPECT_TRUE(text.body.isEmpty());
    EXPECT_FALSE(wide.ok);
    EXPECT_EQ(wide.httpStatus, -1);
    EXPECT_TRUE(wide.body.empty());
    EXPECT_FALSE(base64.ok);
    EXPECT_EQ(base64.httpStatus, -1);
    EXPECT_TRUE(base64.body.empty());
    EXPECT_EQ(prompt.boxes.size(), 3u); // the failure is shown once per request
    EXPECT_EQ(server.requests().size(), 3u);
}

} // namespace
