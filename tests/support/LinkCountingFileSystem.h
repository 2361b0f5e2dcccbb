#pragma once
// Whether a test folder lies where the folder tree trusts a folder's link count to tell that it holds no
// sub-folder: ext2, ext3, ext4 (one type), xfs or tmpfs. Empty when it does, else the reason a test that
// relies on it skips.

#include <cstdio>
#include <filesystem>
#include <linux/magic.h>
#include <string>
#include <sys/vfs.h>

inline std::string WhyLinksDoNotCountSubFolders(const std::filesystem::path& folder) {
    struct statfs fileSystem {};
    if (::statfs(folder.c_str(), &fileSystem) != 0)
        return "the file system of " + folder.string() + " is unknown";
    switch (fileSystem.f_type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return {};
    default:
        char type[32];
        std::snprintf(type, sizeof type, "0x%lx", static_cast<unsigned long>(fileSystem.f_type));
        return folder.string() + " is on a file system (type " + type +
               ") whose link counts are not trusted to count sub-folders";
    }
}
