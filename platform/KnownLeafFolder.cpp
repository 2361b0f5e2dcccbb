#include "KnownLeafFolder.h"

#include "OpenFolder.h"
#include "OwnedFd.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace {

// The file systems seen to keep a folder's link count at 2 plus its
// sub-folders: ext2, ext3 and ext4 (one type), xfs and tmpfs. ext4 drops the
// count to 1 once a folder passes its link limit, which the caller's check of
// exactly 2 leaves to a read.
bool countsSubFoldersInLinks(const struct statfs& fileSystem) {
    switch (fileSystem.f_type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace

bool IsKnownLeafFolder(const std::filesystem::path& folder) {
    const OwnedFd opened(OpenFolder(folder));
    struct stat status {};
    struct statfs fileSystem {};
    return opened.get() >= 0 && ::fstat(opened.get(), &status) == 0 && S_ISDIR(status.st_mode) &&
           ::fstatfs(opened.get(), &fileSystem) == 0 && countsSubFoldersInLinks(fileSystem) &&
           status.st_nlink == 2;
}
