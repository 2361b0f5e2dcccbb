// Memory taken while one request is parsed, counted by a replaced global operator new on
// the parsing thread only.

#include "HTTPServer.h"

#include "LoopbackClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

// Thread-local, so allocations made by other threads while a request is parsed never enter the
// count.
thread_local bool t_counting = false;
thread_local std::size_t t_allocated = 0;

} // namespace

// Replaces the global operator new for the whole test binary; it counts the bytes asked for, not
// malloc's overhead, and turns a zero-byte request into one byte so each call still gets its own
// block.
void* operator new(std::size_t size) {
    if (t_counting)
        t_allocated += size;
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

// Blocks from the replaced new come from malloc, so both delete forms hand them back to free.
void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

class CountingServer : public CHTTPServer {
public:
    // The bytes allocated on this thread while the request is parsed.
    std::size_t AllocatedWhileParsing(const std::string& request, std::string& response) {
        bool keepAlive = false;
        // Reset for each call, so the cases do not add up; frees during parsing are not
        // subtracted.
        t_allocated = 0;
        t_counting = true;
        ParseRequest(request, response, keepAlive);
        t_counting = false;
        return t_allocated;
    }
};

TEST(RequestMemoryTest, QueriesOfManyItemsCostASmallMultipleOfTheRequest) {
    TempFolder logFolder;
    CountingServer server;
    server.SetLogFolder(logFolder.Path());
    const std::size_t itemBytes = 250 * 1024;
    const struct {
        const char* name;
        std::string query;
    } cases[] = {
        {"only separators", std::string(itemBytes, '&')},
        {"short named items",
         [&] {
             std::string query;
             // Four bytes per item: 64000 items make exactly 256000 bytes.
             while (query.size() < itemBytes)
                 query += "a=b&";
             return query;
         }()},
        {"repeated callbacks",
         [&] {
             std::string query;
             // Eighteen bytes per item: 14223 items, 256014 bytes.
             while (query.size() < itemBytes)
                 query += "callback=f&unid=A&";
             return query;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string request = "GET /install?" + c.query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        std::string response;
        const std::size_t allocated = server.AllocatedWhileParsing(request, response);
        EXPECT_THAT(response, ::testing::StartsWith("HTTP/1.1 200 OK"));
        // About 256 KB of query, so under roughly 512 KB allocated.
        EXPECT_LT(allocated, 2 * request.size());
    }
}

} // namespace
