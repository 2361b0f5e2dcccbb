// The atomic file syncs the folder after it publishes a name. This test runs
// in its own program because it stands in for fsync to see which files and
// folders are synced.

#include "AtomicFile.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::mutex g_syncedMutex;
std::vector<std::string> g_synced; // what each fsync was asked for, in order

std::string pathOf(int fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
    return size > 0 ? std::string(target, std::size_t(size)) : std::string();
}

std::vector<std::string> takeSynced() {
    std::lock_guard lock(g_syncedMutex);
    return std::exchange(g_synced, {});
}

} // namespace

// Records the path, then syncs as the system does.
extern "C" int fsync(int fd) {
    {
        std::lock_guard lock(g_syncedMutex);
        g_synced.push_back(pathOf(fd));
    }
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

namespace {

class AtomicFileSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::canonical(fs::temp_directory_path()) / ("atomicfile-sync-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        takeSynced();
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// After the file's own bytes, its folder is synced, so that the name the file
// was given survives a power loss too.
TEST_F(AtomicFileSyncTest, TheFolderIsSyncedAfterTheNameIsPublished) {
    for (const bool replace : {true, false}) {
        AtomicFile file(dir / (replace ? "settings.ini" : "m.eml"));
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("x"));
        ASSERT_TRUE(replace ? file.commit() : file.commitNew());
        const std::vector<std::string> synced = takeSynced();
        ASSERT_EQ(synced.size(), 2u) << replace;
        EXPECT_NE(synced[0], dir.string()); // the temporary file
        EXPECT_EQ(synced[1], dir.string()) << replace;
    }
}

} // namespace
