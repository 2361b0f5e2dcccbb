/*
 * Answers whether a store folder, or the whole tree below it, holds a stored message (and, when
 * asked, a side file) by walking the disk with a stack of folders and reading each entry's own
 * status, so no link to a file or folder is counted or entered.
 */
#include "StoreContent.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Entries looked at before a tree counts as holding messages unseen.
constexpr int kMaxEntries = 200000;

// A name shorter than the suffix never matches, which also keeps substr in range; a name that is
// only ".eml" does match.
bool EndsWith(std::string_view name, std::string_view suffix) {
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

} // namespace

bool StoreContent::IsMessageName(std::string_view name) {
    return EndsWith(name, ".eml");
}

bool StoreContent::IsSideFileName(std::string_view name) {
    return EndsWith(name, ".idx");
}

// The walk is depth-first off the back of the vector, and a folder that cannot be opened is
// skipped rather than failing the whole question.
bool StoreContent::HoldsMessages(const fs::path& folder, Depth depth, Counted counted) {
    std::vector<fs::path> folders{folder};
    int seen = 0;
    while (!folders.empty()) {
        const fs::path current = std::move(folders.back());
        folders.pop_back();
        DIR* dir = ::opendir(current.c_str());
        if (!dir)
            continue;
        bool found = false;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            // The count runs across every folder of the walk, not per folder: the 200001st entry
            // seen answers true without being looked at.
            if (++seen > kMaxEntries) {
                found = true;
                break;
            }
            struct stat info {};
            if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(info.st_mode) &&
                (IsMessageName(name) || (counted == Counted::MessagesAndIndexes && IsSideFileName(name)))) {
                found = true;
                break;
            }
            if (S_ISDIR(info.st_mode) && depth == Depth::Tree)
                folders.push_back(current / name);
        }
        ::closedir(dir);
        // The result is checked only after closedir, so the open folder is closed on every way
        // out.
        if (found)
            return true;
    }
    return false;
}
