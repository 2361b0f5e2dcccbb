#pragma once

#include "FolderTransfer.h"

#include <filesystem>
#include <functional>

// The store's one way to delete a folder with everything below it, for the
// dialog and the store component alike. A side file stays while its folder
// still holds messages, so that an index goes only after the messages it
// lists: a removal that fails or is cancelled halfway never leaves a message
// without its index. A folder the caller keeps stays with its side file and
// the folders above it. Side files spared while their folders were still
// there go in a second pass; the deleted folder's own side file goes once the
// folder holds no message. Links are removed as links, never followed.
class FolderRemoval {
public:
    // Whether the caller keeps this folder below the deleted one (e.g. the
    // default folder); asked of entries and of the folders of side files.
    using Keep = std::function<bool(const std::filesystem::path& entry)>;

    explicit FolderRemoval(FolderTransfer::Runner runner = {});

    // Removes the folder as said above: success, or the first failure (a
    // kept folder is no failure). A cancel stops it where it is.
    FileOps::Result remove(const std::filesystem::path& folder, const Keep& keep = {}) const;

private:
    FileOps::Result run(const FolderTransfer::Operation& operation) const;

    FolderTransfer::Runner m_runner;
};
