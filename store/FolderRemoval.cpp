#include "FolderRemoval.h"

#include "IdxFile.h"
#include "StoreContent.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The folder whose side file the entry is; empty when the entry is no side
// file (a folder named like one is another folder).
fs::path SideFileOwner(const fs::path& entry) {
    const std::string& name = entry.native();
    struct stat info {};
    if (!StoreContent::IsSideFileName(name) || ::lstat(entry.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return {};
    return fs::path(name.substr(0, name.size() - 4));
}

} // namespace

FolderRemoval::FolderRemoval(FolderTransfer::Runner runner) : m_runner(std::move(runner)) {}

FileOps::Result FolderRemoval::remove(const fs::path& folder, const Keep& keep) const {
    const auto kept = [&keep](const fs::path& entry) { return keep && keep(entry); };
    const auto spare = [&kept](const fs::path& entry) {
        if (kept(entry))
            return true;
        const fs::path owner = SideFileOwner(entry);
        return !owner.empty() &&
               (kept(owner) || StoreContent::HoldsMessages(owner, StoreContent::Depth::Folder));
    };
    const auto removeTree = [&](FileOps& ops) { return ops.remove(folder, spare); };
    FileOps::Result result = run(removeTree);
    // A side file spared while its folder was still there goes in a second pass.
    if (!result.cancelled && FileOps::EntryExists(folder)) {
        const FileOps::Result again = run(removeTree);
        if (result.ok)
            result = again;
    }
    if (!result.cancelled && FolderTransfer::HasSideFile(folder) &&
        !StoreContent::HoldsMessages(folder, StoreContent::Depth::Folder)) {
        const FileOps::Result sideFile =
            run([&](FileOps& ops) { return ops.remove(IdxFile::SideFile(folder)); });
        if (result.ok)
            result = sideFile;
    }
    return result;
}

FileOps::Result FolderRemoval::run(const FolderTransfer::Operation& operation) const {
    return FolderTransfer::Run(m_runner, operation);
}
