#pragma once
// Stands in for a folder whose entries cannot be removed (unlink fails with EACCES): while it lives, the
// folder is read-only. Root, whom permission bits do not stop, acts meanwhile as an unprivileged user (only
// its effective user id changes, so it takes root back at the end); every other folder of the tree then lets
// anyone change it, so that only the read-only one refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

class ScopedReadOnlyFolder {
public:
    ScopedReadOnlyFolder(const std::filesystem::path& tree, std::filesystem::path folder)
        : m_folder(std::move(folder)), m_root(::geteuid() == 0) {
        namespace fs = std::filesystem;
        if (m_root) {
            fs::permissions(tree, fs::perms::all);
            for (const auto& entry : fs::recursive_directory_iterator(tree))
                if (entry.is_directory() && !entry.is_symlink())
                    fs::permissions(entry.path(), fs::perms::all);
        }
        fs::permissions(m_folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
        if (m_root) {
            EXPECT_EQ(::seteuid(kNobody), 0);
        }
    }
    ~ScopedReadOnlyFolder() {
        if (m_root) {
            EXPECT_EQ(::seteuid(0), 0);
        }
        std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
    }
    ScopedReadOnlyFolder(const ScopedReadOnlyFolder&) = delete;
    ScopedReadOnlyFolder& operator=(const ScopedReadOnlyFolder&) = delete;

private:
    static constexpr uid_t kNobody = 65534;
    std::filesystem::path m_folder;
    bool m_root;
};
